// Page transfers with their lock modes, page allocation and freeing, and
// the rule that nothing runs without the page buffer.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/chains.h"
#include "pager/page_buffer.h"
#include "pager/page_io.h"

using namespace quarn::detail;

namespace {

// Checks the page layer of the engine on a fresh one-page file of 1024-byte pages: reading and
// writing under each lock mode, taking pages from the end of the file or the free chain, and
// giving them back. Setup creates the file and selects its handle, and the tests then reach it
// through the current database. Results are judged by return codes and by reading the file's bytes
// directly. Lock tests need a second process, which opens the same file and tries to lock a page's
// bytes itself.
class Pages : public EngineTest {
 protected:
  void SetUp() override {
    handle = MakeRaw("p.dat", 1024, 100);
    ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  }
  // Whether another program can take the lock of page n at once.
  bool PageFreeForOthers(int32_t page) {
    // The lambda captures by value, so a local copy hands the child the string itself instead of a
    // pointer to this fixture.
    const std::string p = path;
    ChildProcess child([=](ChildProcess&) {
      QnServicesInstall();
      int16_t h = 0;
      if (QnFileOpen(p, QnShareDenyNone, h) != 0) return 2;
      // A page's lock covers exactly its own bytes: page 1 is bytes 1024 to 2047. The result is
      // zero only if both the open and the lock succeeded.
      return QnRegionLock(h, int64_t{page} * 1024, 1024) == 0 ? 0 : 1;
    });
    return child.Join() == 0;
  }
  int16_t handle = 0;
  std::string path = dir.File("p.dat");
};

TEST_F(Pages, LockModesKeepOrReleaseThePageLock) {
  int32_t page = 0;
  ASSERT_EQ(AllocPage(CurrentDb(), page), 0);
  struct Case {
    PageLockMode mode;
    bool heldAfter;
  };
  const Case cases[] = {{PageLockMode::kNone, false},       {PageLockMode::kWaitUnlock, false},
                        {PageLockMode::kWaitKeep, true},    {PageLockMode::kTimedUnlock, false},
                        {PageLockMode::kTimedKeep, true}};
  for (const Case& c : cases) {
    const int mode = static_cast<int>(c.mode);
    ASSERT_EQ(PageIo(CurrentDb(), page, Transfer::kRead, c.mode), 0) << mode;
    EXPECT_EQ(PageFreeForOthers(page), !c.heldAfter) << mode;
    // A keep mode leaves the page locked, so it must be released here before the next case, which
    // reads the same page and expects its own lock state.
    if (c.heldAfter) {
      ASSERT_EQ(PageIo(CurrentDb(), page, Transfer::kWrite, PageLockMode::kUnlock), 0);
      EXPECT_TRUE(PageFreeForOthers(page)) << "mode 5 releases the lock of mode " << mode;
    }
  }
}

TEST_F(Pages, ALockedPageIsReportedAsMinus8) {
  int32_t page = 0;
  ASSERT_EQ(AllocPage(CurrentDb(), page), 0);
  const std::string p = path;
  ChildProcess child([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t h = 0;
    if (QnFileOpen(p, QnShareDenyNone, h) != 0) return 2;
    if (QnRegionLock(h, int64_t{page} * 1024, 1024) != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    return 0;
  });
  // Waits until the child holds the lock; without this the read below could get there first and
  // succeed.
  child.WaitForChild();
  QnSetLockTimeout(18);
  EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kRead, PageLockMode::kTimedUnlock), QnErrLockFailed);
  // The waiting mode would otherwise go on until the child lets go. A cancel test that answers
  // true ends the wait with the same code as a timeout.
  QnSetCancelTest([] { return true; });
  EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kRead, PageLockMode::kWaitKeep), QnErrLockFailed);
  // Mode kNone asks for no lock, so the child's lock does not stop it.
  EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kRead, PageLockMode::kNone), 0);
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(Pages, ShortReadsAndPagesOutOfRangeAreMinus16) {
  EXPECT_EQ(PageIo(CurrentDb(), 5, Transfer::kRead, PageLockMode::kNone), QnErrShortPage);
  // Page numbers end at 65535, so this is the first one out of range, whereas page 5 is a valid
  // number beyond the end of this file.
  EXPECT_EQ(PageIo(CurrentDb(), 65536, Transfer::kRead, PageLockMode::kNone), QnErrShortPage);
  EXPECT_EQ(PageIo(CurrentDb(), -1, Transfer::kWrite, PageLockMode::kNone), QnErrShortPage);
  // A truncated last page.
  int32_t page = 0;
  ASSERT_EQ(AllocPage(CurrentDb(), page), 0);
  // The new page is page 1, so the file is cut to 1124 bytes: a whole header page and 100 bytes of
  // the page being read.
  std::filesystem::resize_file(path, int64_t{page} * 1024 + 100);
  EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kRead, PageLockMode::kNone), QnErrShortPage);
}

