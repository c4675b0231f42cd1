// Page-size rules for a new database.
#include <gtest/gtest.h>

#include "quarn/quarn.h"

namespace {

struct PageSizeCase {
  const char* what;
  int32_t recordLength;
  int16_t fields;
  int16_t indexes;
  int32_t keyLength;
  int32_t best;
  int32_t smallest;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const PageSizeCase& c, std::ostream* out) { *out << c.what; }

class PageSizeRules : public ::testing::TestWithParam<PageSizeCase> {};

TEST_P(PageSizeRules, GiveTheBestAndSmallestSize) {
  const PageSizeCase& c = GetParam();
  int32_t best = -1, smallest = -1;
  QnComputePageSize(c.recordLength, c.fields, c.indexes, c.keyLength, best, smallest);
  EXPECT_EQ(best, c.best) << c.what;
  EXPECT_EQ(smallest, c.smallest) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageSizeRules,
    ::testing::Values(
        PageSizeCase{"small record", 100, 2, 1, 10, 13824, 512},
        PageSizeCase{"card database", 692, 9, 4, 64, 18432, 1536},
        PageSizeCase{"seven fields need 1024", 8, 7, 0, 0, 1536, 1024},
        PageSizeCase{"record too long for any page", 65600, 1, 0, 0, 0, 0},
        PageSizeCase{"key too long for four keys a node", 10, 1, 1, 20000, 0, 0},
        PageSizeCase{"index page overflows", 10, 1, 456, 4, 0, 0},
        PageSizeCase{"slot rounds past the last size", 65100, 1, 0, 0, 0, 0},
        // 1510 + 16 fits 1536 but leaves no room for a slot after the page
        // head; the next size up holds one.
        PageSizeCase{"a data page holds at least one slot", 1510, 1, 0, 0, 3072, 2048}));

TEST(PageSizeRules, LongKeysGetFewerKeysPerNode) {
  int32_t best = 0, smallest = 0;
  // 20 keys of 4000 bytes do not fit; 16 keys (64176 - 4 * 4008) do.
  QnComputePageSize(10, 1, 1, 4000, best, smallest);
  EXPECT_EQ(smallest, 64512);
  EXPECT_GE(best, smallest);
}

}  // namespace
