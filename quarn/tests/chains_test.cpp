// Page chains: the singly linked chains, the doubly linked data-page
// chain, refused kinds and pages, and walks over damaged links.
#include <gtest/gtest.h>

#include "pager/chains.h"
#include "child_process.h"
#include "engine_fixture.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

using namespace quarn::detail;

namespace {

// Puts pages on chains and takes them off with PageList, then checks the outcome by reading the
// file's own bytes by path and offset. SetUp makes a database with 512-byte pages and selects it,
// so that CurrentDb() in each test refers to it. A test takes pages from NewPage, passes 1 to
// PageList to insert or 0 to remove, and follows the stored links with Walk or Link. Damaged
// chains are made by writing over links in the file directly.
class Chains : public EngineTest {
 protected:
  void SetUp() override {
    handle = MakeRaw("c.dat", 512, 100);
    ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning
  // int32_t cannot do. A failed allocation is therefore reported and the test runs on.
  int32_t NewPage() {
    int32_t page = 0;
    EXPECT_EQ(AllocPage(CurrentDb(), page), 0);
    return page;
  }
  // The page number is widened before the multiplication so that the byte offset is computed in 64
  // bits: page 3, offset 4 gives 1540.
  int32_t Link(int32_t page, int32_t offset) { return FileLong(path, int64_t{page} * 512 + offset); }
  // The chain from a head field, following the link at offset.
  std::vector<int32_t> Walk(int32_t headOffset, int32_t linkOffset) {
    std::vector<int32_t> pages;
    // A link of 0 ends the chain; the cap of 100 pages keeps a cyclic chain from hanging the test.
    for (int32_t p = FileLong(path, headOffset); p != 0 && pages.size() < 100; p = Link(p, linkOffset))
      pages.push_back(p);
    return pages;
  }
  int16_t handle = 0;
  std::string path = dir.File("c.dat");
};

TEST_F(Chains, SinglyLinkedChainsInsertAtTheHeadAndUnlinkAnywhere) {
  struct Case {
    int16_t kind;
    int32_t head;
  };
  const Case cases[] = {{layout::kind::kFree, layout::hdr::kFirstFreePage},
                        {layout::kind::kRecordDef, layout::hdr::kFirstDefPage},
                        {layout::kind::kHeap, layout::hdr::kFirstHeapPage}};
  for (const Case& c : cases) {
    const int32_t a = NewPage(), b = NewPage(), d = NewPage();
    // Each insert becomes the new head, so the chain grows as a, then b a, then d b a.
    for (int32_t p : {a, b, d}) ASSERT_EQ(PageList(CurrentDb(), p, c.kind, 1, PageLockMode::kNone), 0);
    EXPECT_EQ(Walk(c.head, layout::page::kLink), (std::vector<int32_t>{d, b, a})) << c.kind;
    // The chain's page count is the long directly after its head field.
    EXPECT_EQ(FileLong(path, c.head + 4), 3);
    EXPECT_EQ(FileWord(path, int64_t{b} * 512), c.kind);
    // Removal from the middle: d's link has to be redirected from b to a.
    ASSERT_EQ(PageList(CurrentDb(), b, c.kind, 0, PageLockMode::kWaitUnlock), 0);
    EXPECT_EQ(Walk(c.head, layout::page::kLink), (std::vector<int32_t>{d, a}));
    // Removal of the head: here the head field itself has to move on to a.
    ASSERT_EQ(PageList(CurrentDb(), d, c.kind, 0, PageLockMode::kNone), 0);
    EXPECT_EQ(Walk(c.head, layout::page::kLink), (std::vector<int32_t>{a}));
    EXPECT_EQ(FileLong(path, c.head + 4), 1);
    // b is on no chain any more: the walk reaches the end.
    EXPECT_EQ(PageList(CurrentDb(), b, c.kind, 0, PageLockMode::kNone), QnErrNotInChain);
    // The refused removal must not lower the count.
    EXPECT_EQ(FileLong(path, c.head + 4), 1);
    ASSERT_EQ(PageList(CurrentDb(), a, c.kind, 0, PageLockMode::kNone), 0);
    EXPECT_EQ(FileLong(path, c.head), 0);
  }
}

TEST_F(Chains, TheDataPageChainIsDoublyLinked) {
  const int32_t a = NewPage();
  ASSERT_EQ(PageList(CurrentDb(), a, layout::kind::kData, 1, PageLockMode::kNone), 0);
  // Inserted into an empty chain: head and tail, no neighbours.
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstDataPage), a);
  EXPECT_EQ(FileLong(path, layout::hdr::kLastDataPage), a);
  EXPECT_EQ(Link(a, layout::datapage::kNext), 0);
  EXPECT_EQ(Link(a, layout::datapage::kPrev), 0);
  const int32_t b = NewPage(), c = NewPage();
  ASSERT_EQ(PageList(CurrentDb(), b, layout::kind::kData, 1, PageLockMode::kNone), 0);
  ASSERT_EQ(PageList(CurrentDb(), c, layout::kind::kData, 1, PageLockMode::kNone), 0);
  EXPECT_EQ(Walk(layout::hdr::kFirstDataPage, layout::datapage::kNext), (std::vector<int32_t>{c, b, a}));
  // Walking back from the tail checks the previous links, which the forward walk never reads.
  EXPECT_EQ(Walk(layout::hdr::kLastDataPage, layout::datapage::kPrev), (std::vector<int32_t>{a, b, c}));
  EXPECT_EQ(FileLong(path, layout::hdr::kDataPageCount), 3);
  bool linked = false;
  ASSERT_EQ(DataPageLinked(CurrentDb(), b, linked), 0);
  EXPECT_TRUE(linked);

