// QnReset and QnResetRecord: stored lock state put back after a crash, and
// every record's CRC-32 stamped afresh.
#include <gtest/gtest.h>

#include "format/bytes.h"
#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/chains.h"
#include "pager/page_io.h"

using namespace quarn::detail;

namespace {

// Each test starts from a file with stale open, busy, lock and use counts and two altered records.
// The damage is written straight into the file while the engine has it open.
class Reset : public EngineTest {
 protected:
  void SetUp() override {
    handle = MakeRaw("r.dat", 1024, 100);
    // A slot takes 116 bytes and the first starts at offset 20, so a 1024-byte page holds eight.
    // Twelve records fill page 1 and put four on page 2.
    for (int i = 0; i < 12; ++i) records.push_back(AddRecord(handle, static_cast<uint8_t>('a' + i)));
    AddIndexDefinitions();
    // What a crashed program leaves behind.
    PutFileWord(path, layout::hdr::kOpenCount, 7);
    PutFileWord(path, layout::hdr::kBusyFlag, 1);
    for (int32_t r : records) PutFileWord(path, Slot(r) + layout::slot::kLockCount, 3);
    // Record bytes changed outside the engine.
    PutFileLong(path, Slot(records[0]) + layout::slot::kData, 0x41424344);
    // The first record lies on page 1 and the last on page 2, so a reset that stopped after one
    // page would leave a wrong CRC.
    PutFileLong(path, Slot(records[11]) + layout::slot::kData, 0x41424344);
  }
  int64_t Slot(int32_t address) {
    return int64_t{layout::AddressPage(address)} * 1024 + layout::AddressOffset(address);
  }
  bool CrcMatches(int32_t address) {
    // The 116 bytes are the slot's own fields and 100 bytes of data; the CRC covers the data
    // alone.
    const std::string slot = ReadWholeFile(path).substr(static_cast<size_t>(Slot(address)), 116);
    int32_t crc = 0;
    QnCrc32(slot.data() + layout::slot::kData, 100, crc);
    return crc == bytes::GetLong(reinterpret_cast<const uint8_t*>(slot.data()), layout::slot::kCrc);
  }
  // An index-definition page with two one-segment entries in use.
  void AddIndexDefinitions() {
    // AllocPage works on CurrentDb(), so the handle has to be selected first.
    ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
    ASSERT_EQ(AllocPage(CurrentDb(), indexPage), 0);
    const int64_t at = int64_t{indexPage} * 1024;
    PutFileWord(path, at, layout::kind::kIndexDef);
    PutFileLong(path, at + layout::page::kLink, 0);
    for (int32_t e = 0; e < 2; ++e) {
      // An empty index of one ascending text segment over the first bytes.
      const int64_t entry = at + layout::idxpage::kEntries + e * 80;
      // Stored low byte first, 0x20202041 becomes the letter A and three blanks. The loop below
      // pads the name with blanks up to byte 30.
      PutFileLong(path, entry, e == 0 ? 0x20202041 : 0x20202042);
      for (int32_t i = 4; i < 30; i += 2) PutFileWord(path, entry + i, 0x2020);
      PutFileWord(path, entry + layout::idxdef::kSegmentCount, 1);
      PutFileLong(path, entry + layout::idxdef::kKeyLength, 10);
      PutFileLong(path, entry + layout::idxdef::kChangeCounter, static_cast<int32_t>(0x80000000u));
      PutFileWord(path, entry + layout::idxdef::kUseCount, 4);
      const int64_t segment = entry + layout::idxdef::kSegments;
      PutFileLong(path, segment + layout::segment::kLength, 10);
      PutFileWord(path, segment + layout::segment::kType, QnString);
    }
    // What is left of the page after its 10-byte head and two entries of 80 bytes: 854.
    PutFileLong(path, at + layout::idxpage::kFreeBytes, 1024 - 10 - 160);
    PutFileLong(path, layout::hdr::kIndexDefPage, indexPage);
    PutFileWord(path, layout::hdr::kIndexCount, 2);
  }
  int16_t handle = 0;
  int32_t indexPage = 0;
  std::vector<int32_t> records;
  std::string path = dir.File("r.dat");
};

TEST_F(Reset, PutsEveryStoredMarkerBack) {
  EXPECT_FALSE(CrcMatches(records[0]));
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  ASSERT_EQ(QnReset(), 0);
  // The count goes to 1 and not 0, since the handle that runs the reset is still open.
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 1);
  EXPECT_EQ(FileWord(path, layout::hdr::kBusyFlag), 0);
  for (int32_t r : records) {
    EXPECT_EQ(FileWord(path, Slot(r) + layout::slot::kLockCount), 0);
    EXPECT_TRUE(CrcMatches(r));
  }
  for (int32_t e = 0; e < 2; ++e)
    EXPECT_EQ(FileWord(path, int64_t{indexPage} * 1024 + 10 + e * 80 + layout::idxdef::kUseCount), 0);
  // The free slots are left as they were.
  EXPECT_EQ(FileLong(path, 2 * 1024 + layout::datapage::kFirstFree), 20 + 4 * 116);
  // The made-up indexes hold no keys; without them the file is sound.
  PutFileLong(path, layout::hdr::kIndexDefPage, 0);
  PutFileWord(path, layout::hdr::kIndexCount, 0);
  // The header must stop naming the page before it is freed, or the file would refer to a free
  // page as its index definitions.
  ASSERT_EQ(FreePage(CurrentDb(), indexPage), 0);
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Reset, ARecordChangedOutsideTheEngineReadsAsIntactAfterwards) {
  std::vector<uint8_t> record(100);
  int16_t err = 0;
  QnGetRecordAt(handle, records[0], record.data(), 0, err);
  EXPECT_EQ(err, QnErrBadCrc);
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  // The reset accepts the data as it finds it: it stamps a new CRC and does not bring the old
  // bytes back.
  ASSERT_EQ(QnReset(), 0);
  QnGetRecordAt(handle, records[0], record.data(), 0, err);
  EXPECT_EQ(err, 0);
  // 0x41424344 is stored low byte first, as 44 43 42 41, which reads DCBA.
  EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "DCBA");
}

