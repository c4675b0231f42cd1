// CRC-32 (the polynomial of zlib, ISO 3309) of the bytes of records, keys
// and journal records: the same values as zlib's crc32, continued from crc
// the way zlib continues one.
//
// Long inputs are folded with carry-less multiplication where the processor
// has it (os/crc32_paths.h: why folding keeps the CRC, and its constants);
// short ones, and everything elsewhere, go through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace quarn::detail