TEST_F(Pages, AllocationAppendsThenReusesFreedPages) {
  int32_t first = 0, second = 0;
  ASSERT_EQ(AllocPage(CurrentDb(), first), 0);
  EXPECT_EQ(first, 1);
  ASSERT_EQ(AllocPage(CurrentDb(), second), 0);
  EXPECT_EQ(second, 2);
  // The header page plus the two appended pages.
  EXPECT_EQ(ReadWholeFile(path).size(), 3u * 1024);
  EXPECT_EQ(FileWord(path, 2 * 1024), layout::kind::kFree);
  EXPECT_EQ(FileLong(path, 2 * 1024 + 2), 2) << "a fresh page links to itself";
  ASSERT_EQ(FreePage(CurrentDb(), first), 0);
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstFreePage), 1);
  EXPECT_EQ(FileLong(path, layout::hdr::kFreePageCount), 1);
  int32_t again = 0;
  // Page 1 is now the head of the free chain, so it is taken before the file grows. The chain is
  // then empty and the size stays at three pages.
  ASSERT_EQ(AllocPage(CurrentDb(), again), 0);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(FileLong(path, layout::hdr::kFreePageCount), 0);
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstFreePage), 0);
  EXPECT_EQ(ReadWholeFile(path).size(), 3u * 1024);
}

TEST_F(Pages, FreeingPastTheEnd) {
  // The file has P = 1 page. P + 1 grows it by two pages when the disk has
  // room; P + 2 is refused.
  QnSetDiskFreeProbe([](const std::string&) { return int64_t{1024}; });
  // Reaching page 2 means adding pages 1 and 2, which is 2048 bytes. The probe reports only 1024,
  // so the call fails before the file grows.
  EXPECT_EQ(FreePage(CurrentDb(), 2), QnErrDiskFull);
  EXPECT_EQ(ReadWholeFile(path).size(), 1024u);
  QnSetDiskFreeProbe({});
  EXPECT_EQ(FreePage(CurrentDb(), 3), QnErrShortPage);
  EXPECT_EQ(FreePage(CurrentDb(), 0), QnErrShortPage);
  EXPECT_EQ(FreePage(CurrentDb(), 65536), QnErrShortPage);
  ASSERT_EQ(FreePage(CurrentDb(), 2), 0);
  EXPECT_EQ(ReadWholeFile(path).size(), 3u * 1024);
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstFreePage), 2);
}

TEST_F(Pages, PageNumbersStopAt65535) {
  // A file that already reaches page 65535 (sparse) gets no page 65536.
  std::filesystem::resize_file(path, int64_t{65536} * 1024);
  const auto header = [&] { return std::to_string(FileLong(path, layout::hdr::kFirstDataPage)) + "/" +
                                   std::to_string(FileLong(path, layout::hdr::kFreePageCount)); };
  const std::string before = header();
  // Starts at -1 so that the 0 checked below shows that the failed call itself cleared the result.
  int32_t page = -1;
  EXPECT_EQ(AllocPage(CurrentDb(), page), QnErrShortPage);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(std::filesystem::file_size(path), uint64_t{65536} * 1024);
  EXPECT_EQ(header(), before);
}

TEST_F(Pages, NothingRunsWithoutThePageBuffer) {
  // The buffer is gone and no memory block can be had: operations refuse
  // with the memory error instead of touching a missing buffer.
  Engine().buffer.Free();  // as a failed enlargement leaves it
  std::vector<int16_t> blocks;
  // Takes blocks until none is left, keeping their handles so that the memory can be given back
  // later.
  for (;;) {
    int32_t size = 16;
    const int16_t b = QnMemAlloc(size, QnMemConventional);
    if (b == 0) break;
    blocks.push_back(b);
  }
  // Page 0 exists in the file, so the refusal can come only from the missing buffer.
  EXPECT_EQ(PageIo(CurrentDb(), 0, Transfer::kRead, PageLockMode::kNone), QnErrTableFull);
  int32_t page = 0;
  EXPECT_EQ(AllocPage(CurrentDb(), page), QnErrTableFull);
  for (int16_t b : blocks) QnMemFree(b);
  // Memory again: the buffer is made anew.
  EXPECT_EQ(PageIo(CurrentDb(), 0, Transfer::kRead, PageLockMode::kNone), 0);
}

TEST_F(Pages, AFreeChainHeadThatIsNoFreePageIsNeverReused) {
  const int32_t record = AddRecord(handle, 'r');
  ASSERT_NE(record, 0);
  // Damage: the free chain names the data page.
  PutFileLong(path, layout::hdr::kFirstFreePage, layout::AddressPage(record));
  PutFileLong(path, layout::hdr::kFreePageCount, 1);
  const std::string dataPage = ReadWholeFile(path).substr(1024, 1024);
  int32_t page = 0;
  // The head's page kind has to be checked before the page is handed out; otherwise the stored
  // record would be overwritten. The comparison below shows that the data page kept every byte.
  EXPECT_EQ(AllocPage(CurrentDb(), page), QnErrNotInChain);
  EXPECT_EQ(ReadWholeFile(path).substr(1024, 1024), dataPage);
}

}  // namespace
