/*
 * Draws a framed text box and turns toolkit keys into calls on MultiLineEditor, which holds the
 * text and cursor. A key is first offered to the widget that now has the focus, then to Edit;
 * after an edit the view scrolls and is redrawn. The only view state kept here is top_, which draw
 * uses to place both rows and cursor.
 */
#include "finalcut_multiline.h"

#include "cp437.h"

namespace pal {

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;

MultiLineBox::MultiLineBox(finalcut::FWidget* parent, const FPoint& pos, const FSize& size,
                           int maxLength)
    : finalcut::FWidget(parent),
      editor_(static_cast<int>(size.getWidth()) - 2, maxLength) {
  setGeometry(pos, size);
  setFocusable(true);
}

void MultiLineBox::SetText(const std::string& text) {
  editor_.SetText(text);
  // A scroll position left from a longer text could lie beyond the new rows.
  top_ = 0;
  redraw();
}

int MultiLineBox::VisibleRows() const { return std::max(1, static_cast<int>(getHeight()) - 2); }

void MultiLineBox::ScrollToCursor() {
  const int row = editor_.CursorRow();
  if (row < top_) top_ = row;
  // With 3 visible rows and top_ 0, a cursor in row 3 sets top_ to 1.
  if (row >= top_ + VisibleRows()) top_ = row - VisibleRows() + 1;
}

// Returns false for keys the box does not use, so that the toolkit can act on them; a refused
// character beeps but counts as used.
bool MultiLineBox::Edit(FKey key) {
  switch (key) {
    case FKey::Return:
    case FKey::Enter:
      if (!editor_.NewLine()) finalcut::FVTerm::getFOutput()->beep();
      return true;
    case FKey::Backspace:
    case FKey::Erase:
      editor_.Backspace();
      return true;
    case FKey::Del_char: editor_.Delete(); return true;
    case FKey::Left: editor_.Left(); return true;
    case FKey::Right: editor_.Right(); return true;
    case FKey::Up: editor_.Up(); return true;
    case FKey::Down: editor_.Down(); return true;
    case FKey::Home: editor_.Home(); return true;
    case FKey::End: editor_.End(); return true;
    default: break;
  }
  const auto code = static_cast<uint32_t>(key);
  // Control codes such as Tab, and toolkit key codes beyond the Unicode range, are not text.
  if (code < 0x20 || code == 0x7f || code > 0x10ffff) return false;
  char pc = 0;
  if (!UnicodeToPc(static_cast<wchar_t>(code), pc) || !editor_.Insert(pc)) finalcut::FVTerm::getFOutput()->beep();
  return true;
}

void MultiLineBox::onKeyPress(finalcut::FKeyEvent* ev) {
  if (ForwardToFocus(*this, ev)) return;
  if (!Edit(ev->key())) {
    finalcut::FWidget::onKeyPress(ev);
    return;
  }
  ev->accept();
  // Must come before the redraw, because draw subtracts top_ from the cursor row.
  ScrollToCursor();
  redraw();
}

void MultiLineBox::onMouseDown(finalcut::FMouseEvent* ev) {
  if (ev->getButton() != finalcut::MouseButton::Left) return;
  if (!hasFocus()) {
    setFocus();
    // Focus handlers run by setFocus may have moved the focus on, so the widget that holds it now
    // is redrawn too.
    if (auto* focused = getFocusWidget(); focused && focused != this) focused->redraw();
  }
  redraw();
}

void MultiLineBox::onFocusIn(finalcut::FFocusEvent* ev) {
  finalcut::FWidget::onFocusIn(ev);
  redraw();
  // Reported last, since the callback may itself move the focus.
  if (onFocusChange) onFocusChange(true);
}

void MultiLineBox::onFocusOut(finalcut::FFocusEvent* ev) {
  finalcut::FWidget::onFocusOut(ev);
  redraw();
  if (onFocusChange) onFocusChange(false);
}

void MultiLineBox::draw() {
  const auto& colors = getColorTheme();
  const bool focused = hasFocus();
  setColor(colors->dialog_fg, colors->dialog_bg);
  finalcut::drawBorder(this, finalcut::FRect(FPoint{1, 1}, getSize()));
  if (focused) setColor(colors->inputfield_active_focus_fg, colors->inputfield_active_focus_bg);
  else setColor(colors->inputfield_active_fg, colors->inputfield_active_bg);
  const std::vector<MultiLineEditor::Row> rows = editor_.Rows();
  const size_t width = getWidth() - 2;
  for (int i = 0; i < VisibleRows(); ++i) {
    const size_t row = static_cast<size_t>(top_ + i);
    std::wstring line;
    if (row < rows.size()) line = PcToUnicode(editor_.Text().substr(rows[row].start, rows[row].length));
    // Padding to the full inner width overwrites what an earlier, longer row left there.
    line.resize(width, L' ');
    print() << FPoint{2, 2 + i} << finalcut::FString{line};
  }
  if (focused) {
    // Toolkit positions start at 1 and the frame takes the first cell, hence the 2.
    setCursorPos(FPoint{2 + editor_.CursorColumn(), 2 + editor_.CursorRow() - top_});
    setVisibleCursor(true);
  } else {
    setVisibleCursor(false);
  }
}

}  // namespace pal
