/*
 * Keeps the five forms in memory and plays the user's part on them. Type, Press and Click first
 * move the focus through MoveFocus, which sends the focus events, and then report keys and clicks
 * to the FormEvents set on the Ui; Tab only moves the focus. Message boxes, beeps and the end of
 * the program are recorded in public members, where a test can read them.
 */
#include "headless_ui.h"

#include <algorithm>

#include "card.h"

namespace pal {

namespace {

class HeadlessControl : public Control {
 public:
  HeadlessControl(const ControlSpec& spec, Form& form, HeadlessUi& ui)
      : Control(spec), form_(form), ui_(ui) {}

  void Reset() {
    // The layout table has one field for both, so a text box starts with it as text and a button
    // as caption.
    text_ = caption_ = Spec().caption;
    value_ = false;
    default_ = false;
    items_.clear();
    listIndex_ = -1;
  }

  std::string Text() const override { return text_; }
  void SetText(const std::string& text) override { text_ = text; }
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  bool Value() const override { return value_; }
  void SetValue(bool selected) override { value_ = selected; }
  bool IsDefault() const override { return default_; }
  void SetDefault(bool on) override { default_ = on; }
  void SetFocus() override { ui_.MoveFocus(&form_, this); }
  void AddItem(const std::string& item) override { items_.push_back(item); }
  int ItemCount() const override { return static_cast<int>(items_.size()); }
  std::string Item(int index) const override { return items_.at(static_cast<size_t>(index)); }
  int ListIndex() const override { return listIndex_; }
  void Select(int index) { listIndex_ = index; }

 private:
  Form& form_;
  HeadlessUi& ui_;
  std::string text_, caption_;
  bool value_ = false;
  bool default_ = false;
  std::vector<std::string> items_;
  int listIndex_ = -1;
};

class HeadlessForm : public Form {
 public:
  HeadlessForm(const FormSpec& spec, FormEvents*& events, HeadlessUi& ui)
      : Form(spec, events), ui_(ui), caption_(spec.caption) {
    for (const ControlSpec& c : spec.controls) {
      AddControl(std::make_unique<HeadlessControl>(c, *this, ui));
    }
    // Gives the controls their first texts at once, so they can be read before the form is loaded;
    // Load resets them again.
    ResetControls();
  }

  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override { caption_ = caption; }

 protected:
  void ResetControls() override {
    caption_ = Spec().caption;
    std::vector<std::string> framesWithSelection;
    for (const auto& c : Controls()) {
      auto& control = static_cast<HeadlessControl&>(*c);
      control.Reset();
      // The first option button of each frame is the selected one.
      const char* frame = control.Spec().frame;
      // With options A and B in one frame and C in another, A and C end up selected and B stays
      // off.
      if (control.Spec().kind == ControlKind::Option && frame &&
          std::find(framesWithSelection.begin(), framesWithSelection.end(), frame) ==
              framesWithSelection.end()) {
        control.SetValue(true);
        framesWithSelection.push_back(frame);
      }
    }
  }

  void Display(bool shown) override {
    // A hidden form gives up the focus, which sends the lost-focus event. Showing needs nothing
    // here, since Form::Show sets the focus itself.
    if (!shown && ui_.FocusForm() == this) ui_.MoveFocus(nullptr, nullptr);
  }

