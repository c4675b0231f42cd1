#include "os/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarn::detail {
namespace {

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t length) {
  uLong c = crc;
  // zlib takes at most a uInt at a time.
  while (length > 0) {
    const auto part = static_cast<uInt>(length > (1u << 30) ? (1u << 30) : length);
    c = crc32(c, data, part);
    data += part;
    length -= part;
  }
  return static_cast<uint32_t>(c);
}

#if defined(__x86_64__)

constexpr size_t kFoldedLane = 16;
constexpr size_t kFoldedBlock = 4 * kFoldedLane;

// x^(512+32) and x^(512-32) mod P, then x^(128+32) and x^(128-32) mod P,
// bit-reflected, each pair in one register (low, high).
constexpr long long kFold512Low = 0x154442bd4LL, kFold512High = 0x1c6e41596LL;
constexpr long long kFold128Low = 0x1751997d0LL, kFold128High = 0x0ccaa009eLL;

__attribute__((target("pclmul,sse4.1"))) __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The lane carried forward by the distance of the constants, and the next
// block of the message added.
__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// length >= kFoldedBlock.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(uint32_t crc, const uint8_t* p,
                                                               size_t length) {
  const __m128i by512 = _mm_set_epi64x(kFold512High, kFold512Low);
  const __m128i by128 = _mm_set_epi64x(kFold128High, kFold128Low);
  // zlib's register starts as the complement of the CRC it continues; it
  // enters the message as its first four bytes.
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += kFoldedBlock;
  length -= kFoldedBlock;
  for (; length >= kFoldedBlock; p += kFoldedBlock, length -= kFoldedBlock) {
    x0 = Fold(x0, by512, Load(p));
    x1 = Fold(x1, by512, Load(p + 16));
    x2 = Fold(x2, by512, Load(p + 32));
    x3 = Fold(x3, by512, Load(p + 48));
  }
  x0 = Fold(x0, by128, x1);
  x0 = Fold(x0, by128, x2);
  x0 = Fold(x0, by128, x3);
  for (; length >= kFoldedLane; p += kFoldedLane, length -= kFoldedLane) x0 = Fold(x0, by128, Load(p));
  alignas(16) uint8_t lane[kFoldedLane];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x0);
  // The lane as a message read from a register of zero, which zlib starts
  // from when continuing all ones.
  return ZlibCrc32(ZlibCrc32(0xffffffffu, lane, kFoldedLane), p, length);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__)
  if (length >= kFoldedBlock && CanFold()) return FoldedCrc32(crc, data, length);
#endif
  return ZlibCrc32(crc, data, length);
}

}  // namespace quarn::detail
