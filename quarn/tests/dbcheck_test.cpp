// The structural checker itself: a small hand-built database is sound, and
// each kind of damage is reported.
#include <gtest/gtest.h>

#include <functional>

#include "format/bytes.h"
#include "dbcheck.h"
#include "format/layout.h"
#include "quarn/quarn.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

// Builds database images in memory, alters chosen bytes, writes them to a scratch file and
// compares the checker's report with what was done. The first group of tests starts from an image
// laid down byte by byte, so it depends on the layout constants and not on the engine writing a
// file. The second group lets the engine create an indexed file, reads it back after closing, and
// edits those bytes. In both, the undamaged image is checked too, so a reported problem can be put
// down to the edit.
constexpr int32_t kPage = 512;
constexpr int32_t kRecordLength = 10;
constexpr int32_t kSlotSize = kRecordLength + layout::slot::kOverhead;

// Header, one data page (page 1) holding two records in slots 0 and 2, and
// one free page (page 2).
std::string SmallDatabase() {
  // Zero filling matters: fields not set below, such as the header's kind and the free page's
  // link, stay 0 and are part of the sound image.
  std::string file(3 * kPage, '\0');
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  using namespace layout;
  bytes::PutLong(p, hdr::kPageSize, kPage);
  bytes::PutLong(p, hdr::kRecordLength, kRecordLength);
  bytes::PutWord(p, hdr::kFieldCount, 1);
  std::memcpy(p + hdr::kFieldDefs, "NAME", 4);
  bytes::PutLong(p, hdr::kFieldDefs + fielddef::kLength, kRecordLength);
  bytes::PutWord(p, hdr::kFieldDefs + fielddef::kType, QnString);
  bytes::PutLong(p, hdr::kFirstDataPage, 1);
  bytes::PutLong(p, hdr::kLastDataPage, 1);
  bytes::PutLong(p, hdr::kDataPageCount, 1);
  bytes::PutLong(p, hdr::kFirstSlotPage, 1);
  bytes::PutLong(p, hdr::kSlotPageCount, 1);
  bytes::PutLong(p, hdr::kActiveRecords, 2);
  bytes::PutLong(p, hdr::kFirstFreePage, 2);
  bytes::PutLong(p, hdr::kFreePageCount, 1);
  bytes::PutLong(p, hdr::kHeapDirEntries, kPage / hdr::kHeapDirDivisor);

  uint8_t* data = p + kPage;
  bytes::PutWord(data, page::kKind, kind::kData);
  // Integer division drops the tail of the page that is too short for a whole slot.
  const int32_t slots = (kPage - datapage::kSlots) / kSlotSize;
  // Free list: slot 1, then slots 3.. to the end.
  std::vector<int32_t> freeSlots = {1};
  for (int32_t i = 3; i < slots; ++i) freeSlots.push_back(i);
  // Free-list links are byte offsets from the start of the page, not slot numbers.
  auto offsetOf = [](int32_t i) { return datapage::kSlots + i * kSlotSize; };
  bytes::PutLong(data, datapage::kFirstFree, offsetOf(freeSlots[0]));
  for (size_t k = 0; k < freeSlots.size(); ++k) {
    const int32_t at = offsetOf(freeSlots[k]);
    // Slot 1 links to slot 3, slot 3 to slot 4 and so on; the last free slot ends the list with
    // -1.
    bytes::PutLong(data, at + slot::kFreeNext, k + 1 < freeSlots.size() ? offsetOf(freeSlots[k + 1]) : -1);
    bytes::PutLong(data, at + slot::kFreeMark, -1);
  }
  for (int32_t i : {0, 2}) {
    uint8_t* s = data + offsetOf(i);
    // Both literals are padded to exactly 10 characters, so the copy fills the record and leaves
    // out the terminator.
    std::memcpy(s + slot::kData, i == 0 ? "ALPHA     " : "BRAVO     ", kRecordLength);
    int32_t crc = 0;
    // The checksum covers the 10 data bytes alone and has to be computed after they are copied in.
    bytes::PutLong(s, slot::kCrc, QnCrc32(s + slot::kData, kRecordLength, crc));
  }
  uint8_t* freePage = p + 2 * kPage;
  bytes::PutWord(freePage, page::kKind, kind::kFree);
  return file;
}

