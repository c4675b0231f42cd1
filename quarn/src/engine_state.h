// The engine's state: one instance per program, reached through Engine().
// Everything the engine remembers between operations lives here; everything
// shared with other programs lives in the database file.
#pragma once

#include <cstdint>

#include "keys.h"
#include "quarn/quarn.h"

namespace eng {

struct State {
  // Lock timeout in ticks (18..1572480), 182 after every start-up.
  int32_t lockTimeout = QnDefaultLockTimeout;
  IndexDescriptor index;  // the current index (keys.h)
};

State& Engine();

}  // namespace eng
