// Random values for the journal: nonces that tie a journal to its file and
// the salt of each change.
//
// Drawing from the system's source costs more than a whole small change, so
// values come from a generator kept in the program and seeded from it once.
// A program that forks would hand its generator's state to every child, and
// two children would then draw the same salts: every child therefore seeds
// its own at its first draw (the generator's owner notes each fork).
#pragma once

#include <cstdint>

namespace quarn::detail {

// A value drawn uniformly from all 32-bit values.
uint32_t DrawRandom();

}  // namespace quarn::detail
