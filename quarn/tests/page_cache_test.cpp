// When the pager may serve a page from memory instead of the file: pages
// read under the header-page lock until it is let go, an index's pages
// while its entry still has the values they were kept under, and data
// pages only to reads without locks under the journal mark they were
// confirmed under.
#include <gtest/gtest.h>

#include <vector>

#include "format/bytes.h"
#include "format/layout.h"
#include "pager/page_cache.h"

namespace {

using namespace quarn::detail;


constexpr int32_t kPageSize = 512;

std::vector<uint8_t> Page(int16_t kind, uint8_t fill) {
  std::vector<uint8_t> p(kPageSize, fill);
  bytes::PutWord(p.data(), layout::page::kKind, kind);
  return p;
}

class PageCacheTest : public ::testing::Test {
 protected:
  void Read(int32_t page, const std::vector<uint8_t>& image) { cache.Took(page, image.data(), kPageSize); }
  // The byte at offset 100 of a page as served, -1 when it must be read.
  int Served(int32_t page) {
    uint8_t b = 0;
    return cache.Serve(page, 100, &b, 1) ? b : -1;
  }
  PageStore store;
  FileCache cache{store};
  const IndexIdentity x{layout::MakeAddress(3, 10), 7};
  const IndexMark mark{20, 5, 20, 21};
};

TEST_F(PageCacheTest, PagesReadUnderTheHeaderLockServeUntilItIsLetGo) {
  cache.BeginTransaction(0);
  Read(0, Page(layout::kind::kHeader, 1));
  Read(3, Page(layout::kind::kIndexDef, 2));
  Read(9, Page(layout::kind::kData, 3));
  EXPECT_EQ(Served(0), 1);
  EXPECT_EQ(Served(3), 2);
  EXPECT_EQ(Served(9), 3) << "record lock counts too are written under the header-page lock";
  cache.EndTransaction(true, 0);
  EXPECT_EQ(Served(0), -1);
  EXPECT_EQ(Served(3), -1);
  EXPECT_EQ(Served(9), -1);
  cache.BeginTransaction(0);
  EXPECT_EQ(Served(0), -1) << "the next transaction reads the header again";
  cache.EndTransaction(true, 0);
  EXPECT_EQ(store.Pages(), 0u) << "what the transaction kept is let go with it";
  Read(0, Page(layout::kind::kHeader, 1));
  EXPECT_EQ(store.Pages(), 0u) << "nothing is kept without a lock that vouches for it";
}

TEST_F(PageCacheTest, AnIndexsPagesServeWhileItsEntryIsUnchanged) {
  cache.EnterIndex(x, mark);
  Read(20, Page(layout::kind::kLeaf, 4));
  Read(21, Page(layout::kind::kIndexHeap, 5));
  EXPECT_EQ(Served(20), 4);
  cache.LeaveIndex();
  EXPECT_EQ(Served(20), -1) << "not without the index's lock";

  struct Case {
    const char* what;
    IndexIdentity index;
    IndexMark mark;
    bool served;
  };
  const Case cases[] = {
      {"the same entry", x, mark, true},
      {"another counter", x, {20, 6, 20, 21}, false},
      {"another root", x, {22, 5, 20, 21}, false},
      {"another chain head", x, {20, 5, 23, 21}, false},
      {"another chain tail", x, {20, 5, 20, 23}, false},
      {"a new index in the same place", {x.definitionAddress, 8}, mark, false},
      {"an index elsewhere", {layout::MakeAddress(3, 90), 7}, mark, false},
  };
  for (const Case& c : cases) {
    cache.EnterIndex(x, mark);
    Read(20, Page(layout::kind::kLeaf, 4));
    cache.LeaveIndex();
    cache.EnterIndex(c.index, c.mark);
    EXPECT_EQ(Served(20), c.served ? 4 : -1) << c.what;
    cache.LeaveIndex();
  }
  // Once the entry was seen changed, pages kept before never serve again,
  // even when the entry shows the old values once more.
  cache.EnterIndex(x, mark);
  EXPECT_EQ(Served(21), -1);
  cache.LeaveIndex();
}

TEST_F(PageCacheTest, OwnWritesKeepImagesCurrent) {
  cache.BeginTransaction(0);
  cache.EnterIndex(x, mark);
  Read(20, Page(layout::kind::kLeaf, 4));
  const uint8_t changed = 9;
  cache.Wrote(20, 100, &changed, 1, kPageSize);
  const std::vector<uint8_t> fresh = Page(layout::kind::kNode, 6);
  cache.Wrote(30, 0, fresh.data(), kPageSize, kPageSize);
  const std::vector<uint8_t> freed = Page(layout::kind::kFree, 0);
  cache.Wrote(21, 0, freed.data(), kPageSize, kPageSize);
  const IndexMark after{30, 6, 30, 21};
  cache.NoteOwnChange(after);
  cache.LeaveIndex();
  cache.EndTransaction(true, 0);

  cache.EnterIndex(x, after);
  EXPECT_EQ(Served(20), 9);
  EXPECT_EQ(Served(30), 6) << "a page written whole is kept";
  EXPECT_EQ(Served(21), -1) << "a freed page left the index";
  cache.LeaveIndex();

  // A write into an image that is no longer trusted drops it: patched, it
  // would look current with old bytes around the new ones.
  cache.EnterIndex(x, mark);
  cache.Wrote(20, 100, &changed, 1, kPageSize);
  cache.LeaveIndex();
  cache.EnterIndex(x, after);
  EXPECT_EQ(Served(20), -1);
  cache.LeaveIndex();
}

TEST_F(PageCacheTest, AChangeThatFailedAfterItWroteForgetsTheFile) {
  cache.EnterIndex(x, mark);
  Read(20, Page(layout::kind::kLeaf, 4));
  cache.LeaveIndex();
  cache.BeginTransaction(0);
  Read(0, Page(layout::kind::kHeader, 1));
  cache.EndTransaction(false, 0);
  EXPECT_EQ(store.Pages(), 1u) << "a failure that wrote nothing changed nothing";

  cache.BeginTransaction(0);
  const uint8_t changed = 9;
  cache.Wrote(0, 100, &changed, 1, kPageSize);
  cache.EndTransaction(false, 0);
  EXPECT_EQ(store.Pages(), 0u);
  cache.EnterIndex(x, mark);
  EXPECT_EQ(Served(20), -1);
  cache.LeaveIndex();
}

// A read without locks keeps the page it took only once the journal
// confirmed it, serves it only to reads under the same mark, and forgets it
// when this program writes the page; other reads are never served from it.
TEST_F(PageCacheTest, DataPagesServeReadsWithoutLocksUnderTheMarkTheyWereConfirmedUnder) {
  cache.UsePageSize(kPageSize);
  const auto readUnder = [&](uint64_t journalMark, int32_t page, uint8_t fill, bool confirmed) {
    cache.BeginMarkRead(journalMark);
    const int served = Served(page);
    if (served < 0) Read(page, Page(layout::kind::kData, fill));
    if (confirmed) cache.ConfirmMarkRead();
    cache.EndMarkRead();
    return served;
  };
  EXPECT_EQ(readUnder(41, 9, 3, false), -1);
  EXPECT_EQ(readUnder(41, 9, 4, true), -1) << "an unconfirmed read keeps nothing";
  EXPECT_EQ(readUnder(41, 9, 5, true), 4);
  EXPECT_EQ(Served(9), -1) << "only reads under the mark are served";
  cache.BeginTransaction(41);
  EXPECT_EQ(Served(9), -1) << "nor is a transaction: lock counts move no mark";
  cache.EndTransaction(true, 41);
  EXPECT_EQ(readUnder(42, 9, 6, true), -1) << "another mark";
  EXPECT_EQ(readUnder(41, 9, 7, true), -1) << "the old mark's pages went";
  EXPECT_EQ(readUnder(41, 9, 8, true), 7);
  const uint8_t b = 1;
  cache.Wrote(9, 100, &b, 1, kPageSize);
  EXPECT_EQ(readUnder(41, 9, 8, true), -1) << "a write of this program forgets the page";
  for (int32_t page = 10; page < 10 + static_cast<int32_t>(MarkPages::kPages); ++page)
    readUnder(41, page, 9, true);
  EXPECT_EQ(readUnder(41, 9, 8, true), -1) << "the oldest page makes room";
  EXPECT_EQ(store.Pages(), 0u) << "none of them is in the store";
}

}  // namespace
