// What taking a change back leaves to the programs that go on living: a
// record lock another program holds on a page of the change, the open
// count, the change counters that cursors trust, and the tree pages that a
// program seeking without the header-page lock keeps between its seeks.
// And an operation that completed its change keeps it when a step after it
// (a record lock) fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "os/io_faults.h"
#include "pager/change.h"
#include "pager/journal_file.h"
#include "quarn/quarn.h"
#include "record_db.h"
#include "scratch.h"

using namespace quarn::detail;
using testdb::Database;
using testdb::Rec;

namespace {

// The write of an insert's write-out that follows the journal and the
// pages from the header page on (in these small files they follow each
// other: one write, the index-definition page with them).
constexpr int64_t kAfterDefinitionPage = 3;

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

// Opens and closes the database in another program, whose open takes back
// a change that a writer left unfinished; the open's code.
int16_t OpenInAnotherProgram(const std::string& path) {
  return static_cast<int16_t>(-ChildProcess([&](ChildProcess&) {
                                 int16_t h = 0, err = 0;
                                 QnOpen(path, h, err);
                                 QnClose(h);
                                 return static_cast<int>(-err);
                               }).Join());
}

struct HolderCase {
  const char* what;
  bool unlocksBeforeRecovery;  // the holder drops its lock while the journal is hot
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.what; }

class LiveLockHolder : public testing::TestWithParam<HolderCase> {};

TEST_P(LiveLockHolder, KeepsWhatItHoldsThroughTheRollbackOfAWriterThatDied) {
  // After the journal's first write, at every write of the insert (in this
  // small file its pages follow each other: one write, then the journal
  // emptied).
  int crashes = 0;
  for (int64_t k = 2;; ++k, ++crashes) {
    SCOPED_TRACE("dies at write " + std::to_string(k));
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

    // The writer dies at write k of its insert's write-out.
    const int writer = ChildProcess([&](ChildProcess&) {
                         int16_t h = 0, err = 0;
                         QnOpen(db.path(), h, err);
                         if (err != 0) return 1;
                         std::vector<uint8_t> record = db.Bytes({"late", 99, 0});
                         SetIoFaultPlan({.crashAtWrite = k});
                         QnInsert(h, record.data(), 0, err);
                         return 2;
                       }).Join();
    if (writer == 2) {  // past the insert's last write
      holder.CloseToChild();
      EXPECT_EQ(holder.Join(), 0);
      break;
    }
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
  EXPECT_GE(crashes, 2);
}

INSTANTIATE_TEST_SUITE_P(Holders, LiveLockHolder,
                         testing::Values(HolderCase{"keeps its lock", false},
                                         HolderCase{"drops its lock first", true}),
                         [](const auto& info) {
                           return info.param.unlocksBeforeRecovery ? "DropsItsLockFirst"
                                                                   : "KeepsItsLock";
                         });

// The change counters a rollback leaves: past the value before the change
// and past the one the dead writer wrote, also where the counter wraps
// from its highest value to its lowest.
TEST(RollbackCounters, MovePastBothValuesWhereTheCounterWraps) {
  for (const int32_t start : {int32_t{7}, INT32_MAX - 1, INT32_MAX}) {
    SCOPED_TRACE(start);
    ScratchDir dir;
    Database db(dir);
    db.Index("num", {"num"});
    for (int i = 0; i < 3; ++i) db.Insert({"card" + std::to_string(i), i, 0});
    const int64_t counter = int64_t{FileLong(db.path(), layout::hdr::kIndexDefPage)} * db.pageSize() +
                            layout::idxpage::kEntries + layout::idxdef::kChangeCounter;
    PutFileLong(db.path(), counter, start);

    // The writer dies after its insert's definition page reached the file.
    const int writer = ChildProcess([&](ChildProcess&) {
                         int16_t h = 0, err = 0;
                         QnOpen(db.path(), h, err);
                         if (err != 0) return 1;
                         std::vector<uint8_t> record = db.Bytes({"late", 99, 0});
                         SetIoFaultPlan({.crashAtWrite = kAfterDefinitionPage});
                         QnInsert(h, record.data(), 0, err);
                         return 2;
                       }).Join();
    ASSERT_EQ(writer, kCrashExitCode);
    const int32_t left = FileLong(db.path(), counter);
    ASSERT_EQ(left, NextChangeCounter(start)) << "the writer died after its counter was written";
    EXPECT_EQ(OpenInAnotherProgram(db.path()), 0);
    const int32_t after = FileLong(db.path(), counter);
    EXPECT_NE(after, start);
    EXPECT_NE(after, left);
    EXPECT_EQ(QnRecordCount(db.handle()), 3);
  }
}

// A program that seeks through an index holds only that index's lock, and
// keeps the tree pages it read for as long as the index's definition entry
// reads the same. A writer dies at a write of a change that adds keys all
// over the tree (its pages written out in one go, or one at a time as a
// change too large to hold is); a seeker that kept part of the tree from
// before walks the tree the dead writer left, and keeps what it reads
// there; another program rolls the change back. Then the seeker must find
// every card where it was, and none of the dead writer's: no page it kept
// from the half-written tree may be served again. Every crash point of the
// change.
struct SeekerCase {
  const char* name;
  int64_t heldLimit;  // 0: the engine's own, which the change never reaches
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const SeekerCase& c, std::ostream* out) { *out << c.name; }

class SeekerThroughRollbacks : public testing::TestWithParam<SeekerCase> {};

constexpr int kCards = 240;
constexpr int kAdded = 12;

std::string CardName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "c%04d", i);
  return name;
}

