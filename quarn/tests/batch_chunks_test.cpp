// A batch holds the header-page lock across thousands of operations; its
// change reaches the file in chunks committed between two operations, each
// ending when its journal has grown to a chunk. A program killed in the
// middle of a long batch of inserts into pages the file already held
// leaves a sound file holding the inserts of the chunks committed before,
// each whole, and none of the later ones; its journal never grew much past
// one chunk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "dbcheck.h"
#include "os/io_faults.h"
#include "pager/change.h"
#include "pager/journal_file.h"
#include "quarn/quarn.h"
#include "record_db.h"
#include "scratch.h"

using namespace quarn::detail;
using testdb::Database;

namespace {

constexpr int kInserts = 2000;

// Opens the file, runs the batch of inserts and reports each one through
// the pipe (its number), then, when nothing ended it, the writes it made
// (their count, negated).
int InsertInOneBatch(const std::string& path, const Database& layout, int64_t crashAt,
                     int pipeOut) {
  QnSetDurability(0);
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err != 0) return 1;
  SetIoFaultPlan({.crashAtWrite = crashAt});
  QnBeginBatch(h, err);
  if (err != 0) return 2;
  for (int i = 0; i < kInserts; ++i) {
    std::vector<uint8_t> record = layout.Bytes({"card" + std::to_string(i), i, 0});
    QnInsert(h, record.data(), 0, err);
    if (err != 0) return 3;
    while (write(pipeOut, &i, sizeof i) < 0) {
    }
  }
  QnEndBatch(h, err);
  if (err != 0) return 4;
  const int writes = -static_cast<int>(FaultPlanWrites());
  while (write(pipeOut, &writes, sizeof writes) < 0) {
  }
  return 0;
}

// The cards' numbers in the order of the num index.
std::vector<int32_t> NumbersInIndexOrder(const std::string& path, int32_t recordLength) {
  std::vector<int32_t> nums;
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err == 0) QnSetIndex(h, "num", err);
  std::vector<uint8_t> record(static_cast<size_t>(recordLength));
  while (err == 0 && QnGetCurrentAddress(h) != 0) {
    QnGetRecord(h, record.data(), 0, err);
    if (err == 0) nums.push_back(testdb::Database::FromBytes(record).num);
    if (err == 0) QnNext(h, err);
  }
  EXPECT_EQ(err, 0);
  if (h > 0) QnClose(h);
  return nums;
}

// Runs the batch in a child that ends at write crashAt (never when 0);
// completed receives how many inserts it reported done, writes how many
// writes it reported making (0 when it did not end the batch).
int RunBatch(const std::string& path, const Database& layout, int64_t crashAt, int& completed,
             int& writes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  ChildProcess child([&](ChildProcess&) {
    close(fds[0]);
    return InsertInOneBatch(path, layout, crashAt, fds[1]);
  });
  close(fds[1]);
  completed = 0;
  writes = 0;
  for (int i = 0; read(fds[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i);) {
    if (i < 0) {
      writes = -i;
    } else {
      completed = i + 1;
    }
  }
  close(fds[0]);
  return child.Join();
}

// Runs the batch on the file as it is once to the end, which tells how
// many writes it makes, then again from the same file, killed three
// quarters of the way; completed receives how many inserts the killed run
// reported done.
void KillBatchThreeQuartersThrough(const std::string& path, const Database& layout, int& completed) {
  const std::string pristine = ReadWholeFile(path);
  int writes = 0;
  ASSERT_EQ(RunBatch(path, layout, 0, completed, writes), 0);
  ASSERT_GT(writes, 4);
  ASSERT_EQ(completed, kInserts);
  WriteWholeFile(path, pristine);
  std::remove(JournalPathFor(path).c_str());
  ASSERT_EQ(RunBatch(path, layout, int64_t{writes} * 3 / 4, completed, writes), kCrashExitCode);
}

TEST(BatchChunks, AKilledBatchLeavesTheChunksCommittedBeforeIt) {
  ScratchDir dir;
  Database db(dir, {.filler = testdb::kOneSlotFiller});
  db.Index("num", {"num"});
  // Cards stored and deleted again: the batch's inserts take the slots of
  // pages the file holds already, whose images its journal keeps.
  const int16_t durability = QnGetDurability();
  QnSetDurability(0);
  for (int i = 0; i < kInserts; ++i) ASSERT_NE(db.Insert({"old" + std::to_string(i), i, 0}), 0);
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  while (err == 0 && QnGetCurrentAddress(db.handle()) != 0) QnDelete(db.handle(), err);
  QnSetDurability(durability);
  ASSERT_EQ(err, 0);
  db.Close();
  const std::string path = db.path();
  int completed = 0;
  ASSERT_NO_FATAL_FAILURE(KillBatchThreeQuartersThrough(path, db, completed));
  EXPECT_LE(static_cast<int64_t>(ReadWholeFile(JournalPathFor(path)).size()), 2 * kChunkBytes)
      << "the journal holds about one chunk";

  // The open rolls the chunk in flight back; what is left is a prefix of
  // the inserts, committed chunk by chunk.
  const std::vector<int32_t> nums = NumbersInIndexOrder(path, db.recordLength());
  EXPECT_DATABASE_SOUND(path);
  EXPECT_GT(nums.size(), 0u) << "chunks were committed before the end";
  EXPECT_LT(static_cast<int>(nums.size()), completed) << "the chunk in flight is gone";
  for (size_t i = 0; i < nums.size(); ++i) EXPECT_EQ(nums[i], static_cast<int32_t>(i));
}

// Inserts into a new file need no images: the file is cut back to its size
// before the change. Such a batch is one change however long it runs, and
// a program killed in its middle leaves the file as it was before it.
TEST(BatchChunks, AKilledBatchThatFillsANewFileLeavesItAsItWas) {
  ScratchDir dir;
  Database db(dir, {.filler = testdb::kOneSlotFiller});
  db.Index("num", {"num"});
  db.Close();
  const std::string path = db.path();
  const int64_t sizeBefore = static_cast<int64_t>(ReadWholeFile(path).size());
  int completed = 0;
  ASSERT_NO_FATAL_FAILURE(KillBatchThreeQuartersThrough(path, db, completed));
  EXPECT_GT(completed, kInserts / 2);
  EXPECT_LE(static_cast<int64_t>(ReadWholeFile(JournalPathFor(path)).size()), kChunkBytes)
      << "the journal holds no page the batch added";
  EXPECT_TRUE(NumbersInIndexOrder(path, db.recordLength()).empty());
  EXPECT_DATABASE_SOUND(path);
  EXPECT_EQ(static_cast<int64_t>(ReadWholeFile(path).size()), sizeBefore);
}

}  // namespace
