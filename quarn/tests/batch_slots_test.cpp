// Slots taken in pages that the open change already holds: inside a batch
// the inserts that fill a page take no lock of it, and another program that
// holds that page's lock delays none of them and makes none pass the page
// by; what stays is the locking of each new page's place and neighbour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "card_file_test.h"
#include "child_process.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "quarn/quarn.h"

namespace {

namespace layout = quarn::detail::layout;
namespace bytes = quarn::detail::bytes;

class BatchSlots : public CardFileTest {
 protected:
  int32_t PageSize() {
    const std::string file = ReadWholeFile(path_);
    return bytes::GetLong(reinterpret_cast<const uint8_t*>(file.data()), layout::hdr::kPageSize);
  }
  int32_t InsertedPage(int i) {
    EXPECT_EQ(Insert(i), 0) << "card " << i;
    return layout::AddressPage(QnGetCurrentAddress(handle_));
  }
};

// Five cards to a page: the four that follow a page's first card go into
// the page the change holds, with no lock call at all.
TEST_F(BatchSlots, CardsThatFillAHeldPageTakeNoLock) {
  int16_t err = 0;
  QnBeginBatch(handle_, err);
  ASSERT_EQ(err, 0);
  constexpr int kPages = 40, kPerPage = 5;
  int64_t fillingLocks = 0, newPageLocks = 0;
  for (int p = 0; p < kPages; ++p) {
    int32_t first = 0;
    for (int k = 0; k < kPerPage; ++k) {
      const QnIoCounters before = QnGetIoCounters();
      const int32_t page = InsertedPage(p * kPerPage + k);
      (k == 0 ? newPageLocks : fillingLocks) += QnGetIoCounters().locks - before.locks;
      if (k == 0) first = page;
      EXPECT_EQ(page, first) << "card " << p * kPerPage + k;
    }
  }
  QnEndBatch(handle_, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(fillingLocks, 0);
  // A new page: its place past the end of the file and its neighbour in the
  // data-page chain, each locked and unlocked once.
  EXPECT_LE(newPageLocks, 4 * kPages);
  EXPECT_EQ(QnRecordCount(handle_), kPages * kPerPage);
}

// Another program holds the lock of the page the batch is filling: the
// batch's next cards still go into that page, at once (a lock wait would
// have made them pass it by for a new page).
TEST_F(BatchSlots, AnotherProgramsLockOfAHeldPageKeepsNoCardOut) {
  int16_t err = 0;
  QnBeginBatch(handle_, err);
  ASSERT_EQ(err, 0);
  const int32_t page = InsertedPage(0);
  const std::string path = path_;
  const int64_t position = int64_t{page} * PageSize();
  const int32_t length = PageSize();
  ChildProcess holder([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t h = 0;
    if (QnFileOpen(path, QnShareDenyNone, h) != 0) return 2;
    if (QnRegionLock(h, position, length) != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    return 0;
  });
  ASSERT_TRUE(holder.WaitForChild());
  QnSetLockTimeout(18);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(InsertedPage(i), page) << "card " << i;
  holder.SignalChild();
  EXPECT_EQ(holder.Join(), 0);
  QnEndBatch(handle_, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(QnRecordCount(handle_), 5);
}

}  // namespace