// The cards the writer's change adds, one after every twentieth card, so that
// every leaf gets some; the first in a leaf in the middle of the tree,
// which the seeker has not read yet.
std::vector<std::string> AddedNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kAdded; ++i) {
    const int at = (i + kAdded / 2) % kAdded;
    names.push_back(CardName(2 * (at * kCards / kAdded) + 1));
  }
  return names;
}

// Where the seek of name lands (0: it found nothing).
int32_t SeekName(int16_t h, const std::string& name) {
  const std::vector<uint8_t> key = testdb::NameKey(name);
  int16_t err = 0;
  QnSeekEqual(h, key.data(), err);
  return err == 0 ? QnGetCurrentAddress(h) : 0;
}

// A writer (run in a child) whose work is one batch, one change, that
// ends at write k: 0 when it finished, else the step that failed (the
// work's own codes are 2 and up).
int BatchEndingAtWrite(const Database& db, int64_t heldLimit, int64_t k,
                       const std::function<int(int16_t)>& work) {
  SetHeldLimitForTests(heldLimit);
  int16_t h = 0, err = 0;
  QnOpen(db.path(), h, err);
  if (err == 0) QnBeginBatch(h, err);
  if (err != 0) return 1;
  SetIoFaultPlan({.crashAtWrite = k});
  if (const int failed = work(h); failed != 0) return failed;
  QnEndBatch(h, err);
  if (err != 0) return 9;
  SetIoFaultPlan({});
  QnClose(h);
  return 0;
}

// The writer: the added cards in one batch, one change; ends at write k.
int WriteAdded(const Database& db, int64_t heldLimit, int64_t k) {
  return BatchEndingAtWrite(db, heldLimit, k, [&](int16_t h) {
    int16_t err = 0;
    for (const std::string& name : AddedNames()) {
      std::vector<uint8_t> record = db.Bytes({name, 0, 0});
      QnInsert(h, record.data(), 0, err);
      if (err != 0) return 2;
    }
    return 0;
  });
}

