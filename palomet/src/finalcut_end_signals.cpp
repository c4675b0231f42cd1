#include "finalcut_end_signals.h"

#include <signal.h>

#include <csignal>

namespace pal {

namespace {

// The first end signal that came, 0 for none. Written only by the handler.
volatile std::sig_atomic_t endSignal = 0;

void RecordEndSignal(int signal) {
  if (endSignal == 0) endSignal = signal;
}

constexpr int kEndSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// How often the event loop looks for a signal that came.
constexpr int kWatchIntervalMs = 100;

void CatchEndSignals() {
  struct sigaction action{};
  action.sa_handler = RecordEndSignal;
  sigemptyset(&action.sa_mask);
  // A read or write the signal interrupts goes on; the toolkit's wait for
  // input still returns early, so the timer is looked at sooner.
  action.sa_flags = SA_RESTART;
  for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

EndSignalWatch::EndSignalWatch(finalcut::FApplication& app, std::function<void(int)> action)
    : action_(std::move(action)) {
  // Taking over the terminal sets the toolkit's handlers; ours go after.
  app.initTerminal();
  CatchEndSignals();
  addTimer(kWatchIntervalMs);
}

bool EndSignalWatch::Arrived() { return endSignal != 0; }

void EndSignalWatch::onTimer(finalcut::FTimerEvent*) {
  if (done_ || endSignal == 0) return;
  done_ = true;
  delOwnTimers();
  action_(endSignal);
}

}  // namespace pal
