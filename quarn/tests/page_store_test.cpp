// The program's store of kept page images: bounded in bytes, least
// recently used first out, one image per page of a file.
#include <gtest/gtest.h>

#include <vector>

#include "pager/page_store.h"

namespace {

using quarn::detail::PageStore;
using quarn::detail::PageTag;

std::vector<uint8_t> Image(uint8_t fill, size_t size = 512) { return std::vector<uint8_t>(size, fill); }

class PageStoreTest : public ::testing::Test {
 protected:
  void Keep(int32_t page, uint8_t fill, PageTag tag = {1, 1}) {
    const std::vector<uint8_t> bytes = Image(fill);
    store.Keep(file, page, tag, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // The fill byte of a kept page, or -1 when it is not kept.
  int Fill(int32_t page) {
    PageTag tag;
    const std::vector<uint8_t>* bytes = store.Find(file, page, tag);
    return bytes == nullptr ? -1 : (*bytes)[0];
  }
  PageStore store;
  uint32_t file = store.NewFileId();
};

TEST_F(PageStoreTest, TheLeastRecentlyUsedGoWhenTheLimitIsReached) {
  store.SetLimit(3 * 512);
  Keep(1, 1);
  Keep(2, 2);
  Keep(3, 3);
  EXPECT_EQ(Fill(1), 1) << "page 1 is now the most recently used";
  Keep(4, 4);
  EXPECT_EQ(Fill(2), -1) << "page 2 was used least recently";
  EXPECT_EQ(Fill(1), 1);
  EXPECT_EQ(Fill(3), 3);
  EXPECT_EQ(Fill(4), 4);
  EXPECT_EQ(store.Bytes(), 3 * 512);
  store.SetLimit(512);
  EXPECT_EQ(store.Pages(), 1u);
  EXPECT_EQ(Fill(4), 4) << "the most recently used stays";
  store.SetLimit(0);
  Keep(5, 5);
  EXPECT_EQ(store.Pages(), 0u) << "a limit of 0 keeps nothing";
}

TEST_F(PageStoreTest, APageIsKeptOnceAndChangedInPlace) {
  Keep(7, 1, {1, 1});
  Keep(7, 2, {2, 5});
  EXPECT_EQ(store.Pages(), 1u);
  PageTag tag;
  const std::vector<uint8_t>* bytes = store.Find(file, 7, tag);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ((*bytes)[0], 2);
  EXPECT_EQ(tag, (PageTag{2, 5}));
  const uint8_t patch[2] = {9, 9};
  EXPECT_TRUE(store.Patch(file, 7, 510, patch, 2, {3, 1}));
  EXPECT_FALSE(store.Patch(file, 7, 511, patch, 2, {3, 1})) << "past the end of the image";
  EXPECT_FALSE(store.Patch(file, 8, 0, patch, 2, {3, 1})) << "a page not kept";
  bytes = store.Find(file, 7, tag);
  EXPECT_EQ((*bytes)[509], 2);
  EXPECT_EQ((*bytes)[510], 9);
  EXPECT_EQ(tag, (PageTag{3, 1}));
}

TEST_F(PageStoreTest, FilesKeepTheirOwnPagesAndCloseAlone) {
  const uint32_t other = store.NewFileId();
  EXPECT_NE(other, file);
  Keep(1, 1);
  const std::vector<uint8_t> bytes = Image(8);
  store.Keep(other, 1, {1, 1}, bytes.data(), 512);
  EXPECT_EQ(Fill(1), 1);
  store.ForgetFile(file);
  EXPECT_EQ(Fill(1), -1);
  PageTag tag;
  ASSERT_NE(store.Find(other, 1, tag), nullptr);
  EXPECT_EQ(store.Bytes(), 512);
  store.Forget(other, 1);
  EXPECT_EQ(store.Bytes(), 0);
}

// Images let go lend their memory to the pages kept after them, of
// whatever size: what a page serves is always the bytes it was kept with,
// and the bound counts the images kept, never the memory held for reuse.
TEST_F(PageStoreTest, AnImageLetGoLendsItsMemoryToTheNextPage) {
  store.SetLimit(2 * 512);
  for (int32_t page = 1; page <= 40; ++page) {
    Keep(page, static_cast<uint8_t>(page));
    if (page % 3 == 0) store.Forget(file, page);
  }
  EXPECT_EQ(store.Bytes(), 2 * 512);
  EXPECT_EQ(Fill(40), 40);
  EXPECT_EQ(Fill(38), 38);
  EXPECT_EQ(Fill(37), -1);
  const std::vector<uint8_t> big = Image(77, 1024);
  store.Keep(file, 41, {1, 1}, big.data(), 1024);
  PageTag tag;
  const std::vector<uint8_t>* bytes = store.Find(file, 41, tag);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, big) << "an image of another size is never cut from a smaller one";
  EXPECT_EQ(store.Bytes(), 1024);
  Keep(42, 42);
  EXPECT_EQ(Fill(42), 42);
  EXPECT_EQ(Fill(41), -1);
}

}  // namespace
