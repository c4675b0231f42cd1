#include "finalcut_ui.h"

#include <algorithm>
#include <functional>

#include "card.h"
#include "cp437.h"
#include "finalcut_multiline.h"

namespace pal {

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;
using finalcut::FString;

namespace {

FString Screen(const std::string& pcText) { return FString{PcToUnicode(pcText)}; }
std::string Pc(const FString& text) { return UnicodeToPc(text.toWString()); }

// The PC key code of a FINAL CUT key, as the key-down event reports it.
int PcKeyCode(FKey key) {
  switch (key) {
    case FKey::Return:
    case FKey::Enter: return kKeyEnter;
    case FKey::Down: return kKeyDown;
    case FKey::Up: return kKeyUp;
    case FKey::Escape:
    case FKey::Escape_mintty: return kKeyEscape;
    case FKey::Backspace:
    case FKey::Erase: return kKeyBack;
    case FKey::Tab: return kKeyTab;
    default: break;
  }
  const auto code = static_cast<uint32_t>(key);
  if (code >= 0x20 && code < 0x7f) {
    const char c = static_cast<char>(code);
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  }
  return kKeyOther;
}

bool IsCharacterKey(FKey key) {
  const auto code = static_cast<uint32_t>(key);
  return code >= 0x20 && code != 0x7f && code <= 0x10ffff;
}

}  // namespace

// The toolkit hands every key of one burst of input to the widget that had
// the focus when the burst was read, even after a key of it moved the
// focus; such a key goes on to the widget that has the focus now.
bool ForwardToFocus(finalcut::FWidget& receiver, finalcut::FKeyEvent* ev) {
  finalcut::FWidget* focus = finalcut::FWidget::getFocusWidget();
  if (receiver.hasFocus() || focus == nullptr || focus == &receiver) return false;
  finalcut::FApplication::sendEvent(focus, ev);
  ev->accept();
  return true;
}

namespace {

// A toolkit widget that reports its focus changes.
template <typename Widget>
class FocusReporting : public Widget {
 public:
  using Widget::Widget;
  std::function<void(bool gained)> onFocusChange;

  void onKeyPress(finalcut::FKeyEvent* ev) override {
    if (!ForwardToFocus(*this, ev)) Widget::onKeyPress(ev);
  }

  void onFocusIn(finalcut::FFocusEvent* ev) override {
    Widget::onFocusIn(ev);
    if (onFocusChange) onFocusChange(true);
  }
  void onFocusOut(finalcut::FFocusEvent* ev) override {
    Widget::onFocusOut(ev);
    if (onFocusChange) onFocusChange(false);
  }
};

// A one-line text box: every key but Tab goes to the key-down event first;
// Enter never reaches the line editor.
class TextBoxWidget : public FocusReporting<finalcut::FLineEdit> {
 public:
  using FocusReporting<finalcut::FLineEdit>::FocusReporting;
  std::function<void(int code)> onKey;

  void onKeyPress(finalcut::FKeyEvent* ev) override {
    if (ForwardToFocus(*this, ev)) return;
    const FKey key = ev->key();
    if (key == FKey::Tab || key == FKey::Back_tab) {
      FLineEdit::onKeyPress(ev);
      return;
    }
    const int code = PcKeyCode(key);
    char pc = 0;
    if (IsCharacterKey(key) && !UnicodeToPc(static_cast<wchar_t>(key), pc)) {
      finalcut::FVTerm::getFOutput()->beep();  // not in the PC character set
      ev->accept();
      return;
    }
    if (onKey) onKey(code);
    if (code == kKeyEnter) {
      ev->accept();
      return;
    }
    FLineEdit::onKeyPress(ev);
  }
};

// A button that a quick second click presses again (the toolkit reports
// it as a double click, which a button would otherwise ignore).
class ButtonWidget : public FocusReporting<finalcut::FButton> {
 public:
  using FocusReporting<finalcut::FButton>::FocusReporting;
  void onMouseDoubleClick(finalcut::FMouseEvent* ev) override { onMouseDown(ev); }
};

// Every form's window. The toolkit's own close and Esc do nothing: the
// forms close through their buttons.
class FormWindow : public finalcut::FDialog {
 public:
  FormWindow(finalcut::FWidget* parent, std::function<void()> enterPressed)
      : finalcut::FDialog(parent), enterPressed_(std::move(enterPressed)) {}

  // Runs after the terminal changed its size.
  std::function<void()> onTerminalResized;

  void adjustSize() override {
    finalcut::FDialog::adjustSize();
    if (onTerminalResized) onTerminalResized();
  }

