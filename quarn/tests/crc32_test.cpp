// The CRC-32 of records and journal records: every way of computing it
// gives the value zlib gives, for every length around the block sizes of
// the folds, long inputs, every alignment and the CRCs a computation
// continues from; and the folding constants are the polynomials they
// stand for.
#include "os/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "os/crc32_paths.h"

namespace quarn::detail {
namespace {

struct CrcPath {
  const char* name;
  size_t minimum;  // the shortest input the path takes
  bool (*available)();
  uint32_t (*crc)(uint32_t, const uint8_t*, size_t);
};

void PrintTo(const CrcPath& path, std::ostream* out) { *out << path.name; }

bool Always() { return true; }

const CrcPath kPaths[] = {
    {"Chosen", 0, Always, Crc32},
    {"Zlib", 0, Always, ZlibCrc32},
#if defined(__x86_64__)
    {"NarrowFold", kNarrowFoldMinimum, CanFoldNarrow, NarrowFoldCrc32},
    {"WideFold", kWideFoldMinimum, CanFoldWide, WideFoldCrc32},
#endif
};

std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 1100; ++length) lengths.push_back(length);
  for (const size_t length : {2047, 4096, 4104, 8191, 16512, 65537, 1048583})
    lengths.push_back(length);
  return lengths;
}

class Crc32Path : public testing::TestWithParam<CrcPath> {};

TEST_P(Crc32Path, GivesZlibsValueForEveryLengthAlignmentAndStart) {
  const CrcPath& path = GetParam();
  if (!path.available()) GTEST_SKIP() << "the processor lacks the instructions of " << path.name;
  std::mt19937 random(7);
  for (const size_t length : Lengths()) {
    if (length < path.minimum) continue;
    for (const size_t offset : {0, 1, 3, 8, 15, 33, 63}) {
      // Exactly as long as the input, so that a read past its end is caught
      // under AddressSanitizer; an empty input still points at a byte, as
      // zlib takes a null pointer for a question about its starting value.
      std::vector<uint8_t> bytes(offset + std::max<size_t>(length, 1));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      const uint8_t* data = bytes.data() + offset;
      for (const uint32_t start : {0u, 0xffffffffu, 0x1234abcdu}) {
        const auto expected = static_cast<uint32_t>(crc32(start, data, static_cast<uInt>(length)));
        ASSERT_EQ(path.crc(start, data, length), expected)
            << "length " << length << " offset " << offset << " start " << start;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Path, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<CrcPath>& info) {
                           return std::string(info.param.name);
                         });

TEST(Crc32, ContinuesFromTheCrcOfTheFirstPart) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(5000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const uint32_t whole = Crc32(0, bytes.data(), bytes.size());
  for (const size_t first : {1, 12, 64, 255, 256, 1234, 4999})
    EXPECT_EQ(Crc32(Crc32(0, bytes.data(), first), bytes.data() + first, bytes.size() - first),
              whole)
        << "first part " << first;
}

#if defined(__x86_64__)

constexpr uint64_t kP = 0x104c11db7;  // bit i is the coefficient of x^i

// x^n mod P, one power at a time.
uint64_t PowerOfXModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= kP;
  }
  return r;
}

// floor(x^64 / P) by long division.
uint64_t QuotientOfX64ByP() {
  unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
  uint64_t quotient = 0;
  for (int i = 64; i >= 32; --i)
    if ((rest >> i) & 1) {
      rest ^= static_cast<unsigned __int128>(kP) << (i - 32);
      quotient |= uint64_t{1} << (i - 32);
    }
  return quotient;
}

// The coefficients of a polynomial of degree 32 at most in the order the
// carry-less products read them: x^32 in bit 0, x^0 in bit 32.
uint64_t Reflected33(uint64_t polynomial) {
  uint64_t out = 0;
  for (int i = 0; i <= 32; ++i)
    if (polynomial & (uint64_t{1} << i)) out |= uint64_t{1} << (32 - i);
  return out;
}

TEST(Crc32, FoldingConstantsAreThePolynomialsTheyStandFor) {
  for (const FoldConstants& fold : {kFoldBy128, kFoldBy256, kFoldBy384, kFoldBy512, kFoldBy2048}) {
    EXPECT_EQ(fold.low, Reflected33(PowerOfXModP(fold.distance + 32))) << fold.distance;
    EXPECT_EQ(fold.high, Reflected33(PowerOfXModP(fold.distance - 32))) << fold.distance;
  }
  EXPECT_EQ(kX64ModP, Reflected33(PowerOfXModP(64)));
  EXPECT_EQ(kBarrettMu, Reflected33(QuotientOfX64ByP()));
  EXPECT_EQ(kReflectedP, Reflected33(kP));
}

#endif

}  // namespace
}  // namespace quarn::detail
