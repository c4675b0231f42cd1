// A batch that fills an empty file keeps its inserts' keys back and builds
// the trees from them at its end: the trees come out as the inserts one by
// one would leave them (in record order), but with full leaves; a unique
// index still refuses a duplicate at its insert; an operation that reads an
// index in the middle of the batch finds every record inserted before it;
// and a program killed while it inserts or while it builds the trees leaves
// the file as it was before the batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbcheck.h"
#include "index_fixture.h"
#include "os/io_faults.h"
#include "pager/change.h"
#include "pager/journal_file.h"
#include "record_db.h"

using namespace quarn::detail;
using testdb::Database;
using testdb::Rec;

namespace {

Rec Card(int i) { return {"card" + std::to_string(i), i * 37 % 101, 0}; }

// Two indexes: the names (unique) and the numbers, which repeat.
void MakeIndexes(Database& db) {
  db.Index("name", {"name"}, true);
  db.Index("num", {"num"});
}

// Leaves a bulk-built tree of a 12-byte key has: V = 75 on 1536-byte
// pages, filled to 74 keys.
int FullLeavesFor(size_t keys) { return static_cast<int>((keys + 73) / 74); }

class DeferredKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { QnSetDurability(0); }
  void TearDown() override { QnSetDurability(1); }
  ScratchDir dir;
};

// The same cards, with a duplicate name among them, imported through a
// batch with their portions and inserted one by one without one.
TEST_F(DeferredKeysTest, AnImportRefusesADuplicateOfAUniqueKeyAtItsInsert) {
  const testdb::Options options{0, true, -1};
  Database batched(dir, options, "batched.dat");
  Database plain(dir, options, "plain.dat");
  MakeIndexes(batched);
  MakeIndexes(plain);
  constexpr int kCards = 400, kRepeated = 250;
  const auto insert = [&](Database& db, bool batch) {
    int16_t err = 0;
    if (batch) QnBeginBatch(db.handle(), err);
    ASSERT_EQ(err, 0);
    for (int i = 0; i < kCards; ++i) {
      Rec card = Card(i);
      if (i == kRepeated) card.name = "card7";
      db.Insert(card);
      if (i == kRepeated) {
        EXPECT_EQ(db.lastErr, QnErrDuplicate);
        continue;
      }
      ASSERT_EQ(db.lastErr, 0) << i;
      QnPutVar(db.handle(), "notes of " + card.name, 0, err);
      ASSERT_EQ(err, 0);
    }
    if (batch) QnEndBatch(db.handle(), err);
    EXPECT_EQ(err, 0);
  };
  insert(batched, true);
  insert(plain, false);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(QnRecordCount(batched.handle()), kCards - 1);
  for (const char* index : {"name", "num"}) {
    EXPECT_EQ(batched.Walk(index), plain.Walk(index)) << index;
    EXPECT_EQ(batched.Walk(index, true), plain.Walk(index, true)) << index;
  }
  const indextest::TreeReport names = indextest::WalkIndex(batched.path(), "name");
  EXPECT_TRUE(names.sound()) << names.Summary();
  EXPECT_EQ(names.leaves, FullLeavesFor(kCards - 1)) << "the keys were kept back past every portion";
  std::string notes;
  int16_t err = 0;
  QnSetIndex(batched.handle(), "name", err);
  QnSeekEqual(batched.handle(), testdb::NameKey("card399").data(), err);
  ASSERT_EQ(err, 0);
  QnGetRecord(batched.handle(), std::vector<uint8_t>(20).data(), 0, err);
  QnGetVar(batched.handle(), notes, 0, err);
  EXPECT_EQ(notes, "notes of card399");
}

// A seek halfway through the batch builds the trees from the keys kept so
// far; the inserts after it go into the trees one by one.
TEST_F(DeferredKeysTest, ASeekInTheMiddleOfABatchFindsEveryRecordInsertedBeforeIt) {
  Database batched(dir, {}, "batched.dat");
  Database plain(dir, {}, "plain.dat");
  MakeIndexes(batched);
  MakeIndexes(plain);
  int16_t err = 0;
  QnBeginBatch(batched.handle(), err);
  ASSERT_EQ(err, 0);
  for (int i = 0; i < 600; ++i) ASSERT_NE(batched.Insert(Card(i)), 0) << i;
  QnSetIndex(batched.handle(), "name", err);
  for (const int i : {0, 299, 599}) {
    QnSeekEqual(batched.handle(), testdb::NameKey(Card(i).name).data(), err);
    EXPECT_EQ(err, 0) << i;
    EXPECT_EQ(batched.Current().name, Card(i).name);
  }
  EXPECT_EQ(batched.Walk("num").size(), 600u);
  for (int i = 600; i < 900; ++i) ASSERT_NE(batched.Insert(Card(i)), 0) << i;
  QnEndBatch(batched.handle(), err);
  ASSERT_EQ(err, 0);
  for (int i = 0; i < 900; ++i) ASSERT_NE(plain.Insert(Card(i)), 0) << i;
  for (const char* index : {"name", "num"}) {
    EXPECT_EQ(batched.Walk(index), plain.Walk(index)) << index;
    EXPECT_EQ(batched.Walk(index, true), plain.Walk(index, true)) << index;
  }
}

