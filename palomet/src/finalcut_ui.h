// The forms on the FINAL CUT widget toolkit. Each form is a dialog built
// from its layout table; text boxes three cells high show their one line of
// text in the middle row, and the several-line box is a MultiLineBox.
//
// FINAL CUT sends focus events only for the user's own focus moves (Tab, a
// mouse click); the program's moves go through MoveFocus, which sends the
// lost-focus and got-focus events itself, so that the forms logic sees the
// same events on the screen as without one.
#pragma once

#include <final/final.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "forms.h"

namespace pal {

// The application, with a way to let pending events run in the middle of
// an event handler (a nested event loop that ends after one round).
class PalometApplication : public finalcut::FApplication {
 public:
  using finalcut::FApplication::FApplication;
  void ProcessPendingEvents();

 protected:
  void processExternalUserEvent() override;

 private:
  bool pumping_ = false;
};

class FcControl;
class FcForm;
class LaterTimer;

class FinalCutUi : public Ui {
 public:
  explicit FinalCutUi(PalometApplication& app);
  ~FinalCutUi() override;

  Form& GetForm(FormId id) override;
  MsgAnswer MessageBox(const std::string& text, const std::string& title,
                       MsgButtons buttons) override;
  void Beep() override;
  void ProcessPendingEvents() override;
  void EndProgram(int exitCode, const std::string& text) override;

  int ExitCode() const { return exitCode_; }
  const std::string& EndText() const { return endText_; }

  // Focus: the program's moves, and the toolkit's reports of the user's.
  void MoveFocus(FcControl* control);
  void FocusChanged(FcControl* control, bool gained);
  // A click on a button: the focus is on it before the click is told, so
  // the control it leaves is told first (a name box looks its name up).
  void FocusForClick(FcControl* button);
  // Applies a focus move asked for during focus events, once they are done.
  void ApplyDeferredFocus();
  PalometApplication& App() { return app_; }

 private:
  PalometApplication& app_;
  std::map<FormId, std::unique_ptr<FcForm>> forms_;
  FcControl* focused_ = nullptr;
  FcControl* deferred_ = nullptr;
  int focusEventDepth_ = 0;
  int messageBoxes_ = 0;
  std::chrono::steady_clock::time_point lastPump_{};
  int exitCode_ = 0;
  std::string endText_;
  std::unique_ptr<LaterTimer> later_;
};

}  // namespace pal
