/*
 * Chooses the widest folding path that length and processor allow, else zlib.
 */
#include "os/crc32.h"

#include <zlib.h>

#include "os/crc32_paths.h"

namespace quarn::detail {

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t length) {
  uLong c = crc;
  // zlib takes at most a uInt at a time.
  while (length > 0) {
    // Each part, at most 1 GiB, continues the CRC of the one before.
    const auto part = static_cast<uInt>(length > (1u << 30) ? (1u << 30) : length);
    c = crc32(c, data, part);
    data += part;
    length -= part;
  }
  return static_cast<uint32_t>(c);
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__)
  // The wide path loads its first blocks unchecked, so the length test must hold.
  if (length >= kWideFoldMinimum && CanFoldWide()) return WideFoldCrc32(crc, data, length);
  if (length >= kNarrowFoldMinimum && CanFoldNarrow()) return NarrowFoldCrc32(crc, data, length);
#endif
  return ZlibCrc32(crc, data, length);
}

}  // namespace quarn::detail