  void onKeyPress(finalcut::FKeyEvent* ev) override {
    const FKey key = ev->key();
    if (key == FKey::Escape || key == FKey::Escape_mintty) {
      ev->accept();
      return;
    }
    if (key == FKey::Return || key == FKey::Enter) {
      ev->accept();
      enterPressed_();
      return;
    }
    finalcut::FDialog::onKeyPress(ev);
  }

 protected:
  void onClose(finalcut::FCloseEvent* ev) override { ev->ignore(); }

 private:
  std::function<void()> enterPressed_;
};

}  // namespace

// Runs a function a moment later, from the event loop.
class LaterTimer : public finalcut::FObject {
 public:
  explicit LaterTimer(std::function<void()> action) : action_(std::move(action)) {}
  void RunSoon() {
    if (id_ == 0) id_ = addTimer(0);
  }
  void onTimer(finalcut::FTimerEvent*) override {
    delTimer(id_);
    id_ = 0;
    action_();
  }

 private:
  std::function<void()> action_;
  int id_ = 0;
};

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

class FcControl : public Control {
 public:
  FcControl(const ControlSpec& spec, FcForm& form, FinalCutUi& ui, finalcut::FWidget* parent,
            finalcut::FButtonGroup* group);

  finalcut::FWidget& Widget() { return *widget_; }
  FcForm& OwnerForm() { return form_; }
  finalcut::FButtonGroup* AsFrame() { return frame_; }
  void Reset();

  std::string Text() const override;
  void SetText(const std::string& text) override;
  std::string Caption() const override;
  void SetCaption(const std::string& caption) override;
  bool Value() const override { return option_ && option_->isChecked(); }
  void SetValue(bool selected) override;
  bool IsDefault() const override { return default_; }
  void SetDefault(bool on) override { default_ = on; }
  void SetFocus() override { ui_.MoveFocus(this); }
  void AddItem(const std::string& item) override;
  int ItemCount() const override { return list_ ? static_cast<int>(list_->getCount()) : 0; }
  std::string Item(int index) const override;
  int ListIndex() const override;

 private:
  template <typename W>
  W* Make(finalcut::FWidget* parent);

  FcForm& form_;
  FinalCutUi& ui_;
  std::unique_ptr<finalcut::FWidget> owned_;
  finalcut::FWidget* widget_ = nullptr;
  TextBoxWidget* text_ = nullptr;
  MultiLineBox* multi_ = nullptr;
  finalcut::FButton* button_ = nullptr;
  finalcut::FLabel* label_ = nullptr;
  finalcut::FButtonGroup* frame_ = nullptr;
  finalcut::FRadioButton* option_ = nullptr;
  finalcut::FListBox* list_ = nullptr;
  // Trailing NULs (a commodity word's end mark) are kept with the text but
  // not drawn.
  std::string nulSuffix_;
  bool default_ = false;
};

// ---------------------------------------------------------------------------
// Forms
// ---------------------------------------------------------------------------

// The screen the forms are laid out for.
constexpr size_t kScreenWidth = 80;
constexpr size_t kScreenHeight = 25;

class FcForm : public Form {
 public:
  FcForm(const FormSpec& spec, FormEvents*& events, FinalCutUi& ui, finalcut::FWidget* parent)
      : Form(spec, events), events_(events), caption_(spec.caption) {
    window_ = std::make_unique<FormWindow>(parent, [this] { EnterPressed(); });
    if (spec.maximized) {
      window_->setBorder(false);
      FillScreen();
      window_->onTerminalResized = [this] {
        FillScreen();
        ShowTitle();
      };
    } else {
      // The table's size is the outer size of a window with one title row;
      // FINAL CUT's frame takes one row more.
      window_->setGeometry(FPoint{spec.col + 1, spec.row + 1},
                           FSize{static_cast<size_t>(spec.width), static_cast<size_t>(spec.height + 1)});
    }
    window_->setResizeable(false);
    window_->setMinimizable(false);
    window_->unsetTitlebarButtonVisibility();
    // The toolkit's Tab visits a window's widgets in the order they were
    // made: make them in tab order (a frame before its option buttons).
    std::vector<const ControlSpec*> byTab;
    for (const ControlSpec& c : spec.controls) byTab.push_back(&c);
    std::stable_sort(byTab.begin(), byTab.end(),
                     [](const ControlSpec* a, const ControlSpec* b) { return a->tab < b->tab; });
    for (const ControlSpec* c : byTab) {
      finalcut::FButtonGroup* group = nullptr;
      if (c->frame) group = static_cast<FcControl&>(Get(c->frame)).AsFrame();
      AddControl(std::make_unique<FcControl>(*c, *this, ui, window_.get(), group));
    }
    ShowTitle();
    if (!spec.maximized) window_->hide();
  }

