// The tick clock of lock waits: 18.2 ticks a second, counted from a
// monotonic clock, so a wait never meets midnight or a clock change.
#include <time.h>

#include "quarn/quarn.h"

int64_t QnTickCount() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 18.2 ticks a second: ticks = ns * 182 / 10^10.
  const __int128 ns = static_cast<__int128>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return static_cast<int64_t>(ns * 182 / 10000000000LL);
}
