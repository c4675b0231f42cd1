/*
 * Sleeps between attempts and asks the installed cancel test whether to go on.
 */
#include "os/backoff.h"

#include <time.h>

#include "os/service_state.h"

namespace quarn::detail {

namespace {

constexpr int kLongestPauseMs = 20;

void SleepMs(int ms) {
  // Only tv_nsec is set, so ms must stay below 1000.
  struct timespec ts{};
  ts.tv_nsec = static_cast<long>(ms) * 1000000L;
  nanosleep(&ts, nullptr);
}

}  // namespace

void Backoff::Pause() {
  SleepMs(pauseMs_);
  // Pauses run 1, 2, 4, 8, 16, then 20, as 32 would pass the limit.
  pauseMs_ = pauseMs_ * 2 > kLongestPauseMs ? kLongestPauseMs : pauseMs_ * 2;
}

bool Backoff::PauseUnlessCancelled() {
  if (UserCancelled()) return false;
  Pause();
  return true;
}

void GiveLockWaitersATurn() { SleepMs(kLongestPauseMs + 5); }

bool UserCancelled() {
  const auto& test = ServiceTables().cancelTest;
  return test && test();
}

}  // namespace quarn::detail

void QnSetCancelTest(std::function<bool()> cancelTest) {
  quarn::detail::ServiceTables().cancelTest = std::move(cancelTest);
}
