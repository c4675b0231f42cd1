// Positional transfers on a file of the file services: the raw path under
// page I/O, the journal and recovery. Each is one seek (no system call) and
// one read or write of the file services, so that every transfer is
// counted and seen by the fault plan.
#pragma once

#include <cstdint>

#include "os/code.h"

namespace quarn::detail {

// Reads up to length bytes at position; done is what arrived. A read that
// ends at the end of the file is no error (done tells how far it got).
Code ReadFileAt(int16_t file, int64_t position, uint8_t* bytes, int32_t length, int32_t& done);

// Writes length bytes at position. A short write (a full disk) is -29.
Code WriteFileAt(int16_t file, int64_t position, const uint8_t* bytes, int32_t length);

}  // namespace quarn::detail