// ---------------------------------------------------------------------------
// Programs that die in the middle
// ---------------------------------------------------------------------------
constexpr int kCrashCards = 3000;

// What a batch run reports through its pipe: the writes before QnEndBatch
// and in all.
struct BatchWrites {
  int64_t beforeEnd = 0;
  int64_t total = 0;
};

// Fills the file in one batch; pages go out early (a small hold), so the
// build at the end writes to the file as it goes. Ends at write crashAt
// (never when 0).
int FillInOneBatch(const std::string& path, const Database& layout, int64_t crashAt, int pipeOut) {
  QnSetDurability(0);
  SetHeldLimitForTests(64 << 10);
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err != 0) return 1;
  SetIoFaultPlan({.crashAtWrite = crashAt});
  QnBeginBatch(h, err);
  if (err != 0) return 2;
  for (int i = 0; i < kCrashCards; ++i) {
    std::vector<uint8_t> record = layout.Bytes(Card(i));
    QnInsert(h, record.data(), 0, err);
    if (err != 0) return 3;
  }
  BatchWrites writes;
  writes.beforeEnd = FaultPlanWrites();
  QnEndBatch(h, err);
  if (err != 0) return 4;
  writes.total = FaultPlanWrites();
  QnClose(h);
  return write(pipeOut, &writes, sizeof writes) == static_cast<ssize_t>(sizeof writes) ? 0 : 5;
}

int RunFill(const std::string& path, const Database& layout, int64_t crashAt, BatchWrites& writes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  ChildProcess child([&](ChildProcess&) {
    close(fds[0]);
    return FillInOneBatch(path, layout, crashAt, fds[1]);
  });
  close(fds[1]);
  if (read(fds[0], &writes, sizeof writes) != static_cast<ssize_t>(sizeof writes)) writes = {};
  close(fds[0]);
  return child.Join();
}

// Opening the file takes the dead program's change back: the file holds
// no record, no index any page, and is no longer than it was. (The open
// count and the indexes' change counters move on: the dead program had
// the file open, and the counters move past every value it may have
// shown.)
void ExpectAsBefore(const std::string& path, const std::string& pristine, const std::string& when) {
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  ASSERT_EQ(err, 0) << when;
  EXPECT_EQ(QnRecordCount(h), 0) << when;
  QnClose(h);
  EXPECT_EQ(ReadWholeFile(path).size(), pristine.size()) << when;
  for (const testdb::StoredIndex& index : testdb::ReadDefinitions(path).indexes) {
    EXPECT_EQ(index.root, 0) << when << ": " << index.name;
    EXPECT_EQ(index.firstPage, 0) << when << ": " << index.name;
  }
  const DbCheckReport check = CheckDatabaseFile(path);
  EXPECT_TRUE(check.sound()) << when << "\n" << check.Summary();
}

void Restore(const std::string& path, const std::string& pristine) {
  WriteWholeFile(path, pristine);
  std::remove(JournalPathFor(path).c_str());
}

class KilledBatch : public DeferredKeysTest {
 protected:
  void SetUp() override {
    DeferredKeysTest::SetUp();
    Database db(dir, {.filler = 100});
    MakeIndexes(db);
    db.Close();
    path = db.path();
    pristine = ReadWholeFile(path);
  }
  std::string path, pristine;
};

TEST_F(KilledBatch, WhileItInsertsLeavesTheFileAsItWas) {
  Database layout(dir, {.filler = 100}, "layout.dat");
  ChildProcess child([&](ChildProcess& self) {
    QnSetDurability(0);
    SetHeldLimitForTests(64 << 10);
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    QnBeginBatch(h, err);
    if (err != 0) return 1;
    for (int i = 0; i < kCrashCards; ++i) {
      std::vector<uint8_t> record = layout.Bytes(Card(i));
      QnInsert(h, record.data(), 0, err);
      if (err != 0) return 2;
    }
    self.SignalParent();
    self.WaitForParent();
    return 3;
  });
  ASSERT_TRUE(child.WaitForChild());
  kill(child.pid(), SIGKILL);
  EXPECT_EQ(child.Join(), 128 + SIGKILL);
  ExpectAsBefore(path, pristine, "killed after its inserts");
}

// Killed at writes spread over the build of the trees and the commit.
TEST_F(KilledBatch, WhileItBuildsTheTreesLeavesTheFileAsItWas) {
  Database layout(dir, {.filler = 100}, "layout.dat");
  BatchWrites writes;
  ASSERT_EQ(RunFill(path, layout, 0, writes), 0);
  ASSERT_GT(writes.total, writes.beforeEnd + 8) << "the build writes to the file";
  {
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    EXPECT_EQ(QnRecordCount(h), kCrashCards);
    QnClose(h);
    EXPECT_DATABASE_SOUND(path);
  }
  const int64_t span = writes.total - writes.beforeEnd;
  for (int k = 0; k <= 4; ++k) {
    const int64_t at = writes.beforeEnd + 1 + span * k / 5;
    Restore(path, pristine);
    BatchWrites ignored;
    ASSERT_EQ(RunFill(path, layout, at, ignored), kCrashExitCode) << at;
    ExpectAsBefore(path, pristine, "killed at write " + std::to_string(at));
  }
}

}  // namespace
