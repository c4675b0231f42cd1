// Little-endian words and longs at byte offsets of a buffer. Every stored
// integer of a database file is read and written through these helpers.
#pragma once

#include <cstdint>
#include <cstring>

namespace quarn::detail::bytes {

inline int16_t GetWord(const uint8_t* buf, int32_t offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(buf[offset]) |
                              static_cast<uint16_t>(buf[offset + 1]) << 8);
}

inline int32_t GetLong(const uint8_t* buf, int32_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(buf[offset]) |
                              static_cast<uint32_t>(buf[offset + 1]) << 8 |
                              static_cast<uint32_t>(buf[offset + 2]) << 16 |
                              static_cast<uint32_t>(buf[offset + 3]) << 24);
}

inline void PutWord(uint8_t* buf, int32_t offset, int32_t value) {
  const auto v = static_cast<uint16_t>(value);
  buf[offset] = static_cast<uint8_t>(v);
  buf[offset + 1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLong(uint8_t* buf, int32_t offset, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  buf[offset] = static_cast<uint8_t>(v);
  buf[offset + 1] = static_cast<uint8_t>(v >> 8);
  buf[offset + 2] = static_cast<uint8_t>(v >> 16);
  buf[offset + 3] = static_cast<uint8_t>(v >> 24);
}

// A stored long moved by delta as a 32-bit field moves (wrapping): a
// damaged page may hold any value in a field that is only carried along,
// not checked, before it is moved.
inline int32_t MovedLong(int32_t value, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace quarn::detail::bytes