struct Damage {
  const char* what;
  // Receives the first byte of the whole file, so a case adds kPage to reach page 1 and 2 * kPage
  // to reach page 2.
  std::function<void(uint8_t*)> apply;
  const char* reported;  // a piece of the expected problem text
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const Damage& c, std::ostream* out) { *out << c.what; }

class CheckerFindsDamage : public ::testing::TestWithParam<Damage> {};

TEST(Checker, AcceptsASoundDatabase) {
  ScratchDir dir;
  WriteWholeFile(dir.File("db"), SmallDatabase());
  const DbCheckReport report = CheckDatabaseFile(dir.File("db"));
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.records, 2);
  EXPECT_EQ(report.pages, 3);
}

// The damage is applied to a fresh image before it is written, so cases can't affect each other.
// Matching a piece of the summary shows that the intended check fired, not merely some check.
TEST_P(CheckerFindsDamage, AndNamesIt) {
  ScratchDir dir;
  std::string file = SmallDatabase();
  GetParam().apply(reinterpret_cast<uint8_t*>(file.data()));
  WriteWholeFile(dir.File("db"), file);
  const DbCheckReport report = CheckDatabaseFile(dir.File("db"));
  EXPECT_FALSE(report.sound()) << GetParam().what;
  EXPECT_NE(report.Summary().find(GetParam().reported), std::string::npos) << report.Summary();
}

using namespace layout;
// Each case breaks one rule and leaves the rest intact. The loops are self-links: page 2 names
// page 2, and slot 1's next offset is its own. The case of the page off every chain clears the
// free count along with the chain's head, so that the count agrees with the empty chain and the
// stray page is what remains to be found.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerFindsDamage,
    ::testing::Values(
        Damage{"record byte changed", [](uint8_t* p) { p[kPage + datapage::kSlots + slot::kData] ^= 1; }, "CRC-32"},
        Damage{"record count raised", [](uint8_t* p) { bytes::PutLong(p, hdr::kActiveRecords, 3); }, "header counts 3"},
        Damage{"free chain loops", [](uint8_t* p) { bytes::PutLong(p, 2 * kPage + page::kLink, 2); }, "belongs to"},
        Damage{"free count wrong", [](uint8_t* p) { bytes::PutLong(p, hdr::kFreePageCount, 2); }, "free-page chain"},
        Damage{"free-slot list loops", [](uint8_t* p) {
                 // datapage::kSlots + kSlotSize is the offset of slot 1, both as the place written
                 // and as the value.
                 bytes::PutLong(p, kPage + datapage::kSlots + kSlotSize + slot::kFreeNext, datapage::kSlots + kSlotSize);
               }, "free-slot list"},
        Damage{"data chain tail wrong", [](uint8_t* p) { bytes::PutLong(p, hdr::kLastDataPage, 2); }, "tail"},
        Damage{"page off every chain", [](uint8_t* p) { bytes::PutLong(p, hdr::kFirstFreePage, 0); bytes::PutLong(p, hdr::kFreePageCount, 0); }, "belongs to no chain"},
        Damage{"bad page size", [](uint8_t* p) { bytes::PutLong(p, hdr::kPageSize, 1000); }, "page size 1000"},
        Damage{"header kind", [](uint8_t* p) { bytes::PutWord(p, hdr::kKind, 3); }, "kind or link"}));

TEST(Checker, ReportsAFileTooShortToRead) {
  ScratchDir dir;
  WriteWholeFile(dir.File("db"), "tiny");
  EXPECT_FALSE(CheckDatabaseFile(dir.File("db")).sound());
  EXPECT_FALSE(CheckDatabaseFile(dir.File("missing")).sound());
}

}  // namespace

