/*
 * Edits a byte string at one cursor offset. Rows and columns are not stored: Rows() works them out
 * from the text whenever they are needed, so an edit changes only the text and the cursor.
 * BreakLength() settles what a line break is for both the layout and the sideways moves, while Up,
 * Down, Home and End go through MoveToRow().
 */
#include "multiline_editor.h"

#include <algorithm>

namespace pal {

MultiLineEditor::MultiLineEditor(int width, int maxLength)
    : width_(std::max(1, width)), maxLength_(maxLength) {}

void MultiLineEditor::SetText(const std::string& text) {
  text_ = text;
  cursor_ = 0;
}

// A CR with no LF after it gives 0, so it is moved over and erased like an ordinary byte.
size_t MultiLineEditor::BreakLength(size_t at) const {
  if (at >= text_.size()) return 0;
  if (text_[at] == '\n') return 1;
  if (text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n') return 2;
  return 0;
}

bool MultiLineEditor::Fits(size_t extra) const {
  return maxLength_ == 0 || text_.size() + extra <= static_cast<size_t>(maxLength_);
}

bool MultiLineEditor::Insert(char c) {
  if (!Fits(1)) return false;
  text_.insert(cursor_, 1, c);
  ++cursor_;
  return true;
}

// Both bytes must fit: with one byte left Insert() still works but this refuses, so half a break
// is never stored.
bool MultiLineEditor::NewLine() {
  if (!Fits(2)) return false;
  text_.insert(cursor_, "\r\n");
  cursor_ += 2;
  return true;
}

bool MultiLineEditor::Backspace() {
  if (cursor_ == 0) return false;
  Left();
  return Delete();
}

bool MultiLineEditor::Delete() {
  if (cursor_ >= text_.size()) return false;
  text_.erase(cursor_, std::max<size_t>(1, BreakLength(cursor_)));
  return true;
}

void MultiLineEditor::Left() {
  if (cursor_ == 0) return;
  --cursor_;
  // Never stop between the CR and the LF of one line break.
  if (cursor_ > 0 && BreakLength(cursor_ - 1) == 2) --cursor_;
}

void MultiLineEditor::Right() {
  if (cursor_ < text_.size()) cursor_ += std::max<size_t>(1, BreakLength(cursor_));
}

std::vector<MultiLineEditor::Row> MultiLineEditor::Rows() const {
  std::vector<Row> rows;
  size_t lineStart = 0;
  const size_t width = static_cast<size_t>(width_);
  while (true) {
    size_t lineEnd = lineStart;
    while (lineEnd < text_.size() && BreakLength(lineEnd) == 0) ++lineEnd;
    const size_t length = lineEnd - lineStart;
    // The <= gives an empty line its row. With width 45, a line of 45 bytes gives a row at 0 (45
    // bytes) and one at 45 (0 bytes), where the cursor can stand after the last byte.
    for (size_t at = 0; at <= length; at += width) {
      rows.push_back({lineStart + at, std::min(width, length - at)});
    }
    if (lineEnd >= text_.size()) return rows;
    lineStart = lineEnd + BreakLength(lineEnd);
  }
}

int MultiLineEditor::CursorRow() const {
  std::vector<Row> rows = Rows();
  int row = 0;
  // Row starts ascend, so the last one not past the cursor wins; at a wrap the cursor belongs to
  // the row that begins there.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].start <= cursor_) row = static_cast<int>(i);
  }
  return row;
}

int MultiLineEditor::CursorColumn() const {
  return static_cast<int>(cursor_ - Rows()[static_cast<size_t>(CursorRow())].start);
}

void MultiLineEditor::MoveToRow(int row, int column) {
  std::vector<Row> rows = Rows();
  row = std::clamp(row, 0, static_cast<int>(rows.size()) - 1);
  const Row& r = rows[static_cast<size_t>(row)];
  cursor_ = r.start + std::min(static_cast<size_t>(std::max(column, 0)), r.length);
}

void MultiLineEditor::Up() { MoveToRow(CursorRow() - 1, CursorColumn()); }
void MultiLineEditor::Down() { MoveToRow(CursorRow() + 1, CursorColumn()); }
void MultiLineEditor::Home() { MoveToRow(CursorRow(), 0); }
void MultiLineEditor::End() { MoveToRow(CursorRow(), width_); }

}  // namespace pal