  ~FcForm() override { DestroyControls(); }

  finalcut::FDialog& Window() { return *window_; }
  FormEvents* Events() { return events_; }
  // True while the controls take their first values (no click events then).
  bool Resetting() const { return resetting_; }

  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override {
    caption_ = caption;
    ShowTitle();
    window_->redraw();
  }

  // The toolkit's focus move to one of this form's widgets (no events).
  void FocusWidget(FcControl& control) {
    if (!window_->isWindowActive()) BringToFront();
    finalcut::FWidget* before = finalcut::FWidget::getFocusWidget();
    control.Widget().setFocus();
    if (before && before != &control.Widget()) before->redraw();
    control.Widget().redraw();
  }

 protected:
  void ResetControls() override {
    resetting_ = true;
    caption_ = Spec().caption;
    ShowTitle();
    for (const auto& c : Controls()) static_cast<FcControl&>(*c).Reset();
    resetting_ = false;
  }

  void Display(bool shown) override {
    if (shown) {
      window_->show();
      BringToFront();
      window_->redraw();
    } else {
      window_->hide();
    }
  }

 private:
  // Puts the window on top of the toolkit's window stack and makes it the
  // active one. Activating alone leaves the stack as it is, and the stack
  // changes behind the program's back: whenever the toolkit gives the focus
  // to a widget of an inactive window it raises that window too, as it does
  // for the main form when a message box closes. The main form then lies
  // above every hidden form, and a form shown without raising it would be
  // active but drawn under the full-screen main form.
  void BringToFront() {
    finalcut::FWindow::raiseWindow(window_.get());
    window_->activateDialog();
  }

  // The screen-filling form covers the terminal, and never less than the
  // screen the forms are laid out for (a smaller terminal shows a part).
  void FillScreen() {
    const FSize size{std::max(kScreenWidth, window_->getDesktopWidth()),
                     std::max(kScreenHeight, window_->getDesktopHeight())};
    if (window_->getSize() != size) window_->setGeometry(FPoint{1, 1}, size);
  }

  // The title line shows the caption. On a terminal smaller than the forms
  // need, the screen-filling form's title says so instead, from the left
  // edge (the only part of the line certain to be on the screen), until the
  // terminal is large enough again.
  void ShowTitle() {
    const size_t width = window_->getDesktopWidth();
    const size_t height = window_->getDesktopHeight();
    if (!Spec().maximized || (width >= kScreenWidth && height >= kScreenHeight)) {
      window_->setText(Screen(caption_));
      return;
    }
    std::string notice = "palomet needs " + std::to_string(kScreenWidth) + "x" +
                         std::to_string(kScreenHeight) + ": this window is " +
                         std::to_string(width) + "x" + std::to_string(height);
    // The title bar centres its text: padded to the window's width, the
    // text starts in the first column.
    notice.resize(std::max(notice.size(), window_->getWidth()), ' ');
    window_->setText(Screen(notice));
  }

  void EnterPressed() {
    if (Control* button = DefaultButton(); button && events_) {
      events_->Click(Spec().id, button->Name());
    }
  }