  // Taking out the middle page must mend both c's next link and a's previous link, so both
  // directions are walked again.
  ASSERT_EQ(PageList(CurrentDb(), b, layout::kind::kData, 0, PageLockMode::kTimedUnlock), 0);
  EXPECT_EQ(Walk(layout::hdr::kFirstDataPage, layout::datapage::kNext), (std::vector<int32_t>{c, a}));
  EXPECT_EQ(Walk(layout::hdr::kLastDataPage, layout::datapage::kPrev), (std::vector<int32_t>{a, c}));
  ASSERT_EQ(DataPageLinked(CurrentDb(), b, linked), 0);
  EXPECT_FALSE(linked);
  // b's links still name its old neighbours, but they no longer name b.
  EXPECT_EQ(PageList(CurrentDb(), b, layout::kind::kData, 0, PageLockMode::kNone), QnErrNotInChain);
  // Removes the tail first, then c as the only page left, which must clear head and tail alike.
  ASSERT_EQ(PageList(CurrentDb(), a, layout::kind::kData, 0, PageLockMode::kNone), 0);
  ASSERT_EQ(PageList(CurrentDb(), c, layout::kind::kData, 0, PageLockMode::kNone), 0);
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstDataPage), 0);
  EXPECT_EQ(FileLong(path, layout::hdr::kLastDataPage), 0);
  EXPECT_EQ(FileLong(path, layout::hdr::kDataPageCount), 0);
  // A fresh page names itself in both links: it is on no chain.
  const int32_t fresh = NewPage();
  PutFileLong(path, int64_t{fresh} * 512 + layout::datapage::kPrev, fresh);
  EXPECT_EQ(PageList(CurrentDb(), fresh, layout::kind::kData, 0, PageLockMode::kNone), QnErrNotInChain);
}

TEST_F(Chains, KindsWithoutAChainAndPagesOutOfRangeAreRefused) {
  for (const int16_t kind : {0, 2, 4, 6, 7, 8, 9, -2})
    EXPECT_EQ(PageList(CurrentDb(), 1, kind, 1, PageLockMode::kNone), QnErrBadPageKind) << kind;
  // 65536 is the first page number that does not fit in 16 unsigned bits.
  for (const int32_t page : {0, -1, 65536})
    EXPECT_EQ(PageList(CurrentDb(), page, layout::kind::kFree, 1, PageLockMode::kNone), QnErrShortPage) << page;
}

TEST_F(Chains, ACycleOrALinkOutOfTheFileEndsTheWalk) {
  // stray is never inserted, so a search for it can end only at the chain's end or at the damage.
  const int32_t a = NewPage(), b = NewPage(), stray = NewPage();
  ASSERT_EQ(PageList(CurrentDb(), a, layout::kind::kHeap, 1, PageLockMode::kNone), 0);
  ASSERT_EQ(PageList(CurrentDb(), b, layout::kind::kHeap, 1, PageLockMode::kNone), 0);
  PutFileLong(path, int64_t{a} * 512 + layout::page::kLink, b);  // b -> a -> b ...
  EXPECT_EQ(PageList(CurrentDb(), stray, layout::kind::kHeap, 0, PageLockMode::kNone), QnErrNotInChain);
  // Page 4000 would start at byte 2,048,000, past the end of the file.
  PutFileLong(path, int64_t{a} * 512 + layout::page::kLink, 4000);
  EXPECT_EQ(PageList(CurrentDb(), stray, layout::kind::kHeap, 0, PageLockMode::kNone), QnErrNotInChain);
  PutFileLong(path, layout::hdr::kFirstDataPage, 4000);
  bool linked = true;
  // A damaged chain gives an error code, whereas a page merely absent from a sound chain gives 0
  // with linked set to false.
  EXPECT_EQ(DataPageLinked(CurrentDb(), a, linked), QnErrNotInChain);
}

// Inserting b at the head has to write a's previous link, so a lock on page a alone is enough to
// stop it.
TEST_F(Chains, ANeighbourLockedByAnotherProgramStopsTheChange) {
  const int32_t a = NewPage(), b = NewPage();
  ASSERT_EQ(PageList(CurrentDb(), a, layout::kind::kData, 1, PageLockMode::kNone), 0);
  const std::string p = path;
  ChildProcess child([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t h = 0;
    if (QnFileOpen(p, QnShareDenyNone, h) != 0) return 2;
    if (QnRegionLock(h, int64_t{a} * 512, 512) != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    return 0;
  });
  // Without this wait the insert could run before the child holds its lock.
  child.WaitForChild();
  EXPECT_EQ(PageList(CurrentDb(), b, layout::kind::kData, 1, PageLockMode::kNone), QnLockedByOther);
  // The refused insert must leave head and count as they were, not half changed.
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstDataPage), a);
  EXPECT_EQ(FileLong(path, layout::hdr::kDataPageCount), 1);
  child.SignalChild();
  // The child must have ended, and its lock with it, before the retry; exit code 0 also shows that
  // its open and its lock succeeded.
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(PageList(CurrentDb(), b, layout::kind::kData, 1, PageLockMode::kNone), 0);
}

}  // namespace
