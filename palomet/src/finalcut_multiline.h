// The several-line text box on FINAL CUT (the toolkit has none): a framed
// box that edits through MultiLineEditor and scrolls to keep the cursor in
// view.
#pragma once

#include <final/final.h>

#include <functional>
#include <string>

#include "multiline_editor.h"

namespace pal {

// A key read for a widget that no longer has the focus goes on to the one
// that has it (see finalcut_ui.cpp); true when it was sent on.
bool ForwardToFocus(finalcut::FWidget& receiver, finalcut::FKeyEvent* ev);

class MultiLineBox : public finalcut::FWidget {
 public:
  MultiLineBox(finalcut::FWidget* parent, const finalcut::FPoint& pos,
               const finalcut::FSize& size, int maxLength);

  std::string Text() const { return editor_.Text(); }
  void SetText(const std::string& text);

  std::function<void(bool gained)> onFocusChange;

  void onKeyPress(finalcut::FKeyEvent* ev) override;
  void onMouseDown(finalcut::FMouseEvent* ev) override;
  void onFocusIn(finalcut::FFocusEvent* ev) override;
  void onFocusOut(finalcut::FFocusEvent* ev) override;

 private:
  void draw() override;
  bool Edit(finalcut::FKey key);
  int VisibleRows() const;
  void ScrollToCursor();

  MultiLineEditor editor_;
  int top_ = 0;  // the first row shown
};

}  // namespace pal