namespace {

// A database built by the engine with one index over 200 records, enough for
// a tree of several leaves at page size 512.
class CheckerOnIndexes : public ::testing::Test {
 protected:
  // Since 7 and 200 share no factor, i * 7 % 200 gives each number from 0 to 199 once, in
  // scattered order: 0, 7, 14, and at i = 29 it wraps to 3. The record is 20 + 30 characters, plus
  // one byte for snprintf's terminator.
  void SetUp() override {
    std::vector<QnFieldDef> fields = {{"KEY", QnString, 20, 0}, {"REST", QnString, 30, 0}};
    int32_t pageSize = 512, prealloc = 0;
    int16_t handle = 0, err = 0;
    QnCreate(file, pageSize, prealloc, fields, 1, handle, err);
    ASSERT_EQ(err, 0);
    QnCreateIndex(handle, "KEY", 0, {"KEY"}, err);
    ASSERT_EQ(err, 0);
    for (int i = 0; i < 200; ++i) {
      char record[51];
      snprintf(record, sizeof record, "%-20d%-30s", i * 7 % 200, "rest");
      QnInsert(handle, record, 0, err);
      ASSERT_EQ(err, 0);
    }
    QnCloseAll();
    ASSERT_TRUE(CheckDatabaseFile(file).sound());
    bytes_ = ReadWholeFile(file);
  }

  // The first page of the given kind.
  uint8_t* FirstPageOfKind(int16_t kind) {
    const int32_t pageSize = bytes::GetLong(Bytes(), layout::hdr::kPageSize);
    // Starts at page 1, as the header is not a candidate. The result points into bytes_, so edits
    // through it reach the file when Problems() writes it; null means no page matched, which
    // callers must test.
    for (size_t at = pageSize; at < bytes_.size(); at += pageSize)
      if (bytes::GetWord(Bytes() + at, layout::page::kKind) == kind) return Bytes() + at;
    return nullptr;
  }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(bytes_.data()); }
  std::string Problems() {
    WriteWholeFile(file, bytes_);
    return CheckDatabaseFile(file).Summary();
  }

  // dir must stay declared before file, whose initializer uses it.
  ScratchDir dir;
  std::string file = dir.File("indexed.dat");
  std::string bytes_;
};

// Keys begin with a digit, so 'Z' is sure to change the key while the index still holds the old
// one. The checksum is redone over all 50 bytes after the edit.
TEST_F(CheckerOnIndexes, SeesARecordUnderAnotherKey) {
  uint8_t* data = FirstPageOfKind(layout::kind::kData);
  ASSERT_NE(data, nullptr);
  uint8_t* slot = data + layout::datapage::kSlots;
  slot[layout::slot::kData] = 'Z';  // the key changes, the CRC is made to match
  int32_t crc = 0;
  bytes::PutLong(slot, layout::slot::kCrc, QnCrc32(slot + layout::slot::kData, 50, crc));
  EXPECT_NE(Problems().find("under another key"), std::string::npos);
}

// Page 0 is the header, so it can't be a leaf's parent. The swap exchanges the first characters of
// two neighbouring 20-byte keys, which breaks the order only if they differ: "0" and "1" become
// "1" and "0". One check has to report both problems.
TEST_F(CheckerOnIndexes, SeesAWrongParentAndKeysOutOfOrder) {
  uint8_t* leaf = FirstPageOfKind(layout::kind::kLeaf);
  ASSERT_NE(leaf, nullptr);
  bytes::PutLong(leaf, layout::node::kParent, 0);
  std::swap(leaf[layout::node::kKeys], leaf[layout::node::kKeys + 20]);
  const std::string problems = Problems();
  EXPECT_NE(problems.find("as parent"), std::string::npos) << problems;
  EXPECT_NE(problems.find("out of order"), std::string::npos) << problems;
}

}  // namespace
