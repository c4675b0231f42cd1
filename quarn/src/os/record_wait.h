// Waiting for a busy record: the operation gives back its page and header
// locks, asks the program's cancel test (the user pressed Esc), pauses a
// short, growing interval and tries again. Without a cancel test the wait
// lasts until the record is free.
#pragma once

#include <time.h>

#include "os/service_state.h"

namespace waits {

class RecordWait {
 public:
  // False when the cancel test says to stop; otherwise pauses and returns
  // true.
  bool PauseUnlessCancelled() {
    const auto& cancelled = svc::ServiceTables().cancelTest;
    if (cancelled && cancelled()) return false;
    struct timespec ts{};
    ts.tv_nsec = static_cast<long>(pauseMs_) * 1000000L;
    nanosleep(&ts, nullptr);
    pauseMs_ = pauseMs_ * 2 > kLongestPauseMs ? kLongestPauseMs : pauseMs_ * 2;
    return true;
  }

 private:
  static constexpr int kLongestPauseMs = 20;
  int pauseMs_ = 1;
};

}  // namespace waits
