// Record slots: new data pages, the slot chain, the data-page chain as
// pages empty and fill again, damaged free-slot lists, and record locks.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/record_locks.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/slots.h"

using namespace quarn::detail;

namespace {

// Fixture for the slot tests. Make creates a database, the tests store, delete and lock records
// through the engine, and Header, PageLong and DataChain then read the outcome as raw numbers from
// the file, so a check sees what was stored and not what the engine holds in memory. Page
// positions are worked out from ps, so Make has to run before PageLong or DataChain.
class Slots : public EngineTest {
 protected:
  void Make(int32_t pageSize, int32_t recordLength) {
    handle = MakeRaw("s.dat", pageSize, recordLength);
    ps = pageSize;
  }
  int32_t Header(int32_t offset) { return FileLong(path, offset); }
  // A page starts at its number times the page size: with 1024-byte pages, page 1 starts at byte
  // 1024. The product is taken in 64 bits so that a high page number cannot overflow.
  int32_t PageLong(int32_t page, int32_t offset) { return FileLong(path, int64_t{page} * ps + offset); }
  // Follows the next links from the header until a link of 0. The limit of 1000 pages ends the
  // walk if a damaged chain loops; an empty chain gives an empty vector.
  std::vector<int32_t> DataChain() {
    std::vector<int32_t> pages;
    for (int32_t p = Header(layout::hdr::kFirstDataPage); p != 0 && pages.size() < 1000;
         p = PageLong(p, layout::datapage::kNext))
      pages.push_back(p);
    return pages;
  }
  int16_t handle = 0;
  int32_t ps = 0;
  // Must name the same file that Make passes to MakeRaw.
  std::string path = dir.File("s.dat");
};

TEST_F(Slots, ANewDataPageIsFormattedIntoSlots) {
  Make(1024, 100);
  const int32_t first = AddRecord(handle, 'a');
  // Slots start at offset 20 and a 100-byte record takes a 116-byte slot, so the first record
  // lands at 20 and the next free slot is at 20 + 116 = 136.
  EXPECT_EQ(first, layout::MakeAddress(1, 20));
  EXPECT_EQ(PageLong(1, layout::datapage::kFirstFree), 136);
  EXPECT_EQ(Header(layout::hdr::kFirstSlotPage), 1);
  EXPECT_EQ(Header(layout::hdr::kSlotPageCount), 1);
  EXPECT_EQ(Header(layout::hdr::kActiveRecords), 1);
  EXPECT_EQ(DataChain(), std::vector<int32_t>{1});
  // CurrentDb refers to the selected handle, so the selection has to come first.
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  DataPageRead read;
  ASSERT_EQ(read.Load(CurrentDb(), 1), 0);
  EXPECT_EQ(read.Check(QnErrNotDataPage, QnErrNotInChain), 0);
  // (1024 - 20) / 116 gives 8 whole slots. They end at 20 + 928 = 948, which leaves the 76 unused
  // bytes, and one stored record leaves 7 slots free.
  EXPECT_EQ(CurrentDb().Slots().SlotsPerPage(), 8);
  EXPECT_EQ(read.slots().freeSlots(), 7);
  EXPECT_EQ(CurrentDb().Slots().UnusedBytes(), 76);
  EXPECT_FALSE(read.slots().IsFree(20));
  EXPECT_TRUE(read.slots().IsFree(136));
  // The eighth and last slot, at offset 832.
  EXPECT_TRUE(read.slots().IsFree(20 + 7 * 116));
  // Eight records fill the page, which leaves the slot chain.
  for (int i = 1; i < 8; ++i) AddRecord(handle, static_cast<uint8_t>('a' + i));
  // A full page stores -1 as its first free slot.
  EXPECT_EQ(PageLong(1, layout::datapage::kFirstFree), -1);
  EXPECT_EQ(Header(layout::hdr::kSlotPageCount), 0);
  EXPECT_EQ(layout::AddressPage(AddRecord(handle, 'z')), 2);
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Slots, FreedSlotsAreReusedAndTheLastDeleteEmptiesTheDataChain) {
  Make(1024, 100);
  std::vector<int32_t> records;
  for (int i = 0; i < 8; ++i) records.push_back(AddRecord(handle, 'r'));
  // Eight records fill page 1, so the slot chain is empty and only the delete below can bring the
  // page back into it.
  ASSERT_EQ(Header(layout::hdr::kSlotPageCount), 0);
  // Deleting from the full page puts it at the head of the slot chain.
  ASSERT_EQ(RemoveRecord(handle, records[3]), 0);
  EXPECT_EQ(Header(layout::hdr::kFirstSlotPage), 1);
  EXPECT_EQ(Header(layout::hdr::kSlotPageCount), 1);
  // The low 16 bits of a record address are the offset in its page, which is the form the free
  // list uses.
  EXPECT_EQ(PageLong(1, layout::datapage::kFirstFree), records[3] & 0xFFFF);
  EXPECT_EQ(AddRecord(handle, 's'), records[3]);
  EXPECT_EQ(RemoveRecord(handle, records[3]), 0);
  EXPECT_EQ(RemoveRecord(handle, records[3]), QnErrNotDataPage) << "a slot is never freed twice";
  for (int i = 0; i < 8; ++i)
    if (i != 3) {
      ASSERT_EQ(RemoveRecord(handle, records[i]), 0);
    }
  EXPECT_EQ(Header(layout::hdr::kActiveRecords), 0);
  // The two chains are kept apart: an emptied page leaves the data chain but stays in the slot
  // chain, where the next record will find it.
  EXPECT_EQ(Header(layout::hdr::kFirstDataPage), 0);
  EXPECT_EQ(Header(layout::hdr::kLastDataPage), 0);
  EXPECT_EQ(Header(layout::hdr::kDataPageCount), 0);
  EXPECT_EQ(Header(layout::hdr::kFirstSlotPage), 1) << "the page keeps its free slots";
  EXPECT_DATABASE_SOUND(path);
  // The next record reuses the page, which joins the data chain again.
  EXPECT_EQ(layout::AddressPage(AddRecord(handle, 't')), 1);
  EXPECT_EQ(DataChain(), std::vector<int32_t>{1});
  EXPECT_EQ(Header(layout::hdr::kDataPageCount), 1);
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Slots, PagesThatEmptyAndFillAgainAreLinkedOnce) {
  // Record lengths with one slot a page and with several; pages empty in
  // the middle of the chain, at its ends and all at once.
  for (const int32_t recordLength : {400, 100}) {
    // Handles are closed before the file is deleted, so that the second record length starts with
    // a new database.
    QnCloseAll();
    std::remove(path.c_str());
    // After the 20-byte page header 492 bytes remain: one slot of 416 bytes for the long records,
    // or four of 116 for the short ones.
    Make(512, recordLength);
    std::vector<int32_t> live;
    for (int round = 0; round < 4; ++round) {
      while (live.size() < 12) live.push_back(AddRecord(handle, static_cast<uint8_t>(round)));
      // Every other record, then all of some rounds.
      std::vector<int32_t> kept;
      for (size_t i = 0; i < live.size(); ++i) {
        // Of the 12 records, rounds 0, 1 and 3 remove indexes 0, 2 to 6, 8 and 10 and keep 1, 7, 9
        // and 11. Round 2 removes all 12, which empties the whole chain.
        const bool remove = round == 2 || i % 2 == 0 || (i >= 3 && i < 7);
        if (remove)
          ASSERT_EQ(RemoveRecord(handle, live[i]), 0);
        else
          kept.push_back(live[i]);
      }
      live = kept;
      EXPECT_DATABASE_SOUND(path);
    }
    while (live.size() < 12) live.push_back(AddRecord(handle, 'x'));
    const std::vector<int32_t> chain = DataChain();
    // The set drops duplicates, so equal sizes mean that each page was met once.
    const std::set<int32_t> members(chain.begin(), chain.end());
    EXPECT_EQ(members.size(), chain.size()) << "no page twice in the chain";
    for (int32_t a : live) EXPECT_EQ(members.count(layout::AddressPage(a)), 1u) << recordLength;
    EXPECT_EQ(Header(layout::hdr::kActiveRecords), 12);
    QnClose(handle);
    EXPECT_DATABASE_SOUND(path);
  }
}

TEST_F(Slots, ALockedSlotChainHeadKeepsTheOlderPagesReachable) {
  Make(1024, 100);
  // Page 1 full, page 2 with one record; a delete in page 1 makes it the
  // head of the slot chain (page 2 stays the head of the data chain).
  std::vector<int32_t> records;
  for (int i = 0; i < 9; ++i) records.push_back(AddRecord(handle, 'a'));
  ASSERT_EQ(RemoveRecord(handle, records[0]), 0);
  ASSERT_EQ(Header(layout::hdr::kFirstSlotPage), 1);
  // A local copy, because a by-value capture of the member would capture the fixture pointer
  // instead of the string.
  const std::string p = path;
  ChildProcess child([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t h = 0;
    if (QnFileOpen(p, QnShareDenyNone, h) != 0) return 2;
    // Locks the whole of page 1, bytes 1024 to 2047. The different return values tell through Join
    // which step failed.
    if (QnRegionLock(h, 1024, 1024) != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    return 0;
  });
  child.WaitForChild();
  QnSetLockTimeout(18);
  // The locked page 1 cannot supply its free slot, so the record opens page 3. The new head must
  // link to page 1, which still links to page 2; otherwise the free slots of both would be lost to
  // later records.
  EXPECT_EQ(layout::AddressPage(AddRecord(handle, 'b')), 3);
  child.SignalChild();
  // The child has ended before page 1 is read below, so its lock is gone by then.
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(Header(layout::hdr::kFirstSlotPage), 3);
  EXPECT_EQ(PageLong(3, layout::datapage::kSlotNext), 1);
  EXPECT_EQ(PageLong(1, layout::datapage::kSlotNext), 2);
  EXPECT_EQ(Header(layout::hdr::kSlotPageCount), 3);
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Slots, DamagedFreeSlotListsAreRefused) {
  struct Case {
    const char* what;
    int32_t offset;  // in page 1
    int32_t value;
  };
  // Slots start at 20, 136, 252 and so on. 21 is none of these, 5000 lies beyond the 1024-byte
  // page, 136 stored in the slot at 136 points to itself, and 4 falls in the page header.
  const Case cases[] = {
      {"first free slot inside a slot", layout::datapage::kFirstFree, 21},
      {"first free slot past the page", layout::datapage::kFirstFree, 5000},
      {"a list that loops", 136 + layout::slot::kFreeNext, 136},
      {"a link before the slots", 136 + layout::slot::kFreeNext, 4},
  };
  for (const Case& c : cases) {
    QnCloseAll();
    std::remove(path.c_str());
    Make(1024, 100);
    AddRecord(handle, 'a');
    PutFileLong(path, 1024 + c.offset, c.value);
    const std::string before = ReadWholeFile(path);
    ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
    // TakeSlot is called directly here, so the test takes the header lock around it.
    ASSERT_EQ(AcquireHeaderLock(CurrentDb()), 0);
    const std::vector<uint8_t> record = Record(handle, 'b');
    int32_t address = 0;
    EXPECT_EQ(TakeSlot(CurrentDb(), record.data(), RecordCrc(CurrentDb(), record.data()), address), QnErrNotInChain) << c.what;
    EXPECT_EQ(ReleaseHeaderLock(CurrentDb(), true), QnOk);
    // Comparing the whole file shows that the refused call left no partial change behind.
    EXPECT_EQ(ReadWholeFile(path), before) << c.what;
  }
}

TEST_F(Slots, RecordLocksCountInTheSlotAndInTheHandle) {
  Make(1024, 100);
  const int32_t a = AddRecord(handle, 'a');
  // Position in the file of the lock count of record a: page 1 starts at 1024 and the slot at 20
  // within it.
  const int64_t count = 1024 + 20 + layout::slot::kLockCount;
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  EXPECT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, 0), QnErrNoRecord);
  EXPECT_EQ(DropRecordLock(CurrentDb(), CurrentRecordLocks().held, 0), QnErrNoRecord);
  // Offset 21 is inside the first slot and not at its start, so it is no record address.
  EXPECT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, layout::MakeAddress(1, 21)), QnErrNotDataPage);
  ASSERT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  // A second lock on the same record is counted again, so it takes two drops to get back to 0.
  ASSERT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  EXPECT_EQ(FileWord(path, count), 2);
  EXPECT_TRUE(CurrentRecordLocks().held.Holds(a));
  ASSERT_EQ(DropRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  ASSERT_EQ(DropRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  EXPECT_EQ(FileWord(path, count), 0);
  // Not held any more: refused, and the stored count is left alone.
  PutFileWord(path, count, 5);
  EXPECT_EQ(DropRecordLock(CurrentDb(), CurrentRecordLocks().held, a), QnErrNotLocked);
  EXPECT_EQ(FileWord(path, count), 5);
  PutFileWord(path, count, 0);
  // 101 locks fit in the table; the 102nd does not.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0) << i;
  // The table is empty before the loop, and each lock uses an entry even though all are on one
  // record. The refused lock must not raise the stored count.
  EXPECT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), QnErrLockTableFull);
  EXPECT_EQ(FileWord(path, count), 101);
  // Another program's lock stays when this handle releases all of its own.
  PutFileWord(path, count, 102);
  // Takes off only the 101 locks in this handle's table: 102 - 101 = 1.
  EXPECT_EQ(ReleaseRecordLocks(CurrentDb(), CurrentRecordLocks().held), 0);
  EXPECT_EQ(FileWord(path, count), 1);
  EXPECT_FALSE(CurrentRecordLocks().held.Holds(a));
  // A count already at 0 stays at 0.
  PutFileWord(path, count, 0);
  ASSERT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  PutFileWord(path, count, 0);
  // The handle still has its entry, so the drop succeeds, but the stored count must not go below
  // 0.
  EXPECT_EQ(DropRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  EXPECT_EQ(FileWord(path, count), 0);
}