TEST_P(SeekerThroughRollbacks, FindsEveryCardWhereItWasAndNoneOfTheDeadWriters) {
  const SeekerCase& c = GetParam();
  ScratchDir dir;
  // The smallest pages: six leaves under a root.
  Database db(dir);
  db.Index("name", {"name"});
  std::map<std::string, int32_t> cards;
  for (int i = 0; i < kCards; ++i) cards[CardName(2 * i)] = db.Insert({CardName(2 * i), i, 0});
  const std::vector<std::string> added = AddedNames();

  int takenBack = 0;
  bool finished = false;
  for (int64_t k = 1; !finished; ++k) {
    // The seeker's exit code names the first card it got wrong.
    ChildProcess seeker([&](ChildProcess& self) {
      int16_t h = 0, err = 0;
      QnOpen(db.path(), h, err);
      if (err == 0) QnSetIndex(h, "name", err);
      if (err != 0) return 1;
      // The last leaf and the path to it, kept from before the change.
      SeekName(h, cards.rbegin()->first);
      self.SignalParent();
      if (!self.WaitForParent()) return 1;
      for (const auto& [name, address] : cards) SeekName(h, name);
      for (const std::string& name : added) SeekName(h, name);
      self.SignalParent();
      if (!self.WaitForParent()) return 1;
      const bool kept = self.WaitForParent();  // a second signal: the change was kept
      int wrong = 2;
      for (const auto& [name, address] : cards) {
        if (SeekName(h, name) != address) return wrong;
        ++wrong;
      }
      for (const std::string& name : added) {
        if ((SeekName(h, name) != 0) != kept) return wrong;
        ++wrong;
      }
      QnClose(h);
      return 0;
    });
    ASSERT_TRUE(seeker.WaitForChild());
    const int writer = ChildProcess([&](ChildProcess&) { return WriteAdded(db, c.heldLimit, k); }).Join();
    ASSERT_TRUE(writer == 0 || writer == kCrashExitCode) << "writer " << writer << " at write " << k;
    finished = writer == 0;
    // A crash in the journal's own first write leaves nothing to take back.
    if (!finished && JournalLeftFor(db.path())) ++takenBack;
    seeker.SignalChild();
    ASSERT_TRUE(seeker.WaitForChild()) << "the seeker ended in the dead writer's tree at write " << k;
    EXPECT_EQ(OpenInAnotherProgram(db.path()), 0);
    EXPECT_FALSE(JournalLeftFor(db.path()));
    seeker.SignalChild();
    if (finished) seeker.SignalChild();
    seeker.CloseToChild();
    const int wrong = seeker.Join();
    ASSERT_EQ(wrong, 0) << "crash at write " << k << ": the seeker got card " << wrong - 2
                        << " wrong";
  }
  EXPECT_GT(takenBack, 0);
  std::cout << c.name << ": " << takenBack << " changes taken back\n";
}

