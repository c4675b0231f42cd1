// What taking a change back leaves to the programs that go on living: a
// record lock another program holds on a page of the change, the open
// count, and the change counters that cursors trust. And an operation that
// completed its change keeps it when a step after it (a record lock) fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "format/layout.h"
#include "os/io_faults.h"
#include "quarn/quarn.h"
#include "record_db.h"
#include "scratch.h"

using namespace quarn::detail;
using testdb::Database;
using testdb::Rec;

namespace {

// The write of the insert's commit at which the writer dies: after the
// journal and the header page, before the data page.
constexpr int64_t kDiesAtWrite = 3;

int64_t LockCountPosition(const Database& db, int32_t address) {
  return int64_t{layout::AddressPage(address)} * db.pageSize() + layout::AddressOffset(address) +
         layout::slot::kLockCount;
}

// Opens the database (in a child) and reads the record at address with
// lock mode 4; the code. The lock stays until the program closes the file.
int16_t ReadLocked(const std::string& path, int32_t address, int32_t recordLength) {
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err != 0) return err;
  std::vector<uint8_t> buffer(static_cast<size_t>(recordLength));
  QnGetRecordAt(h, address, buffer.data(), 4, err);
  return err;
}

struct HolderCase {
  const char* what;
  bool unlocksBeforeRecovery;  // the holder drops its lock while the journal is hot
};

class LiveLockHolder : public testing::TestWithParam<HolderCase> {};

TEST_P(LiveLockHolder, KeepsWhatItHoldsThroughTheRollbackOfAWriterThatDied) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  std::vector<int32_t> addresses;
  for (int i = 0; i < 3; ++i) addresses.push_back(db.Insert({"card" + std::to_string(i), i, 0}));
  const int32_t held = addresses[1];
  const int32_t counterBefore = testdb::ReadDefinitions(db.path()).indexes[0].changeCounter;
  const int16_t openBefore = FileWord(db.path(), layout::hdr::kOpenCount);

  // The holder locks a record whose page the writer's insert changes.
  ChildProcess holder([&](ChildProcess& self) {
    if (ReadLocked(db.path(), held, db.recordLength()) != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    if (GetParam().unlocksBeforeRecovery) QnUnlockRecord(1);
    self.SignalParent();
    self.WaitForParent();
    QnCloseAll();
    return 0;
  });
  holder.WaitForChild();
  EXPECT_EQ(FileWord(db.path(), LockCountPosition(db, held)), 1);

  // The writer dies in the middle of writing its insert out.
  const int writer = ChildProcess([&](ChildProcess&) {
                       int16_t h = 0, err = 0;
                       QnOpen(db.path(), h, err);
                       if (err != 0) return 1;
                       std::vector<uint8_t> record = db.Bytes({"late", 99, 0});
                       SetIoFaultPlan({.crashAtWrite = kDiesAtWrite});
                       QnInsert(h, record.data(), 0, err);
                       return 2;
                     }).Join();
  ASSERT_EQ(writer, kCrashExitCode);
  ASSERT_TRUE(JournalLeftFor(db.path())) << "the writer left its journal";
  const int32_t counterLeft = testdb::ReadDefinitions(db.path()).indexes[0].changeCounter;

  holder.SignalChild();
  holder.WaitForChild();
  // Any program that takes the header-page lock rolls the journal back;
  // another program's locking read of the held record is refused.
  const int16_t other = ChildProcess([&](ChildProcess&) {
                          const int16_t rc = ReadLocked(db.path(), held, db.recordLength());
                          QnCloseAll();
                          return static_cast<int>(-rc);
                        }).Join();
  const bool unlocked = GetParam().unlocksBeforeRecovery;
  EXPECT_EQ(other, unlocked ? 0 : -QnErrBusy);
  EXPECT_FALSE(JournalLeftFor(db.path()));
  EXPECT_EQ(QnRecordCount(db.handle()), 3) << "the insert is gone";
  EXPECT_EQ(FileWord(db.path(), LockCountPosition(db, held)), unlocked ? 0 : 1);
  // The dead writer stays counted in, as any program that ends without
  // closing; the others are in and out again.
  EXPECT_EQ(FileWord(db.path(), layout::hdr::kOpenCount), openBefore + 2);
  const int32_t counterAfter = testdb::ReadDefinitions(db.path()).indexes[0].changeCounter;
  EXPECT_GT(counterAfter, std::max(counterBefore, counterLeft));

  holder.SignalChild();
  EXPECT_EQ(holder.Join(), 0);
  EXPECT_EQ(db.Walk("num"), (std::vector<std::string>{"card0", "card1", "card2"}));
}

INSTANTIATE_TEST_SUITE_P(Holders, LiveLockHolder,
                         testing::Values(HolderCase{"keeps its lock", false},
                                         HolderCase{"drops its lock first", true}),
                         [](const auto& info) {
                           return info.param.unlocksBeforeRecovery ? "DropsItsLockFirst"
                                                                   : "KeepsItsLock";
                         });

// An operation whose change is complete keeps it when the lock mode's step
// after it fails: the code is reported, the change stays.
TEST(LockStepAfterAChange, FailsWithoutTakingTheChangeBack) {
  ScratchDir dir;
  Database db(dir, {.variable = true});
  db.Index("num", {"num"});
  constexpr int kHeld = 101;
  for (int i = 0; i < kHeld; ++i) ASSERT_NE(db.Insert({"held" + std::to_string(i), i, 0}, 4), 0);

  // The table of held records is full: the insert is stored, its lock not.
  std::vector<uint8_t> record = db.Bytes({"extra", 500, 0});
  int16_t err = 0;
  QnInsert(db.handle(), record.data(), 4, err);
  EXPECT_EQ(err, QnErrLockTableFull);
  EXPECT_EQ(QnRecordCount(db.handle()), kHeld + 1);
  const int32_t extra = QnGetCurrentAddress(db.handle());
  EXPECT_EQ(FileWord(db.path(), LockCountPosition(db, extra)), 0);

  // A portion written with mode 4 is stored; its lock is refused the same way.
  QnPutVar(db.handle(), "a note for the extra card", 4, err);
  EXPECT_EQ(err, QnErrLockTableFull);
  std::string text(64, '\0');
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text.substr(0, 25), "a note for the extra card");

  // An update with mode 5 of a record this handle holds no lock on.
  Rec changed = Database::FromBytes(record);
  changed.name = "renamed";
  record = db.Bytes(changed);
  QnUpdate(db.handle(), record.data(), 5, err);
  EXPECT_EQ(err, QnErrNotLocked);
  EXPECT_EQ(db.Current().name, "renamed");
  QnUnlockAll(db.handle());
}

}  // namespace
