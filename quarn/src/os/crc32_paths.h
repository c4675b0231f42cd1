// The ways Crc32 (os/crc32.h) computes a CRC, each giving zlib's value for
// every input: through zlib, and on x86-64 by carry-less folding with
// 128-bit or 512-bit registers. Crc32 takes the widest the processor and
// the operating system support; each is declared here so that it can be
// checked against zlib on its own.
//
// Folding. zlib's CRC of a message M, started from a register of zero, is
// M(x) * x^32 mod P, where P is the CRC-32 polynomial of degree 32 and the
// message is read bit-reflected: bit 0 of the first byte is the highest
// power. So any part of the message may be replaced by another of the same
// length and position that is congruent to it mod P. A 16-byte lane A that
// stands D bits before a block B is replaced by a lane congruent to
// A * x^D, of degree below 128, added (XOR) into B: the message gets 16
// bytes shorter at the front and keeps its CRC.
//
// With L the first eight bytes of A and H the last, A * x^D =
// L * x^(D+64) + H * x^D. A carry-less product of a reflected 64-bit L
// (x^63 .. x^0) with a constant c stored as the 33-bit reflection of a
// polynomial of degree below 32 (x^32 .. x^0), read as a reflected 128-bit
// lane (x^127 .. x^0), is L * c * x^32. Hence the two constants of a fold
// by D bits:
//   low  = x^(D+32) mod P, multiplied with L,
//   high = x^(D-32) mod P, multiplied with H,
// each stored as reflect32(x^n mod P) << 1. Every x^n mod P here comes from
// shifting x^0 left n times, adding P whenever the degree reaches 32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t length);

#if defined(__x86_64__)

struct FoldConstants {
  int distance;   // D, in bits
  uint64_t low;   // reflect32(x^(D+32) mod P) << 1
  uint64_t high;  // reflect32(x^(D-32) mod P) << 1
};

inline constexpr FoldConstants kFoldBy128{128, 0x1751997d0, 0x0ccaa009e};
inline constexpr FoldConstants kFoldBy256{256, 0x0f1da05aa, 0x15a546366};
inline constexpr FoldConstants kFoldBy384{384, 0x03db1ecdc, 0x174359406};
inline constexpr FoldConstants kFoldBy512{512, 0x154442bd4, 0x1c6e41596};
inline constexpr FoldConstants kFoldBy2048{2048, 0x11542778a, 0x1322d1430};

// The CRC of the last lane A is A * x^32 mod P. Its first eight bytes are
// folded 64 bits forward (times x^96 mod P, the high constant of a fold by
// 128) into the rest of A * x^32, leaving 96 bits; their first 32 times
// x^64 mod P into the rest, leaving 64; and those reduced mod P by Barrett's
// method: with mu = floor(x^64 / P), the quotient by P is the first 32 bits
// of (the first 32 bits) * mu, and the remainder is the 64 bits plus the
// quotient times P. mu and P have degree 32, stored as 33-bit reflections
// like the rest.
inline constexpr uint64_t kX64ModP = 0x163cd6124;
inline constexpr uint64_t kBarrettMu = 0x1f7011641;
inline constexpr uint64_t kReflectedP = 0x1db710641;

// Four 128-bit lanes carried forward together, 64 bytes a step; a shorter
// input in one lane.
inline constexpr size_t kNarrowFoldMinimum = 16;
bool CanFoldNarrow();
// length >= kNarrowFoldMinimum; CanFoldNarrow().
uint32_t NarrowFoldCrc32(uint32_t crc, const uint8_t* data, size_t length);

// Four 512-bit registers of four lanes each carried forward together: 256
// bytes a step.
inline constexpr size_t kWideFoldMinimum = 256;
bool CanFoldWide();
// length >= kWideFoldMinimum; CanFoldWide().
uint32_t WideFoldCrc32(uint32_t crc, const uint8_t* data, size_t length);

#endif

}  // namespace quarn::detail
