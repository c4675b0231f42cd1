// CRC-32 by carry-less folding (os/crc32_paths.h): the message is folded
// into one 16-byte lane of the same CRC, which zlib continues through the
// bytes left over.
#include "os/crc32_paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Each path is compiled for the instructions it uses and called only where
// the processor has them, so the library builds and runs on any x86-64.
#define QUARN_NARROW_FOLD __attribute__((target("pclmul,sse4.1")))
#define QUARN_WIDE_FOLD __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))

namespace quarn::detail {
namespace {

constexpr size_t kLane = 16;
constexpr size_t kWideLane = 4 * kLane;

QUARN_NARROW_FOLD __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QUARN_NARROW_FOLD __m128i LaneConstants(FoldConstants k) {
  return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// zlib's register starts as the complement of the CRC it continues; it
// enters the message as its first four bytes, and folding goes on from a
// register of zero.
QUARN_NARROW_FOLD __m128i StartRegister(uint32_t crc) {
  return _mm_cvtsi32_si128(static_cast<int>(~crc));
}

// The lane carried forward by the distance of the constants, and the next
// block of the message added.
QUARN_NARROW_FOLD __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The lane with the whole 16-byte blocks of the rest folded in, as a message
// read from a register of zero (where zlib starts when continuing all ones),
// then the last bytes.
QUARN_NARROW_FOLD uint32_t FinishFromLane(__m128i lane, const uint8_t* p, size_t length) {
  const __m128i by128 = LaneConstants(kFoldBy128);
  for (; length >= kLane; p += kLane, length -= kLane) lane = Fold(lane, by128, Load(p));
  alignas(16) uint8_t bytes[kLane];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lane);
  return ZlibCrc32(ZlibCrc32(0xffffffffu, bytes, kLane), p, length);
}

QUARN_WIDE_FOLD __m512i LoadWide(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Lane i of the register carried forward by the distance of constants i.
QUARN_WIDE_FOLD __m512i WideConstants(FoldConstants lane0, FoldConstants lane1,
                                      FoldConstants lane2, FoldConstants lane3) {
  const auto word = [](uint64_t w) { return static_cast<long long>(w); };
  return _mm512_set_epi64(word(lane3.high), word(lane3.low), word(lane2.high), word(lane2.low),
                          word(lane1.high), word(lane1.low), word(lane0.high), word(lane0.low));
}

QUARN_WIDE_FOLD __m512i WideConstants(FoldConstants all) {
  return WideConstants(all, all, all, all);
}

// Each of the four lanes carried forward by the distance of its constants,
// and the next blocks of the message added.
QUARN_WIDE_FOLD __m512i FoldWide(__m512i lanes, __m512i constants, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(lanes, constants, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(lanes, constants, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

template <int kIndex>
QUARN_WIDE_FOLD __m128i LaneOf(__m512i lanes) {
  return _mm512_maskz_extracti32x4_epi32(0xf, lanes, kIndex);
}

// The four lanes of a register folded into its last: the first carried
// forward 384 bits, the second 256, the third 128, all at once.
QUARN_WIDE_FOLD __m128i FoldIntoLastLane(__m512i lanes) {
  const __m512i carried = FoldWide(
      lanes, WideConstants(kFoldBy384, kFoldBy256, kFoldBy128, FoldConstants{}),
      _mm512_setzero_si512());
  return _mm_xor_si128(_mm_xor_si128(LaneOf<0>(carried), LaneOf<1>(carried)),
                       _mm_xor_si128(LaneOf<2>(carried), LaneOf<3>(lanes)));
}

}  // namespace

bool CanFoldNarrow() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

// The compiler's processor check reports AVX-512 only where the operating
// system also saves the 512-bit registers across context switches.
bool CanFoldWide() {
  static const bool can = CanFoldNarrow() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return can;
}

QUARN_NARROW_FOLD uint32_t NarrowFoldCrc32(uint32_t crc, const uint8_t* p, size_t length) {
  const __m128i by512 = LaneConstants(kFoldBy512);
  const __m128i by128 = LaneConstants(kFoldBy128);
  __m128i x0 = _mm_xor_si128(Load(p), StartRegister(crc));
  __m128i x1 = Load(p + kLane), x2 = Load(p + 2 * kLane), x3 = Load(p + 3 * kLane);
  p += kNarrowFoldMinimum;
  length -= kNarrowFoldMinimum;
  for (; length >= kNarrowFoldMinimum; p += kNarrowFoldMinimum, length -= kNarrowFoldMinimum) {
    x0 = Fold(x0, by512, Load(p));
    x1 = Fold(x1, by512, Load(p + kLane));
    x2 = Fold(x2, by512, Load(p + 2 * kLane));
    x3 = Fold(x3, by512, Load(p + 3 * kLane));
  }
  x0 = Fold(x0, by128, x1);
  x0 = Fold(x0, by128, x2);
  x0 = Fold(x0, by128, x3);
  return FinishFromLane(x0, p, length);
}

QUARN_WIDE_FOLD uint32_t WideFoldCrc32(uint32_t crc, const uint8_t* p, size_t length) {
  const __m512i by2048 = WideConstants(kFoldBy2048);
  const __m512i by512 = WideConstants(kFoldBy512);
  __m512i x0 = _mm512_xor_si512(LoadWide(p), _mm512_zextsi128_si512(StartRegister(crc)));
  __m512i x1 = LoadWide(p + kWideLane), x2 = LoadWide(p + 2 * kWideLane);
  __m512i x3 = LoadWide(p + 3 * kWideLane);
  p += kWideFoldMinimum;
  length -= kWideFoldMinimum;
  for (; length >= kWideFoldMinimum; p += kWideFoldMinimum, length -= kWideFoldMinimum) {
    x0 = FoldWide(x0, by2048, LoadWide(p));
    x1 = FoldWide(x1, by2048, LoadWide(p + kWideLane));
    x2 = FoldWide(x2, by2048, LoadWide(p + 2 * kWideLane));
    x3 = FoldWide(x3, by2048, LoadWide(p + 3 * kWideLane));
  }
  x0 = FoldWide(x0, by512, x1);
  x0 = FoldWide(x0, by512, x2);
  x0 = FoldWide(x0, by512, x3);
  for (; length >= kWideLane; p += kWideLane, length -= kWideLane)
    x0 = FoldWide(x0, by512, LoadWide(p));
  return FinishFromLane(FoldIntoLastLane(x0), p, length);
}

}  // namespace quarn::detail

#endif
