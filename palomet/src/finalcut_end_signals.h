// The signals that ask palomet to end: SIGHUP (its terminal window was
// closed or the line dropped), SIGTERM (shutdown, kill), SIGINT (Ctrl-C,
// where the terminal sends it, or kill -INT) and SIGQUIT. Killed by one, the
// program would leave the card it shows locked and the card file's open
// count raised for every other program; instead it ends the way EXIT ends
// it.
//
// The handler only records the signal. The watch notices it from the event
// loop, on a timer, and calls its action there, where closing the databases
// is safe; the engine's lock waits see it too and stop as they do for Esc.
//
// FINAL CUT sets handlers of its own for SIGTERM and SIGQUIT (and SIGINT,
// SIGABRT, SIGILL, SIGSEGV) when it takes over the terminal: they give the
// terminal back, print "Program stopped: signal N" and abort, with no
// chance to close a database. The watch takes the terminal over first and
// then puts its handler in their place; the terminal is still given back,
// by the application's own end, after the event loop stops. SIGHUP the
// toolkit leaves alone. The other signals stay the toolkit's.
#pragma once

#include <final/final.h>

#include <functional>

namespace pal {

class EndSignalWatch : public finalcut::FObject {
 public:
  // Catches the signals from now on; action runs once, from the event loop,
  // with the number of the first signal that came.
  EndSignalWatch(finalcut::FApplication& app, std::function<void(int signal)> action);

  // True once one of the signals has come.
  static bool Arrived();

  void onTimer(finalcut::FTimerEvent*) override;

 private:
  std::function<void(int)> action_;
  bool done_ = false;
};

}  // namespace pal
