/*
 * Holds the single State, built on the first Engine() call.
 */
#include "engine_state.h"

namespace eng {

State& Engine() {
  static State state;
  return state;
}

}  // namespace eng
