// Forms without a screen, for tests: controls keep their texts, the focus
// moves as on the real screen (with its lost-focus and got-focus events),
// message boxes are recorded and answered from a script, and the test acts
// as the user through Type, Press, Click and Tab.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms.h"

namespace pal {

struct ShownMessage {
  std::string text;
  std::string title;
  MsgButtons buttons;
};

class HeadlessUi : public Ui {
 public:
  HeadlessUi();
  ~HeadlessUi() override;

  Form& GetForm(FormId id) override;
  MsgAnswer MessageBox(const std::string& text, const std::string& title,
                       MsgButtons buttons) override;
  void Beep() override { ++beeps; }
  void ProcessPendingEvents() override;
  void EndProgram(int exitCode, const std::string& text) override;

  // The user's actions.
  // Typing: each character's key-down event, then the character goes in
  // after the text (its padding blanks dropped, as the screen shows it).
  void Type(FormId form, const std::string& control, const std::string& text);
  void Press(FormId form, const std::string& control, int key);
  void Click(FormId form, const std::string& control);
  void Tab();
  void Select(FormId form, const std::string& list, int index);

  // Where the focus is: the form and control, or nulls.
  Form* FocusForm() const { return focusForm_; }
  Control* FocusControl() const { return focusControl_; }
  void MoveFocus(Form* form, Control* control);

  // What the program did.
  std::vector<ShownMessage> messages;
  std::deque<MsgAnswer> answers;  // answers to OK/Cancel boxes, OK when none
  int beeps = 0;
  bool ended = false;
  int exitCode = 0;
  std::string endText;
  // Runs on every ProcessPendingEvents, so a test can act in the middle of
  // a long task (count is how many times events were processed).
  std::function<void(int count)> onPendingEvents;
  int pendingEventRounds = 0;

 private:
  std::map<FormId, std::unique_ptr<Form>> forms_;
  Form* focusForm_ = nullptr;
  Control* focusControl_ = nullptr;
  int focusEventDepth_ = 0;
  Control* deferredFocus_ = nullptr;
  Form* deferredForm_ = nullptr;
};

}  // namespace pal