INSTANTIATE_TEST_SUITE_P(WriteOuts, SeekerThroughRollbacks,
                         testing::Values(SeekerCase{"AllAtTheEnd", 0},
                                         SeekerCase{"PageByPage", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that reads cards without a record lock takes no lock at all
// while the journal shows that no change began or ended since it last
// looked. A writer changes every card in one change and dies at a write;
// the reader, which read every card before, reads them all again while the
// journal is still hot, and once more after: each time it must find every
// card as it was, none as the dead writer left it, and, when the writer
// finished, every card as changed. Every crash point of the change.
class ReaderThroughRollbacks : public testing::TestWithParam<SeekerCase> {};

constexpr int kReadCards = 150;

int ChangeEveryCard(const Database& db, const std::vector<int32_t>& addresses, int64_t heldLimit,
                    int64_t k) {
  return BatchEndingAtWrite(db, heldLimit, k, [&](int16_t h) {
    int16_t err = 0;
    std::vector<uint8_t> record(static_cast<size_t>(db.recordLength()));
    for (const int32_t address : addresses) {
      QnGetRecordAt(h, address, record.data(), 0, err);
      if (err != 0) return 2;
      Rec r = Database::FromBytes(record);
      r.num += kReadCards;
      record = db.Bytes(r);
      QnUpdate(h, record.data(), 0, err);
      if (err != 0) return 3;
    }
    return 0;
  });
}

TEST_P(ReaderThroughRollbacks, ReadsEveryCardAsItWasAndNoneAsTheDeadWriterLeftIt) {
  const SeekerCase& c = GetParam();
  ScratchDir dir;
  Database db(dir);
  std::vector<int32_t> addresses;
  for (int i = 0; i < kReadCards; ++i) addresses.push_back(db.Insert({CardName(i), i, 0}));
  db.Close();

  int takenBack = 0;
  bool finished = false;
  for (int64_t k = 1; !finished; ++k) {
    // The reader's exit code names the first card it got wrong; its reads
    // of a pass cost two calls each once it has looked under the lock.
    ChildProcess reader([&](ChildProcess& self) {
      int16_t h = 0, err = 0;
      QnOpen(db.path(), h, err);
      if (err != 0) return 1;
      std::vector<uint8_t> record(static_cast<size_t>(db.recordLength()));
      const auto pass = [&](int32_t shift) {
        for (int i = 0; i < kReadCards; ++i) {
          QnGetRecordAt(h, addresses[static_cast<size_t>(i)], record.data(), 0, err);
          if (err != 0 || Database::FromBytes(record).num != i + shift) return i + 2;
        }
        return 0;
      };
      const QnIoCounters before = QnGetIoCounters();
      if (const int wrong = pass(0); wrong != 0) return wrong;
      if (QnGetIoCounters().Total() - before.Total() > 2 * kReadCards + 4) return 250;
      self.SignalParent();
      if (!self.WaitForParent()) return 1;
      const int32_t shift = self.WaitForParent() ? kReadCards : 0;  // a second signal: kept
      for (int round = 0; round < 2; ++round)
        if (const int wrong = pass(shift); wrong != 0) return wrong;
      QnClose(h);
      return 0;
    });
    ASSERT_TRUE(reader.WaitForChild()) << "the reader's first pass, before write " << k;
    const int writer =
        ChildProcess([&](ChildProcess&) { return ChangeEveryCard(db, addresses, c.heldLimit, k); })
            .Join();
    ASSERT_TRUE(writer == 0 || writer == kCrashExitCode) << "writer " << writer << " at write " << k;
    finished = writer == 0;
    if (!finished && JournalLeftFor(db.path())) ++takenBack;
    reader.SignalChild();
    if (finished) reader.SignalChild();
    reader.CloseToChild();
    const int wrong = reader.Join();
    ASSERT_EQ(wrong, 0) << "crash at write " << k << ": the reader got card " << wrong - 2
                        << " wrong (250: its first pass took locks)";
    EXPECT_FALSE(JournalLeftFor(db.path()));
    EXPECT_DATABASE_SOUND(db.path());
  }
  EXPECT_GT(takenBack, 0);
  std::cout << c.name << ": " << takenBack << " changes taken back\n";
}

INSTANTIATE_TEST_SUITE_P(WriteOuts, ReaderThroughRollbacks,
                         testing::Values(SeekerCase{"AllAtTheEnd", 0},
                                         SeekerCase{"PageByPage", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// An update in lock mode 5 gives its lock back in its own change: a writer
// that dies at any write of that change leaves either the old record with
// its lock still counted (the dead program's, until a reset) or the new
// record with the lock given back, never one without the other.
TEST(UpdateGivingBackItsLock, IsAllOrNothingWithTheRelease) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  const int32_t address = db.Insert({"card", 1, 0});
  ASSERT_NE(address, 0);
  QnClose(db.handle());
  const std::string pristine = ReadWholeFile(db.path());
  int64_t writes = 0;
  for (int64_t k = 1; writes == 0 || k <= writes; ++k) {
    WriteWholeFile(db.path(), pristine);
    std::remove(JournalPathFor(db.path()).c_str());
    ChildProcess writer([&](ChildProcess&) {
      int16_t h = 0, err = 0;
      QnOpen(db.path(), h, err);
      std::vector<uint8_t> b(static_cast<size_t>(db.recordLength()));
      QnGetRecordAt(h, address, b.data(), 4, err);
      if (err != 0) return 100;
      b = db.Bytes({"card", 2, 0});
      SetIoFaultPlan({.crashAtWrite = k});
      QnUpdate(h, b.data(), 5, err);
      const int64_t made = FaultPlanWrites();
      SetIoFaultPlan({});
      // Ran to the end: how many writes the update made.
      return err == 0 ? static_cast<int>(made) : 101;
    });
    const int rc = writer.Join();
    if (rc != kCrashExitCode) {
      ASSERT_LT(rc, 100) << "write " << k;
      writes = rc;
      ASSERT_GT(writes, 0);
      if (k > writes) break;
      continue;
    }
    ASSERT_EQ(OpenInAnotherProgram(db.path()), 0) << "write " << k;
    const int16_t count = FileWord(db.path(), LockCountPosition(db, address));
    int16_t h = 0, err = 0;
    QnOpen(db.path(), h, err);
    std::vector<uint8_t> b(static_cast<size_t>(db.recordLength()));
    QnGetRecordAt(h, address, b.data(), 0, err);
    QnClose(h);
    ASSERT_EQ(err, 0) << "write " << k;
    const int32_t num = Database::FromBytes(b).num;
    EXPECT_TRUE((num == 1 && count == 1) || (num == 2 && count == 0))
        << "write " << k << ": num " << num << ", lock count " << count;
    EXPECT_DATABASE_SOUND(db.path());
  }
  EXPECT_GT(writes, 2) << "the update's journal, its pages and the journal emptied";
}

}  // namespace
