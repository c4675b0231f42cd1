// Reading the examined database's schema into the snapshot.
#pragma once

#include <cstdint>

#include "schema.h"

namespace qnm {

// Fills schema from the open database behind handle: its fields, its
// indexes with their segments, and the header values and texts. Returns 0
// or the engine's error code.
int16_t ReadSchema(int16_t handle, Schema& schema);

}  // namespace qnm
