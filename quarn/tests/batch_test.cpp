// Batches: a handle's operations inside one hold of the header-page lock and
// of every index lock, for bulk work. The holds are real locks that other
// programs meet; the operations inside take none of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_file_test.h"
#include "child_process.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "quarn/quarn.h"

namespace {

using namespace quarn::detail;

class Batches : public CardFileTest {
 protected:
  // Whether the card is found by name through another open of the file.
  static bool FoundElsewhere(const std::string& path, int i) {
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    if (err != 0) return false;
    QnSetIndex(h, "rname", err);
    QnSeekEqual(h, cards::MakeCard(i)[cards::kName].data(), err);
    const bool found = err == 0 && QnGetCurrentAddress(h) != 0;
    QnClose(h);
    return found;
  }
};

TEST_F(Batches, InsertsInABatchTakeOnlyTheirDataPagesLocks) {
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Insert(i), 0);
  int16_t err = 0;
  QnBeginBatch(handle_, err);
  ASSERT_EQ(err, 0);
  constexpr int kInserts = 200;
  const QnIoCounters before = QnGetIoCounters();
  for (int i = 50; i < 50 + kInserts; ++i) ASSERT_EQ(Insert(i), 0);
  const QnIoCounters after = QnGetIoCounters();
  QnEndBatch(handle_, err);
  EXPECT_EQ(err, 0);
  // What is left: the head of the slot chain, read from the file and
  // locked once; every page after it is one the batch's change holds, and
  // a page the change holds, or a new one past the end, is taken without a
  // page lock (every program reads and writes data pages only under the
  // header-page lock the batch holds). The header, the definition page and
  // the tree pages are read once, and the file's size is known from the
  // change before.
  EXPECT_LE(after.locks - before.locks, 2);
  EXPECT_LE(after.sizes - before.sizes, 1);
  EXPECT_LE(after.reads - before.reads, 10);
  EXPECT_TRUE(FoundElsewhere(path_, 50 + kInserts - 1));
  EXPECT_EQ(QnRecordCount(handle_), 50 + kInserts);
}

// Another program finds the header page and every index entry locked while
// the batch is open, and everything the batch did once it has ended.
TEST_F(Batches, AnotherProgramMeetsTheBatchsLocksAndThenItsChanges) {
  ASSERT_EQ(Insert(0), 0);
  // Where the header page and the first index's entry lie.
  const std::string file = ReadWholeFile(path_);
  const auto* header = reinterpret_cast<const uint8_t*>(file.data());
  const int32_t pageSize = bytes::GetLong(header, layout::hdr::kPageSize);
  const int64_t entry = int64_t{bytes::GetLong(header, layout::hdr::kIndexDefPage)} * pageSize +
                        layout::idxpage::kEntries;
  int16_t err = 0;
  QnBeginBatch(handle_, err);
  ASSERT_EQ(err, 0);
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(Insert(i), 0);
  const std::string path = path_;
  // One attempt at each lock (no wait): 33 while the batch holds it.
  const auto tryLocks = [=] {
    int16_t h = 0;
    if (QnFileOpen(path, QnShareDenyNone, h) != 0) return -1;
    const int16_t onHeader = QnRegionLock(h, 0, pageSize);
    if (onHeader == 0) QnRegionUnlock(h, 0, pageSize);
    const int16_t onEntry = QnRegionLock(h, entry, layout::idxdef::kFixedSize);
    if (onEntry == 0) QnRegionUnlock(h, entry, layout::idxdef::kFixedSize);
    QnFileClose(h);
    return onHeader == QnLockedByOther && onEntry == QnLockedByOther ? 1 : onHeader == 0 && onEntry == 0 ? 0 : 2;
  };
  ChildProcess during([&](ChildProcess&) {
    QnServicesInstall();
    return tryLocks();
  });
  EXPECT_EQ(during.Join(), 1) << "both locked while the batch is open";
  QnEndBatch(handle_, err);
  ASSERT_EQ(err, 0);
  ChildProcess after([&](ChildProcess&) {
    QnServicesInstall();
    const int locks = tryLocks();
    return locks != 0 ? 10 + locks : FoundElsewhere(path, 20) ? 0 : 1;
  });
  EXPECT_EQ(after.Join(), 0) << "both free, and the batch's last card found";
}

TEST_F(Batches, OneAtATimeAndClosedWithTheHandle) {
  int16_t err = 0;
  QnEndBatch(handle_, err);
  EXPECT_EQ(err, QnErrNoRecord) << "no batch is open";
  QnBeginBatch(handle_, err);
  ASSERT_EQ(err, 0);
  QnBeginBatch(handle_, err);
  EXPECT_EQ(err, QnErrBusy) << "one is open already";
  ASSERT_EQ(Insert(1), 0);
  // Indexes dropped and made again inside the batch: their own locks lie
  // inside the batch's.
  QnDropIndex(handle_, "zip", err);
  EXPECT_EQ(err, 0);
  QnCreateIndex(handle_, "zip", 0, {"zip", "rname"}, err);
  EXPECT_EQ(err, 0);
  ASSERT_EQ(Insert(2), 0);
  QnClose(handle_);
  EXPECT_TRUE(FoundElsewhere(path_, 2)) << "the close ended the batch";
  QnOpen(path_, handle_, err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(QnRecordCount(handle_), 2);
}

}  // namespace
