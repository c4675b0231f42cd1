// CRC-32 by carry-less folding (os/crc32_paths.h): the message is folded
// into one 16-byte lane of the same CRC, and the lane reduced mod P.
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
constexpr size_t kNarrowBlock = 4 * kLane;
constexpr size_t kWideRegister = 4 * kLane;  // four lanes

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

// The lane followed by the last r (1 to 15) bytes of the message, which end
// at end, as one lane: the first r bytes of the lane carried forward 128
// bits into the block of its other 16 - r bytes and the r. The message is
// at least 16 bytes long, so the 16 bytes before end can be read.
QUARN_NARROW_FOLD __m128i FoldLastBytes(__m128i lane, const uint8_t* end, size_t r) {
  // Read at r: moves bytes 0 .. r-1 to 16-r .. 15, zeros before them. Read
  // at 16 + r: moves bytes r .. 15 to 0 .. 15-r, zeros after them. The high
  // bit of a byte is a zero, or the lane's byte in a blend.
  static constexpr uint8_t kShuffles[48] = {
      0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
      0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,    6,    7,
      8,    9,    10,   11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80,
      0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  const __m128i first = Load(kShuffles + r);
  const __m128i carried = _mm_shuffle_epi8(lane, first);
  const __m128i block =
      _mm_blendv_epi8(Load(end - kLane), _mm_shuffle_epi8(lane, Load(kShuffles + kLane + r)), first);
  return Fold(carried, LaneConstants(kFoldBy128), block);
}

// zlib's CRC of the lane read as a message from a register of zero (where
// zlib starts when continuing all ones): the complement of lane * x^32 mod
// P. Reflected, a value's highest power is its bit 0.
QUARN_NARROW_FOLD uint32_t CrcOfLane(__m128i lane) {
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i reduce = _mm_set_epi64x(static_cast<long long>(kX64ModP),
                                        static_cast<long long>(kFoldBy128.high));
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kReflectedP), static_cast<long long>(kBarrettMu));
  // lane * x^32, its first eight bytes times x^96 mod P: 96 bits.
  __m128i w = _mm_xor_si128(_mm_clmulepi64_si128(lane, reduce, 0x00), _mm_srli_si128(lane, 8));
  // Its first 32 bits times x^64 mod P: 64 bits.
  w = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(w, low32), reduce, 0x10),
                    _mm_srli_si128(w, 4));
  // Barrett: the quotient by P from the first 32 bits times floor(x^64 / P),
  // and the remainder, w - quotient * P, in bits 32 to 63.
  const __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(w, low32), barrett, 0x00);
  const __m128i remainder =
      _mm_xor_si128(w, _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x10));
  return ~static_cast<uint32_t>(_mm_extract_epi32(remainder, 1));
}

// The lane with the rest of the message, which ends at p + length, folded
// in: its whole 16-byte blocks, then its last bytes.
QUARN_NARROW_FOLD uint32_t FinishFromLane(__m128i lane, const uint8_t* p, size_t length) {
  const __m128i by128 = LaneConstants(kFoldBy128);
  for (; length >= kLane; p += kLane, length -= kLane) lane = Fold(lane, by128, Load(p));
  if (length > 0) lane = FoldLastBytes(lane, p + length, length);
  return CrcOfLane(lane);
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
  __m128i x0 = _mm_xor_si128(Load(p), StartRegister(crc));
  if (length < kNarrowBlock) return FinishFromLane(x0, p + kLane, length - kLane);
  const __m128i by512 = LaneConstants(kFoldBy512);
  const __m128i by128 = LaneConstants(kFoldBy128);
  __m128i x1 = Load(p + kLane), x2 = Load(p + 2 * kLane), x3 = Load(p + 3 * kLane);
  p += kNarrowBlock;
  length -= kNarrowBlock;
  for (; length >= kNarrowBlock; p += kNarrowBlock, length -= kNarrowBlock) {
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
  __m512i x1 = LoadWide(p + kWideRegister), x2 = LoadWide(p + 2 * kWideRegister);
  __m512i x3 = LoadWide(p + 3 * kWideRegister);
  p += kWideFoldMinimum;
  length -= kWideFoldMinimum;
  for (; length >= kWideFoldMinimum; p += kWideFoldMinimum, length -= kWideFoldMinimum) {
    x0 = FoldWide(x0, by2048, LoadWide(p));
    x1 = FoldWide(x1, by2048, LoadWide(p + kWideRegister));
    x2 = FoldWide(x2, by2048, LoadWide(p + 2 * kWideRegister));
    x3 = FoldWide(x3, by2048, LoadWide(p + 3 * kWideRegister));
  }
  x0 = FoldWide(x0, by512, x1);
  x0 = FoldWide(x0, by512, x2);
  x0 = FoldWide(x0, by512, x3);
  for (; length >= kWideRegister; p += kWideRegister, length -= kWideRegister)
    x0 = FoldWide(x0, by512, LoadWide(p));
  return FinishFromLane(FoldIntoLastLane(x0), p, length);
}

}  // namespace quarn::detail

#endif
