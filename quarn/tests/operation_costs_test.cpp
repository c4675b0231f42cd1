// What each card operation costs in system calls on the database file, as
// the engine's I/O counters see them: a look-up by name, a step in city
// order, an insert, an update and a delete on palomet's card file with its
// four indexes. Counts, never times: the figures are exact for a given file,
// so a change that makes an operation dearer shows here at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "card_file_test.h"
#include "pager/recovery.h"
#include "quarn/quarn.h"

namespace {

// Cards in the file before the measured operations: every index has two
// levels (a root over its leaves), as a small office's card file has.
constexpr int kCards = 1200;
// Operations measured per kind.
constexpr int kSamples = 60;

// The calls of a run of operations: the most one operation made, and all
// of them together.
struct Cost {
  int64_t most = 0;
  int64_t total = 0;
  int64_t mostLocks = 0;
  int64_t mostSizes = 0;  // file size queries
  double Mean() const { return static_cast<double>(total) / kSamples; }
};

class OperationCosts : public CardFileTest {
 protected:
  void SetUp() override {
    // A read without locks asks the journal's name once a second: a call
    // of the clock's, not of the operation's, left out here.
    quarn::detail::SetJournalNameCheckTicksForTests(int64_t{1} << 40);
    CardFileTest::SetUp();
    for (int i = 0; i < kCards; ++i) InsertOrFail(i);
  }
  void InsertOrFail(int i) { ASSERT_EQ(Insert(i), 0) << "card " << i; }
  void Use(const char* index) {
    int16_t err = 0;
    QnSetIndex(handle_, index, err);
    ASSERT_EQ(err, 0);
  }
  void FindByName(int i) {
    int16_t err = 0;
    QnSeekEqual(handle_, cards::MakeCard(i)[cards::kName].data(), err);
    ASSERT_EQ(err, 0);
    ASSERT_NE(QnGetCurrentAddress(handle_), 0) << "card " << i;
  }
  void Read(int16_t lockMode) {
    int16_t err = 0;
    QnGetRecord(handle_, record_.data(), lockMode, err);
    ASSERT_EQ(err, 0);
  }
  void Next() {
    int16_t err = 0;
    QnNext(handle_, err);
    ASSERT_EQ(err, 0);
    ASSERT_NE(QnGetCurrentAddress(handle_), 0);
  }

  // Runs operation(i) for i in 0..kSamples-1 and counts each one's calls.
  static Cost Measure(const std::function<void(int)>& operation) {
    Cost cost;
    for (int i = 0; i < kSamples; ++i) {
      const QnIoCounters before = QnGetIoCounters();
      operation(i);
      const QnIoCounters after = QnGetIoCounters();
      const int64_t calls = after.Total() - before.Total();
      cost.most = std::max(cost.most, calls);
      cost.total += calls;
      cost.mostLocks = std::max(cost.mostLocks, after.locks - before.locks);
      cost.mostSizes = std::max(cost.mostSizes, after.sizes - before.sizes);
    }
    return cost;
  }

  void TearDown() override {
    quarn::detail::SetJournalNameCheckTicksForTests(0);
    CardFileTest::TearDown();
  }
};

// Upper bounds of the calls of one operation: the worst one, the mean, and
// the most lock calls and size queries one operation made.
struct Bound {
  const char* operation;
  int64_t most;
  double mean;
  int64_t mostLocks;
  int64_t mostSizes;
};

void ExpectWithin(const Cost& cost, const Bound& bound) {
  EXPECT_LE(cost.most, bound.most) << bound.operation;
  EXPECT_LE(cost.Mean(), bound.mean) << bound.operation;
  EXPECT_LE(cost.mostLocks, bound.mostLocks) << bound.operation;
  EXPECT_LE(cost.mostSizes, bound.mostSizes) << bound.operation;
}

// A look-up and a step are at the floor the sharing rules leave, and take
// no lock: a seek reads the definition entry, whose values tell that the
// tree pages kept from earlier operations are current, and needs no lock
// when they are all it reads; a step from a position the entry still
// vouches for does the same; the read of the record reads the data page and
// then the journal's header, whose emptied mark tells that no change began
// or ended since this program last looked under the header-page lock. The
// pages a change wrote stay kept for the operations after it. On a local
// disk those reads are copies out of memory maps of the database and of
// the journal's header, so neither operation makes a system call.
TEST_F(OperationCosts, EachCardOperationStaysWithinItsSystemCalls) {
  // The journal's share: every hold of the header-page lock reads the
  // journal's header once (a change that a program left unfinished is
  // rolled back first); a change is written out once, each page once and
  // pages that follow each other in the file (the header page and the
  // index-definition page after it) in one write, behind the journal's one
  // write, under the journal's lock and the index locks, and the journal
  // emptied after. No data page is locked
  // inside the header-page lock, and the file's size is asked only where
  // another change came between (a change of this program's own moves the
  // journal's mark to one it knows).
  const Bound bounds[] = {
      {"look up", 0, 0.0, 0, 0},
      {"step", 0, 0.0, 0, 0},
      {"insert", 25, 22.1, 8, 1},
      {"update", 22, 22.0, 8, 1},
      {"delete", 22, 20.1, 6, 1},
  };
  Use("rname");
  // A look-up: find the card by name, read it.
  ExpectWithin(Measure([&](int i) {
                 FindByName(i * 7);
                 Read(0);
               }),
               bounds[0]);
  // A step in city order: the next card, read it.
  Use("city");
  for (int i = 0; i < 5; ++i) Next();
  ExpectWithin(Measure([&](int) {
                 Next();
                 Read(0);
               }),
               bounds[1]);
  // New cards.
  ExpectWithin(Measure([&](int i) { InsertOrFail(kCards + i); }), bounds[2]);
  // A change of the zip code: find, read locked, rewrite and unlock.
  Use("rname");
  ExpectWithin(Measure([&](int i) {
                 FindByName(i * 11);
                 Read(4);
                 const std::string zip = cards::Pad(std::to_string(i), 10);
                 std::copy(zip.begin(), zip.end(),
                           record_.begin() + cards::kColumns[cards::kZip].offset);
                 int16_t err = 0;
                 QnUpdate(handle_, record_.data(), 5, err);
                 ASSERT_EQ(err, 0);
               }),
               bounds[3]);
  // Deleting a card found by name.
  ExpectWithin(Measure([&](int i) {
                 FindByName(i * 13 + 1);
                 int16_t err = 0;
                 QnDelete(handle_, err);
                 ASSERT_EQ(err, 0);
               }),
               bounds[4]);
}

}  // namespace
