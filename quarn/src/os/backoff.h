// Waiting for another program: a lock or a record that is busy is tried
// again after a short pause that starts at 1 ms and doubles up to 20 ms, so
// a short wait costs little time and a long one few attempts.
//
// A program may install a cancel test (QnSetCancelTest, "the user pressed
// Esc"); waits that the user may end ask it before every pause. Without one
// such a wait lasts until the lock or record is free.
#pragma once

namespace quarn::detail {

class Backoff {
 public:
  void Pause();
  // False when the cancel test says to stop; otherwise pauses and returns
  // true.
  bool PauseUnlessCancelled();

 private:
  int pauseMs_ = 1;
};

// Whether the program's cancel test says the user wants the wait to end.
bool UserCancelled();

// Sleeps a little longer than the longest pause between two attempts of a
// lock wait, so that every program waiting for a range this one has just
// released tries again while it is free. A program that takes one lock
// again and again, with nothing to do between, calls it between two holds:
// otherwise it could take the lock back each time before a waiting program
// wakes, and starve it.
void GiveLockWaitersATurn();

}  // namespace quarn::detail
