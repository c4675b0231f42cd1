// Memory blocks: numbering, paragraph accounting and the failure codes.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/quarn.h"

namespace {

// Checks the block allocator through its block numbers: a successful allocation gives a nonzero
// number, a failed one gives 0 and leaves its code in QnLastError. The size is passed by reference
// and may be changed by the call, so the tests set it again before reuse. TearDown frees all
// blocks, because one test fills the table and the others need room in it.
class MemoryBlocks : public ::testing::Test {
 protected:
  void TearDown() override { QnMemFreeAll(); }
};

TEST_F(MemoryBlocks, SizeIsCountedInParagraphs) {
  int32_t size = 1000;
  const int16_t block = QnMemAlloc(size, QnMemConventional);
  ASSERT_GE(block, 1);
  // 1000 bytes round up to 63 paragraphs of 16, which is 1008.
  EXPECT_EQ(QnMemSize(block), 1008);
  uint8_t* p = QnMemMap(block);
  ASSERT_NE(p, nullptr);
  p[1007] = 1;  // the whole counted size is usable
  EXPECT_EQ(QnMemMap(block), p);  // mapping again keeps the address
  EXPECT_EQ(QnMemFree(block), 0);
  // A freed number is refused or answered with 0 or null from here on.
  EXPECT_EQ(QnMemFree(block), QnErrInvalid);
  EXPECT_EQ(QnMemSize(block), 0);
  EXPECT_EQ(QnMemMap(block), nullptr);
}

TEST_F(MemoryBlocks, SizeZeroAndAFullTableFail) {
  int32_t size = 0;
  EXPECT_EQ(QnMemAlloc(size, QnMemConventional), 0);
  EXPECT_EQ(QnLastError(), QnErrInvalid);
  // One paragraph each, so that the table of 100 entries runs out, not the memory.
  for (int i = 0; i < 100; ++i) {
    int32_t s = 16;
    ASSERT_NE(QnMemAlloc(s, QnMemConventional), 0) << i;
  }
  size = 16;
  EXPECT_EQ(QnMemAlloc(size, QnMemConventional), 0);
  EXPECT_EQ(QnLastError(), QnErrTableFull);
}

TEST_F(MemoryBlocks, ExpandedOnlyFailsAndEitherFallsThrough) {
  int32_t size = 20000;
  EXPECT_EQ(QnMemAlloc(size, QnMemExpanded), 0);
  EXPECT_GT(QnLastError(), QnEmsBase);
  EXPECT_EQ(size, 0);
  size = 20000;
  const int16_t block = QnMemAlloc(size, QnMemEither);
  ASSERT_NE(block, 0);
  EXPECT_EQ(QnMemSize(block), 20000);
}

TEST_F(MemoryBlocks, BlocksOverTheLimitAreRefused) {
  int32_t size = 65536;
  EXPECT_EQ(QnMemAlloc(size, QnMemConventional), 0);
  // The refusal writes the largest allowed size back.
  EXPECT_EQ(size, 65535);
  size = 65535;
  EXPECT_NE(QnMemAlloc(size, QnMemConventional), 0);
}

TEST_F(MemoryBlocks, EnsureBlockGrowsOnlyWhenNeeded) {
  int16_t block = 0;
  ASSERT_EQ(QnEnsureBlock(block, 512, QnMemConventional), 0);
  ASSERT_NE(block, 0);
  const int16_t first = block;
  // 500 bytes fit in the existing block, so its number stays.
  ASSERT_EQ(QnEnsureBlock(block, 500, QnMemConventional), 0);
  EXPECT_EQ(block, first);
  ASSERT_EQ(QnEnsureBlock(block, 1536, QnMemConventional), 0);
  EXPECT_GE(QnMemSize(block), 1536);
  // A failed enlargement leaves no block behind.
  EXPECT_NE(QnEnsureBlock(block, 70000, QnMemConventional), 0);
  EXPECT_EQ(block, 0);
}

}  // namespace