TEST_F(Slots, ClosingReleasesTheHandlesRecordLocks) {
  Make(1024, 100);
  const int32_t a = AddRecord(handle, 'a');
  int16_t second = 0, err = 0;
  QnOpen(path, second, err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  ASSERT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  // CurrentRecordLocks follows the selected handle, so each handle now holds one lock of its own
  // on the record.
  ASSERT_EQ(SelectHandle(second, "", false, false), 0);
  ASSERT_EQ(TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, a), 0);
  const int64_t count = 1024 + 20 + layout::slot::kLockCount;
  EXPECT_EQ(FileWord(path, count), 2);
  QnClose(second);
  EXPECT_EQ(FileWord(path, count), 1);
  QnClose(handle);
  EXPECT_EQ(FileWord(path, count), 0);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace

namespace {

TEST_F(Slots, ProgramsTakingAndFreeingSlotsAtOnceLoseNothing) {
  Make(512, 40);
  // Closed before the children start, so the open count checked at the end comes from their opens
  // and closes alone.
  QnClose(handle);
  constexpr int kPrograms = 4;
  constexpr int kRecords = 150;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int c = 0; c < kPrograms; ++c) {
    const std::string p = path;
    children.push_back(std::make_unique<ChildProcess>([=](ChildProcess&) {
      int16_t h = 0, err = 0;
      QnOpen(p, h, err);
      if (err != 0) return 1;
      // Each program keeps every third record and frees the others.
      for (int i = 0; i < kRecords; ++i) {
        const int32_t a = AddRecord(h, static_cast<uint8_t>(c));
        if (a == 0) return 2;
        // Indexes divisible by 3 are kept, which is 50 of 150 for each program and 200 for all
        // four.
        if (i % 3 != 0 && RemoveRecord(h, a) != 0) return 3;
      }
      QnClose(h);
      return 0;
    }));
  }
  // All programs must have ended before the counts are read.
  for (auto& child : children) EXPECT_EQ(child->Join(), 0);
  EXPECT_EQ(Header(layout::hdr::kActiveRecords), kPrograms * kRecords / 3);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 0);
  const DbCheckReport report = CheckDatabaseFile(path);
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.records, kPrograms * kRecords / 3);
}

}  // namespace

namespace {

TEST_F(Slots, AFreeSlotIsFoundWithoutAScanOfTheDataPages) {
  // The cost of storing a record in a page with free slots is the same
  // with one data page as with fifty.
  Make(1024, 100);
  // Resets the counters right before a single add, so the result holds the cost of that add alone.
  const auto costOfOneMore = [&] {
    QnResetIoCounters();
    AddRecord(handle, 'n');
    return QnGetIoCounters();
  };
  AddRecord(handle, 'a');
  const QnIoCounters few = costOfOneMore();
  while (Header(layout::hdr::kDataPageCount) < 50) AddRecord(handle, 'b');
  // The loop ends with the add that opens page 50. That page still has free slots, so this add
  // measures reuse, as the first measurement did.
  const QnIoCounters many = costOfOneMore();
  EXPECT_EQ(many.reads, few.reads);
  EXPECT_EQ(many.writes, 4) << "the journal, the page, the record count and the journal emptied";
  EXPECT_EQ(few.writes, 3) << "the page beside the header page, written with the record count";
}

}  // namespace
