// QnVerify and QnSalvageRecords on open databases: a sound file is sound
// and left as it was, every kind of damage is named, the lock state is told
// apart from damage, a file read in several holds of the header lock gives
// one consistent answer while other programs change it, and a salvage
// finds every intact record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "child_process.h"
#include "dbcheck.h"
#include "dbcheck_damage.h"
#include "lock_probe.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

class Opened {
 public:
  explicit Opened(const std::string& path) {
    int16_t err = 0;
    QnOpen(path, handle_, err);
    EXPECT_EQ(err, 0) << path;
  }
  ~Opened() { QnClose(handle_); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int16_t handle() const { return handle_; }

 private:
  int16_t handle_ = 0;
};

bool HasKind(const QnVerifyReport& report, int16_t kind) {
  return std::any_of(report.problems.begin(), report.problems.end(),
                     [&](const QnProblem& p) { return p.kind == kind; });
}

std::string Lines(const QnVerifyReport& report) {
  std::string text;
  for (const QnProblem& p : report.problems) text += QnProblemLine(p) + "\n";
  return text;
}

// The card file of the damage cases, made afresh for each test.
class Verify : public ::testing::Test {
 protected:
  int32_t Pages() const { return damage::PageCount(path); }
  int32_t PageSize() const { return damage::PageSize(path); }

  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  const std::vector<damage::Card> cards = damage::MakeCardFile(path);
};

TEST_F(Verify, ASoundFileIsSoundAndNothingIsWritten) {
  Opened db(path);
  const std::string before = ReadWholeFile(path);
  QnResetIoCounters();
  QnVerifyReport report;
  ASSERT_EQ(QnVerify(db.handle(), report), 0);
  EXPECT_EQ(QnGetIoCounters().writes, 0);
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_TRUE(report.problems.empty()) << Lines(report);
  EXPECT_EQ(report.records, damage::kCards);
  EXPECT_EQ(report.indexes, 2);
  EXPECT_EQ(report.pages, Pages());
  EXPECT_EQ(report.openCount, 1);  // this test's own handle
  EXPECT_EQ(report.lockedRecords, 0);
  EXPECT_TRUE(report.indexesInUse.empty());
  EXPECT_EQ(report.holds, 1);  // the file is smaller than one hold's bytes
  EXPECT_EQ(report.restarts, 0);
}

TEST(VerifyHandle, AnswersBadHandlesWithTheirCodes) {
  QnVerifyReport report;
  QnCloseAll();
  EXPECT_EQ(QnVerify(1, report), QnErrNotRunning);
  ASSERT_EQ(QnStartupDefault(), 0);
  EXPECT_EQ(QnVerify(3, report), QnErrBadHandle);
  QnCloseAll();
}

// A large file is read in holds of a few pages, the progress display is
// told of each step between them, and no lock is held while it is told.
TEST_F(Verify, ReadsALargeFileInBoundedHoldsAndTellsProgressWithoutALock) {
  Opened db(path);
  const int32_t pages = Pages();
  std::vector<QnProgress> told;
  bool lockFree = true;
  QnScanOptions options;
  options.bytesPerHold = 4 * PageSize();
  options.progress = [&](const QnProgress& p) {
    told.push_back(p);
    if (p.stage == QnStageReading && p.done == 8) lockFree = NoLockLeft(path);
    return true;
  };
  QnVerifyReport report;
  ASSERT_EQ(QnVerify(db.handle(), report, options), 0);
  EXPECT_TRUE(report.problems.empty()) << Lines(report);
  EXPECT_EQ(report.holds, (pages + 3) / 4);
  EXPECT_TRUE(lockFree);
  ASSERT_EQ(told.size(), static_cast<size_t>(report.holds - 1 + 1 + 2));
  for (int32_t i = 0; i + 1 < report.holds; ++i) {
    EXPECT_EQ(told[i].stage, QnStageReading);
    EXPECT_EQ(told[i].done, 4 * (i + 1));
    EXPECT_EQ(told[i].total, pages);
  }
  EXPECT_EQ(told[report.holds - 1].stage, QnStageRecords);
  EXPECT_EQ(told[report.holds].name, "NAME");
  EXPECT_EQ(told[report.holds + 1].name, "CITY");
}

TEST_F(Verify, StopsWhenTheProgressDisplaySaysSo) {
  Opened db(path);
  for (const int16_t stage : {QnStageReading, QnStageRecords, QnStageIndex}) {
    QnScanOptions options;
    options.bytesPerHold = 4 * PageSize();
    options.progress = [&](const QnProgress& p) { return p.stage != stage; };
    QnVerifyReport report;
    EXPECT_EQ(QnVerify(db.handle(), report, options), QnErrLockTimeout) << stage;
    EXPECT_TRUE(NoLockLeft(path));
  }
}

// Another program changes the file between two holds (here the progress
// display itself, through a second handle). A change the header shows
// makes the reading start again; a change in place that only the pages
// show makes the verifier check once more in one hold. Neither reports a
// problem.
TEST_F(Verify, ChangesBetweenHoldsGiveNoFalseProblem) {
  Opened db(path), other(path);
  // A card whose portion starts in a page after its data page.
  const auto portionLater = [&] {
    return QnGetVarAddress(other.handle()) >> 16 > QnGetCurrentAddress(other.handle()) >> 16;
  };
  int16_t err = 0;
  QnSetIndex(other.handle(), "NAME", err);
  QnLast(other.handle(), err);
  while (err == 0 && QnEof(other.handle()) == 0 && !portionLater()) QnPrev(other.handle(), err);
  ASSERT_EQ(err, 0);
  ASSERT_TRUE(portionLater());
  const int32_t dataPage = QnGetCurrentAddress(other.handle()) >> 16;

  const struct {
    const char* change;
    std::function<void()> make;
    int32_t restarts;
  } cases[] = {
      {"a portion removed", [&] { QnPutVar(other.handle(), "", 0, err); }, 0},
      {"a card inserted", [&] {
         std::string card = damage::NewCard(0);
         QnInsert(other.handle(), card.data(), 0, err);
       }, 1},
  };
  for (const auto& c : cases) {
    const int32_t pages = Pages();
    bool changed = false;
    QnScanOptions options;
    options.bytesPerHold = PageSize();
    options.progress = [&](const QnProgress& p) {
      if (!changed && p.stage == QnStageReading && p.done > dataPage) {
        c.make();
        changed = true;
      }
      return true;
    };
    QnVerifyReport report;
    ASSERT_EQ(QnVerify(db.handle(), report, options), 0) << c.change;
    EXPECT_EQ(err, 0) << c.change;
    EXPECT_TRUE(report.problems.empty()) << c.change << "\n" << Lines(report);
    EXPECT_EQ(report.restarts, c.restarts) << c.change;
    // The stepped image showed the change in place: one more hold checked it.
    if (c.restarts == 0) {
      EXPECT_EQ(report.holds, pages + 1) << c.change;
    }
  }
  QnClose(other.handle());
  EXPECT_DATABASE_SOUND(path);
}

// What programs hold, and what a program that ended without closing left,
// is lock state, not damage.
TEST_F(Verify, ReportsTheLockStateApartFromDamage) {
  ChildProcess crashed([&](ChildProcess&) { return damage::CrashHoldingACard(path); });
  ASSERT_EQ(crashed.Join(), 0);
  Opened db(path);
  QnVerifyReport report;
  ASSERT_EQ(QnVerify(db.handle(), report), 0);
  EXPECT_TRUE(report.problems.empty()) << Lines(report);
  EXPECT_EQ(report.openCount, 2);
  EXPECT_EQ(report.lockedRecords, 1);
  ASSERT_EQ(report.indexesInUse.size(), 1u);
  EXPECT_EQ(report.indexesInUse[0].name, "CITY");
  EXPECT_EQ(report.indexesInUse[0].useCount, 1);
  EXPECT_DATABASE_SOUND(path);
}

// A real second program inserts cards with portions while this one
// verifies in holds of sixteen pages, again and again.
TEST_F(Verify, NoFalseProblemWhileAnotherProgramInserts) {
  const std::string stop = dir.File("stop");
  ChildProcess inserter([&](ChildProcess& self) { return damage::InsertCards(path, 400, stop, self); });
  inserter.WaitForChild();
  Opened db(path);
  int32_t holds = 0, restarts = 0;
  for (int verification = 0; verification < 4; ++verification) {
    QnScanOptions options;
    options.bytesPerHold = 16 * PageSize();
    QnVerifyReport report;
    ASSERT_EQ(QnVerify(db.handle(), report, options), 0);
    ASSERT_TRUE(report.problems.empty()) << Lines(report);
    holds += report.holds;
    restarts += report.restarts;
  }
  WriteWholeFile(stop, "");
  EXPECT_EQ(inserter.Join(), 0);
  // The other program's inserts landed between holds: readings started
  // again, and after three restarts the file was read in one hold.
  EXPECT_GT(restarts, 0);
  RecordProperty("holds", holds);
  RecordProperty("restarts", restarts);
  EXPECT_DATABASE_SOUND(path);
}

class DamagedCardFile : public Verify, public ::testing::WithParamInterface<damage::Case> {};

TEST_P(DamagedCardFile, IsReportedWithItsKindAndEveryRecordIsSalvaged) {
  const std::string cut = damage::Damage(path, GetParam());
  Opened db(path);
  QnVerifyReport report;
  ASSERT_EQ(QnVerify(db.handle(), report), 0);
  EXPECT_TRUE(HasKind(report, GetParam().kind)) << Lines(report);
  // The tests' checker is the same verifier over the file's bytes.
  EXPECT_EQ(CheckDatabaseFile(path).Summary(), Lines(report));

  std::vector<damage::Card> found;
  int cutPortions = 0;
  ASSERT_EQ(QnSalvageRecords(db.handle(), [&](const QnSalvagedRecord& r) {
              EXPECT_TRUE(r.intact);
              found.push_back({r.record, r.portion});
              cutPortions += r.portionCut ? 1 : 0;
              return true;
            }),
            0);
  std::sort(found.begin(), found.end());
  EXPECT_TRUE(found == damage::Salvageable(cards, cut));
  EXPECT_EQ(cutPortions, cut.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCardFile, ::testing::ValuesIn(damage::Cases()),
                         [](const auto& info) { return damage::CaseName(info.param); });

TEST_F(Verify, SalvageStopsWhenTold) {
  Opened db(path);
  int seen = 0;
  EXPECT_EQ(QnSalvageRecords(db.handle(), [&](const QnSalvagedRecord&) { return ++seen < 5; }),
            QnErrLockTimeout);
  EXPECT_EQ(seen, 5);
}

}  // namespace
