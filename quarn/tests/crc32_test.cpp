// The CRC-32 of records and journal records: the values zlib gives, for
// every length around the folded block sizes, every alignment and the CRCs
// a computation continues from.
#include "os/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace quarn::detail {
namespace {

TEST(Crc32, GivesZlibsValueForEveryLengthAlignmentAndStart) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(9000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 692, 1024, 4095, 4096, 8192};
  for (const size_t length : lengths)
    for (size_t offset = 0; offset < 16; ++offset)
      for (const uint32_t start : {0u, 0xffffffffu, 0x1234abcdu}) {
        const uint8_t* data = bytes.data() + offset;
        const auto expected =
            static_cast<uint32_t>(crc32(start, data, static_cast<uInt>(length)));
        ASSERT_EQ(Crc32(start, data, length), expected)
            << "length " << length << " offset " << offset << " start " << start;
      }
  // Continuing from the CRC of a first part gives the CRC of the whole.
  const uint32_t whole = Crc32(0, bytes.data(), 5000);
  EXPECT_EQ(Crc32(Crc32(0, bytes.data(), 1234), bytes.data() + 1234, 5000 - 1234), whole);
}

}  // namespace
}  // namespace quarn::detail
