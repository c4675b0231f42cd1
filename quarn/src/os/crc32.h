// CRC-32 (the polynomial of zlib, ISO 3309) of the bytes of records, keys
// and journal records: the same values as zlib's crc32, continued from crc
// the way zlib continues one.
//
// On processors with carry-less multiplication, blocks of 64 bytes and more
// are folded 64 bytes at a time (four lanes of 128 bits, each lane carried
// forward 512 bits by multiplying with x^(512+32) and x^(512-32) mod P,
// then the lanes and any further 16-byte blocks folded into one), and the
// 16 bytes left, with the tail, go through zlib: the folded lane holds a
// message whose CRC is the CRC of everything folded into it. Elsewhere all
// of it goes through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace quarn::detail