  FormEvents*& events_;
  std::unique_ptr<FormWindow> window_;
  std::string caption_;
  bool resetting_ = false;
};

// ---------------------------------------------------------------------------

template <typename W>
W* FcControl::Make(finalcut::FWidget* parent) {
  auto widget = std::make_unique<W>(parent);
  W* raw = widget.get();
  widget_ = raw;
  owned_ = std::move(widget);
  return raw;
}

FcControl::FcControl(const ControlSpec& spec, FcForm& form, FinalCutUi& ui,
                     finalcut::FWidget* parent, finalcut::FButtonGroup* group)
    : Control(spec), form_(form), ui_(ui) {
  const FPoint at{spec.col + 1, spec.row + 1};
  const FSize size{static_cast<size_t>(spec.width), static_cast<size_t>(spec.height)};
  const FormId id = form.Spec().id;
  const std::string name = spec.name;
  auto reportFocus = [this](bool gained) { ui_.FocusChanged(this, gained); };
  switch (spec.kind) {
    case ControlKind::TextBox: {
      text_ = Make<TextBoxWidget>(parent);
      // The text sits in the middle row of its three-cell box.
      text_->setGeometry(FPoint{at.getX(), at.getY() + spec.height / 2},
                         FSize{size.getWidth(), 1});
      text_->unsetShadow();
      if (spec.maxLength > 0) text_->setMaxLength(static_cast<size_t>(spec.maxLength));
      text_->onFocusChange = reportFocus;
      text_->onKey = [this, &form](int code) {
        if (form.Events()) DeliverKey(form, *this, code, 0, *form.Events());
      };
      break;
    }
    case ControlKind::MultiLineText: {
      auto widget = std::make_unique<MultiLineBox>(parent, at, size, spec.maxLength);
      multi_ = widget.get();
      widget_ = multi_;
      owned_ = std::move(widget);
      multi_->onFocusChange = reportFocus;
      break;
    }
    case ControlKind::Button: {
      auto* button = Make<ButtonWidget>(parent);
      button->onFocusChange = reportFocus;
      button_ = button;
      // A flat button fills its cells exactly, as the layout places it.
      button_->unsetShadow();
      button_->setGeometry(at, size);
      button_->addCallback("clicked", [this, &form, id, name] {
        ui_.FocusForClick(this);
        if (form.Events()) form.Events()->Click(id, name);
      });
      break;
    }
    case ControlKind::Label:
      label_ = Make<finalcut::FLabel>(parent);
      label_->setGeometry(at, size);
      break;
    case ControlKind::Frame:
      frame_ = Make<finalcut::FButtonGroup>(parent);
      frame_->setGeometry(at, size);
      break;
    case ControlKind::Option: {
      auto* option = Make<FocusReporting<finalcut::FRadioButton>>(group ? group : parent);
      option->onFocusChange = reportFocus;
      option_ = option;
      // Inside its frame the option's cells count from the frame's corner.
      const ControlSpec& frame = form.Get(spec.frame).Spec();
      option_->setGeometry(FPoint{spec.col - frame.col, spec.row - frame.row}, size);
      option_->addCallback("toggled", [this, &form, id, name] {
        if (option_->isChecked() && !form.Resetting() && form.Events()) form.Events()->Click(id, name);
      });
      break;
    }
    case ControlKind::ListBox: {
      auto* list = Make<FocusReporting<finalcut::FListBox>>(parent);
      list->onFocusChange = reportFocus;
      list_ = list;
      list_->setGeometry(at, size);
      break;
    }
  }
  Reset();
}

void FcControl::Reset() {
  const std::string first = Spec().caption;
  switch (Spec().kind) {
    case ControlKind::TextBox:
    case ControlKind::MultiLineText: SetText(first); break;
    case ControlKind::ListBox: list_->clear(); break;
    case ControlKind::Option: {
      // The first option button of its frame is the selected one.
      const ControlSpec* firstOption = nullptr;
      for (const ControlSpec& c : form_.Spec().controls) {
        if (c.kind == ControlKind::Option && c.frame == Spec().frame && !firstOption) firstOption = &c;
      }
      SetCaption(first);
      SetValue(firstOption == &Spec());
      break;
    }
    default: SetCaption(first); break;
  }
  default_ = false;
}

std::string FcControl::Text() const {
  if (multi_) return multi_->Text();
  if (text_) return Pc(text_->getText()) + nulSuffix_;
  return "";
}

void FcControl::SetText(const std::string& text) {
  if (multi_) {
    multi_->SetText(text);
    return;
  }
  if (!text_) return;
  const size_t end = text.find_last_not_of('\0');
  const std::string shown = end == std::string::npos ? "" : text.substr(0, end + 1);
  nulSuffix_ = text.substr(shown.size());
  // Trailing blanks are padding: the box shows the text without them, so
  // that typing goes on right after it.
  text_->setText(Screen(TrimTrailingBlanks(shown)));
  text_->redraw();
}

std::string FcControl::Caption() const {
  if (button_) return Pc(button_->getText());
  if (label_) return Pc(label_->getText());
  if (frame_) return Pc(frame_->getText());
  if (option_) return Pc(option_->getText());
  return "";
}

void FcControl::SetCaption(const std::string& caption) {
  if (button_) button_->setText(Screen(caption));
  else if (label_) label_->setText(Screen(caption));
  else if (frame_) frame_->setText(Screen(caption));
  else if (option_) option_->setText(Screen(caption));
  widget_->redraw();
}

void FcControl::SetValue(bool selected) {
  if (!option_) return;
  option_->setChecked(selected);
  option_->redraw();
}

void FcControl::AddItem(const std::string& item) {
  if (!list_) return;
  // No redraw per entry: a list fills while its form is hidden, and
  // showing the form draws it.
  list_->insert(Screen(item));
}

std::string FcControl::Item(int index) const {
  if (!list_ || index < 0 || index >= ItemCount()) return "";
  return Pc(list_->getItem(static_cast<size_t>(index) + 1).getText());
}

int FcControl::ListIndex() const {
  if (!list_ || list_->getCount() == 0) return -1;
  return static_cast<int>(list_->currentItem()) - 1;
}

// ---------------------------------------------------------------------------
// The application and the screen
// ---------------------------------------------------------------------------

void PalometApplication::ProcessPendingEvents() {
  pumping_ = true;
  enterLoop();
}

void PalometApplication::processExternalUserEvent() {
  if (!pumping_) return;
  pumping_ = false;
  exitLoop();
}

FinalCutUi::FinalCutUi(PalometApplication& app) : app_(app) {
  // The application holds one widget, the main form's window; the other
  // forms' windows belong to it.
  forms_[FormId::Palomet] = std::make_unique<FcForm>(SpecOf(FormId::Palomet), events_, *this, &app_);
  finalcut::FDialog& main = forms_[FormId::Palomet]->Window();
  finalcut::FWidget::setMainWidget(&main);
  for (FormId id : {FormId::Dp, FormId::Search, FormId::Namelist, FormId::PerBar}) {
    forms_[id] = std::make_unique<FcForm>(SpecOf(id), events_, *this, &main);
  }
  later_ = std::make_unique<LaterTimer>([this] { ApplyDeferredFocus(); });
}

FinalCutUi::~FinalCutUi() = default;

Form& FinalCutUi::GetForm(FormId id) { return *forms_.at(id); }

MsgAnswer FinalCutUi::MessageBox(const std::string& text, const std::string& title,
                                 MsgButtons buttons) {
  using Button = finalcut::FMessageBox::ButtonType;
  ++messageBoxes_;
  finalcut::FWidget* before = finalcut::FWidget::getFocusWidget();
  Button answer;
  {
    // The box is as wide as its text: trailing blanks make room for a
    // longer title, which must show whole.
    std::string shown = text;
    if (shown.size() < title.size() + 4) shown.resize(title.size() + 4, ' ');
    finalcut::FMessageBox box{Screen(title), Screen(shown), Button::Ok,
                              buttons == MsgButtons::OkCancel ? Button::Cancel : Button::Reject,
                              Button::Reject, &forms_.at(FormId::Palomet)->Window()};
    answer = box.exec();
  }
  if (before) {
    before->setFocus();
    before->redraw();
  }
  --messageBoxes_;
  return (buttons == MsgButtons::Ok || answer == Button::Ok) ? MsgAnswer::Ok : MsgAnswer::Cancel;
}

void FinalCutUi::Beep() { finalcut::FVTerm::getFOutput()->beep(); }

void FinalCutUi::ProcessPendingEvents() {
  // A round of the event loop may wait a while for input; rounds ten times
  // a second keep the screen moving and ABORT answering without taking
  // much of the time from the work between them.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < std::chrono::milliseconds(100)) return;
  app_.ProcessPendingEvents();
  lastPump_ = std::chrono::steady_clock::now();
}

void FinalCutUi::EndProgram(int exitCode, const std::string& text) {
  exitCode_ = exitCode;
  endText_ = text;
  app_.quit();
}

void FinalCutUi::MoveFocus(FcControl* control) {
  if (focusEventDepth_ > 0) {
    deferred_ = control;
    later_->RunSoon();
    return;
  }
  deferred_ = nullptr;
  FcControl* old = focused_;
  ++focusEventDepth_;  // the toolkit's own reports of this move are ignored
  control->OwnerForm().FocusWidget(*control);
  focused_ = control;
  if (events_ && old != control) {
    if (old) events_->LostFocus(old->OwnerForm().Spec().id, old->Name());
    events_->GotFocus(control->OwnerForm().Spec().id, control->Name());
  }
  --focusEventDepth_;
  ApplyDeferredFocus();
}

void FinalCutUi::FocusForClick(FcControl* button) {
  if (focused_ != button) MoveFocus(button);
}

void FinalCutUi::FocusChanged(FcControl* control, bool gained) {
  if (messageBoxes_ > 0 || focusEventDepth_ > 0) return;
  ++focusEventDepth_;
  if (gained) {
    focused_ = control;
    if (events_) events_->GotFocus(control->OwnerForm().Spec().id, control->Name());
  } else {
    if (focused_ == control) focused_ = nullptr;
    if (events_) events_->LostFocus(control->OwnerForm().Spec().id, control->Name());
  }
  --focusEventDepth_;
  if (gained) ApplyDeferredFocus();
}

void FinalCutUi::ApplyDeferredFocus() {
  if (focusEventDepth_ > 0 || deferred_ == nullptr) return;
  FcControl* next = deferred_;
  deferred_ = nullptr;
  MoveFocus(next);
}

}  // namespace pal