 private:
  HeadlessUi& ui_;
  std::string caption_;
};

}  // namespace

HeadlessUi::HeadlessUi() {
  for (FormId id : {FormId::Palomet, FormId::Dp, FormId::Search, FormId::Namelist, FormId::PerBar}) {
    // The forms hold a reference to events_, so a later SetEvents reaches them although they are
    // built first.
    forms_[id] = std::make_unique<HeadlessForm>(SpecOf(id), events_, *this);
  }
}

HeadlessUi::~HeadlessUi() = default;

Form& HeadlessUi::GetForm(FormId id) { return *forms_.at(id); }

MsgAnswer HeadlessUi::MessageBox(const std::string& text, const std::string& title,
                                 MsgButtons buttons) {
  messages.push_back({text, title, buttons});
  // A box with only OK takes no scripted answer: with Cancel queued, an OK box leaves it for the
  // next OK/Cancel box.
  if (buttons == MsgButtons::Ok || answers.empty()) return MsgAnswer::Ok;
  MsgAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

void HeadlessUi::ProcessPendingEvents() {
  ++pendingEventRounds;
  if (onPendingEvents) onPendingEvents(pendingEventRounds);
}

void HeadlessUi::EndProgram(int code, const std::string& text) {
  ended = true;
  exitCode = code;
  endText = text;
}

// A focus change made while the focus events of another change run takes
// effect when those are done, as on the screen.
void HeadlessUi::MoveFocus(Form* form, Control* control) {
  // Only the latest request is kept. If B's got-focus handler asks for C during a move from A to
  // B, the events are A lost, B got, B lost, C got.
  if (focusEventDepth_ > 0) {
    deferredForm_ = form;
    deferredFocus_ = control;
    return;
  }
  if (control == focusControl_) return;
  Form* oldForm = focusForm_;
  Control* old = focusControl_;
  // Updated before the events go out, so their handlers already see the new focus.
  focusForm_ = form;
  focusControl_ = control;
  if (events_ == nullptr) return;
  ++focusEventDepth_;
  if (old) events_->LostFocus(oldForm->Spec().id, old->Name());
  if (control) events_->GotFocus(form->Spec().id, control->Name());
  --focusEventDepth_;
  if (deferredFocus_ || deferredForm_) {
    Form* nextForm = deferredForm_;
    Control* next = deferredFocus_;
    deferredForm_ = nullptr;
    deferredFocus_ = nullptr;
    MoveFocus(nextForm, next);
  }
}

void HeadlessUi::Type(FormId id, const std::string& name, const std::string& text) {
  Form& form = GetForm(id);
  Control& control = form[name];
  control.SetFocus();
  // As on the screen, typing goes on right after the text, not after the
  // blanks that pad it.
  control.SetText(TrimTrailingBlanks(control.Text()));
  for (char c : text) {
    // The cast keeps codes above 127 from turning negative where char is signed.
    if (events_) events_->KeyDown(id, name, static_cast<unsigned char>(c), 0);
    const int max = control.Spec().maxLength;
    // Read again for each character, because the key-down handler may have changed the text. With
    // maxLength 3, typing ABCD into an empty box leaves ABC, yet D's key-down is still sent.
    std::string now = control.Text();
    if (max == 0 || static_cast<int>(now.size()) < max) control.SetText(now + c);
  }
}

void HeadlessUi::Press(FormId id, const std::string& name, int key) {
  Form& form = GetForm(id);
  Control& control = form[name];
  control.SetFocus();
  if (events_) DeliverKey(form, control, key, 0, *events_);
}

void HeadlessUi::Click(FormId id, const std::string& name) {
  Form& form = GetForm(id);
  Control& control = form[name];
  // The control being left gets its lost-focus event before the click is reported.
  control.SetFocus();
  if (control.Spec().kind == ControlKind::Option) {
    for (const ControlSpec& c : form.Spec().controls) {
      if (c.kind == ControlKind::Option && c.frame == control.Spec().frame) {
        // Spec() refers to the entry in the layout table itself, so equal addresses mean the
        // clicked option. The values change before the click event, and its handler sees the new
        // selection.
        form[c.name].SetValue(&c == &control.Spec());
      }
    }
  }
  if (events_) events_->Click(id, name);
}

void HeadlessUi::Tab() {
  if (!focusForm_) return;
  std::vector<const ControlSpec*> order = TabOrder(focusForm_->Spec());
  auto at = std::find_if(order.begin(), order.end(), [&](const ControlSpec* c) {
    return focusControl_ && c == &focusControl_->Spec();
  });
  // Wraps round: with three controls, index 2 goes to 0. A focused control outside the tab order
  // also leads to the first one.
  size_t next = at == order.end() ? 0 : static_cast<size_t>(at - order.begin() + 1) % order.size();
  (*focusForm_)[order[next]->name].SetFocus();
}

// Sends no event and leaves the focus alone. The index is stored unchecked, and -1 clears the
// selection. The cast holds because these forms are built from HeadlessControl objects only.
void HeadlessUi::Select(FormId id, const std::string& list, int index) {
  static_cast<HeadlessControl&>(GetForm(id)[list]).Select(index);
}

}  // namespace pal