TEST_F(Reset, OneRecordAlone) {
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  ASSERT_EQ(QnResetRecord(records[11]), 0);
  EXPECT_TRUE(CrcMatches(records[11]));
  EXPECT_EQ(FileWord(path, Slot(records[11]) + layout::slot::kLockCount), 0);
  EXPECT_FALSE(CrcMatches(records[0]));
  // The neighbours keep their stale count of 3 and their wrong CRC, and the header keeps its 7.
  EXPECT_EQ(FileWord(path, Slot(records[1]) + layout::slot::kLockCount), 3);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 7);
  // Offset 21 lies inside the first slot, which starts at 20. The next call has a proper offset,
  // but on a page that holds no records.
  EXPECT_EQ(QnResetRecord(layout::MakeAddress(1, 21)), QnErrNotDataPage);
  EXPECT_EQ(QnResetRecord(layout::MakeAddress(99, 20)), QnErrNotDataPage);
}

TEST_F(Reset, WaitsForTheWholeFileUntilCancelled) {
  const std::string p = path;
  ChildProcess child([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t h = 0;
    if (QnFileOpen(p, QnShareDenyNone, h) != 0) return 2;
    // The child locks the 1024 bytes of page 2 only. That one page is enough to hold up a reset,
    // which needs the whole file.
    if (QnRegionLock(h, 2048, 1024) != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    return 0;
  });
  child.WaitForChild();
  int asked = 0;
  // The first three questions are answered false and the fourth true, so the reset has to try
  // repeatedly before it gives up.
  QnSetCancelTest([&] { return ++asked > 3; });
  ASSERT_EQ(SelectHandle(handle, "", false, false), 0);
  EXPECT_EQ(QnReset(), QnErrLockTimeout);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 7) << "nothing was reset";
  // The child keeps its lock until this signal, so the open count was checked while the file was
  // still held.
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
