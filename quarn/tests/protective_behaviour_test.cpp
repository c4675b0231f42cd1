// Scenarios in which a careless engine would corrupt a database, lose a
// record, touch memory outside a buffer or hang: pages that empty and fill
// again, damaged headers and slots, index removal with moved definitions,
// trees with small nodes, key segments that do not fit, portions that are
// replaced, and record changes through a stale view. Each scenario ends
// with the structural checker on the file it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>

#include "format/bytes.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "index_fixture.h"
#include "format/layout.h"
#include "record_db.h"

using namespace quarn::detail;

namespace {

using testdb::Database;
using testdb::ReadDefinitions;
using testdb::Rec;

namespace hdr = layout::hdr;

int64_t PageStart(const std::string& path, int32_t page) {
  return int64_t{page} * FileLong(path, hdr::kPageSize);
}

// Every record address in physical order, bounded.
std::vector<int32_t> PhysicalAddresses(int16_t handle) {
  std::vector<int32_t> addresses;
  int16_t err = 0;
  QnSetIndex(handle, "", err);
  EXPECT_EQ(err, 0);
  QnFirst(handle, err);
  while (err == 0 && QnGetCurrentAddress(handle) != 0 && addresses.size() < 100000) {
    addresses.push_back(QnGetCurrentAddress(handle));
    QnNext(handle, err);
  }
  EXPECT_EQ(err, 0);
  return addresses;
}

// Pages that hold one record each empty completely and fill again: every
// new record is visible in physical order and to an index built later, and
// the header's data-page chain agrees with the file.
TEST(OneRecordPages, StayVisibleAfterTheFileEmptiedAndFilledAgain) {
  ScratchDir dir;
  Database db(dir, {testdb::kOneSlotFiller, false, -1});
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_NE(db.Insert({"R" + std::to_string(i), i}), 0);
    int16_t err = 0;
    QnSetIndex(db.handle(), "", err);
    QnFirst(db.handle(), err);
    for (int i = 0; i < 4; ++i) {
      QnDelete(db.handle(), err);
      ASSERT_EQ(err, 0);
    }
    EXPECT_EQ(FileLong(db.path(), hdr::kActiveRecords), 0);
    EXPECT_EQ(FileLong(db.path(), hdr::kDataPageCount), 0);
    EXPECT_EQ(FileLong(db.path(), hdr::kFirstDataPage), 0);
    EXPECT_EQ(FileLong(db.path(), hdr::kLastDataPage), 0);
    EXPECT_DATABASE_SOUND(db.path());
  }
  for (int i = 0; i < 3; ++i) db.Insert({"N" + std::to_string(i), 10 + i});
  EXPECT_EQ(PhysicalAddresses(db.handle()).size(), 3u);
  EXPECT_EQ(FileLong(db.path(), hdr::kDataPageCount), 3);
  db.Index("num", {"num"});
  EXPECT_EQ(db.Walk("num"), (std::vector<std::string>{"N0", "N1", "N2"}));
  EXPECT_EQ(QnRecordCount(db.handle()), 3);
  db.Close();
}

// Pages of one record each that empty in any order and fill again in any
// order: physical order always visits exactly the stored records, and so
// does an index built from it.
TEST(OneRecordPages, EmptiedAndFilledInAnyOrderStayInPhysicalOrder) {
  ScratchDir dir;
  Database db(dir, {testdb::kOneSlotFiller, false, -1});
  std::mt19937 random(5);
  std::set<int32_t> live;
  int32_t next = 0;
  for (int batch = 0; batch < 12; ++batch) {
    for (int i = 0; i < 6; ++i) {
      if (!live.empty() && random() % 2 == 0) {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        int16_t err = 0;
        QnGoToRecord(db.handle(), *it, err);
        QnDelete(db.handle(), err);
        ASSERT_EQ(err, 0);
        live.erase(it);
      } else {
        const int32_t address = db.Insert({"R", next++});
        ASSERT_NE(address, 0);
        live.insert(address);
      }
    }
    const std::vector<int32_t> seen = PhysicalAddresses(db.handle());
    EXPECT_EQ(std::set<int32_t>(seen.begin(), seen.end()), live) << "batch " << batch;
    EXPECT_EQ(seen.size(), live.size()) << "batch " << batch;
    EXPECT_EQ(FileLong(db.path(), hdr::kActiveRecords), static_cast<int32_t>(live.size()));
    EXPECT_DATABASE_SOUND(db.path());
  }
  db.Index("num", {"num"});
  EXPECT_EQ(db.Walk("num").size(), live.size());
  db.Close();
}

// Headers with values that no sound file holds are refused at open with
// -11; the file is left exactly as it was.
TEST(DamagedHeader, IsRefusedAtOpenAndLeftAlone) {
  struct Case {
    const char* what;
    int32_t offset;
    int32_t value;
    bool word;
  };
  const std::vector<Case> cases = {
      {"page size 0", hdr::kPageSize, 0, false},
      {"page size 256", hdr::kPageSize, 256, false},
      {"page size not a multiple of 512", hdr::kPageSize, 1537, false},
      {"page size above the largest", hdr::kPageSize, 65536, false},
      {"negative page size", hdr::kPageSize, -1536, false},
      {"record longer than a page", hdr::kRecordLength, 4000, false},
      {"negative record length", hdr::kRecordLength, -20, false},
      {"more fields than the header holds", hdr::kFieldCount, 32000, true},
      {"negative field count", hdr::kFieldCount, -3, true},
      {"more indexes than the definition page holds", hdr::kIndexCount, 30000, true},
      {"negative index count", hdr::kIndexCount, -1, true},
      {"heap directory larger than a page", hdr::kHeapDirEntries, 100000, false},
      {"negative heap directory", hdr::kHeapDirEntries, -4, false},
  };
  ScratchDir dir;
  const std::string path = dir.File("valid.dat");
  {
    Database db(dir, {}, "valid.dat");
    db.Index("num", {"num"});
    for (int i = 0; i < 5; ++i) db.Insert({"R" + std::to_string(i), i});
  }
  const std::string valid = ReadWholeFile(path);
  for (const Case& c : cases) {
    WriteWholeFile(path, valid);
    if (c.word)
      PutFileWord(path, c.offset, static_cast<int16_t>(c.value));
    else
      PutFileLong(path, c.offset, c.value);
    const std::string damaged = ReadWholeFile(path);
    int16_t handle = 0, err = 0;
    QnOpen(path, handle, err);
    EXPECT_EQ(err, QnErrBadPageKind) << c.what;
    if (err == 0) QnClose(handle);
    EXPECT_EQ(ReadWholeFile(path), damaged) << c.what;
  }
}

// A definition entry whose segment count runs past the definition page, or
// is zero, makes the index unusable with a code; the records stay readable
// in physical order.
TEST(DamagedIndexDefinition, IsRefusedWhenSelected) {
  for (const int16_t segments : {int16_t{0}, int16_t{-1}, int16_t{5000}}) {
    ScratchDir dir;
    Database db(dir);
    db.Index("num", {"num"});
    for (int i = 0; i < 5; ++i) db.Insert({"R" + std::to_string(i), i});
    db.Close();
    const int32_t defPage = FileLong(db.path(), hdr::kIndexDefPage);
    PutFileWord(db.path(),
                PageStart(db.path(), defPage) + layout::idxpage::kEntries + layout::idxdef::kSegmentCount,
                segments);
    int16_t handle = 0, err = 0;
    QnOpen(db.path(), handle, err);
    if (err != 0) {
      EXPECT_EQ(err, QnErrBadPageKind) << segments;
      continue;
    }
    QnSetIndex(handle, "num", err);
    EXPECT_EQ(err, QnErrBadPageKind) << segments;
    EXPECT_EQ(PhysicalAddresses(handle).size(), 5u) << segments;
    QnClose(handle);
  }
}

// Record addresses that lead to no record slot: a read or a move answers
// with a code and the file is not touched.
TEST(RecordAddresses, ThatNameNoSlotAreRefused) {
  ScratchDir dir;
  Database db(dir, {0, true, -1});
  db.Index("num", {"num"});
  const int32_t first = db.Insert({"A", 1});
  db.Insert({"B", 2});
  int16_t err = 0;
  QnPutVar(db.handle(), std::string(300, 'p'), 0, err);
  ASSERT_EQ(err, 0);
  const int32_t heapAddress = QnGetVarAddress(db.handle());
  ASSERT_NE(heapAddress, 0);
  const int32_t page = layout::AddressPage(first);
  const int32_t slotSize = db.recordLength() + layout::slot::kOverhead;
  const int32_t defPage = FileLong(db.path(), hdr::kIndexDefPage);
  struct Case {
    const char* what;
    int32_t address;
    std::set<int16_t> codes;
  };
  const std::vector<Case> cases = {
      {"inside a slot", first + 4, {QnErrNotDataPage}},
      {"between the page fields and the first slot", layout::MakeAddress(page, 10), {QnErrNotDataPage}},
      {"past the last slot", layout::MakeAddress(page, db.pageSize() - 4), {QnErrNotDataPage}},
      {"one slot size past the page", layout::MakeAddress(page, 20 + 200 * slotSize), {QnErrNotDataPage}},
      {"the header page", layout::MakeAddress(0, 20), {QnErrNotDataPage, QnErrNoRecord}},
      {"a heap page", heapAddress, {QnErrNotDataPage}},
      {"the index-definition page", layout::MakeAddress(defPage, 20), {QnErrNotDataPage}},
      {"a page past the end of the file", layout::MakeAddress(4000, 20), {QnErrNotDataPage, QnErrShortPage}},
      {"a free slot", first + slotSize * 5, {QnErrNoRecord}},
  };
  const std::string before = ReadWholeFile(db.path());
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  for (const Case& c : cases) {
    for (const int16_t lockMode : {int16_t{0}, int16_t{4}}) {
      QnGetRecordAt(db.handle(), c.address, buffer.data(), lockMode, err);
      EXPECT_TRUE(c.codes.count(err)) << c.what << ", read mode " << lockMode << ": " << err;
    }
    // In physical order a move to any address is taken as it is; every
    // operation on that record then answers with a code.
    QnSetIndex(db.handle(), "", err);
    QnGoToRecord(db.handle(), c.address, err);
    ASSERT_EQ(err, 0) << c.what;
    QnGetRecord(db.handle(), buffer.data(), 0, err);
    EXPECT_TRUE(c.codes.count(err)) << c.what << ", read: " << err;
    std::string text;
    QnGetVar(db.handle(), text, 0, err);
    EXPECT_NE(err, 0) << c.what << ", portion read";
    QnPutVar(db.handle(), "x", 0, err);
    EXPECT_NE(err, 0) << c.what << ", portion write";
    QnUpdate(db.handle(), buffer.data(), 0, err);
    EXPECT_NE(err, 0) << c.what << ", update";
    QnDelete(db.handle(), err);
    EXPECT_NE(err, 0) << c.what << ", delete";
    QnGoToRecord(db.handle(), c.address, err);
    // A step from there either fails or lands on a real record.
    QnNext(db.handle(), err);
    if (err == 0 && QnGetCurrentAddress(db.handle()) != 0) {
      QnGetRecord(db.handle(), buffer.data(), 0, err);
      EXPECT_EQ(err, 0) << c.what << ", next";
    }
    EXPECT_EQ(ReadWholeFile(db.path()), before) << c.what;
    QnSetIndex(db.handle(), "num", err);
    QnGoToRecord(db.handle(), c.address, err);
    EXPECT_NE(err, 0) << c.what << ", move in an index";
  }
  db.Close();
}

// The free-slot list of a data page is walked at most once round: a list
// that goes in a circle or points between slots ends an insert with a code.
TEST(FreeSlotList, ThatIsDamagedEndsTheInsertWithACode) {
  for (const int32_t link : {20, 21, -2, 1 << 20}) {
    ScratchDir dir;
    Database db(dir);
    const int32_t first = db.Insert({"A", 1});
    db.Close();
    const int32_t page = layout::AddressPage(first);
    const int32_t slotSize = db.recordLength() + layout::slot::kOverhead;
    const int64_t pageAt = PageStart(db.path(), page);
    // The first free slot (the second slot) links to `link`.
    const int32_t freeSlot = FileLong(db.path(), pageAt + layout::datapage::kFirstFree);
    ASSERT_EQ(freeSlot, 20 + slotSize);
    PutFileLong(db.path(), pageAt + freeSlot + layout::slot::kFreeNext, link == 20 ? freeSlot : link);
    int16_t handle = 0, err = 0;
    QnOpen(db.path(), handle, err);
    ASSERT_EQ(err, 0);
    std::vector<uint8_t> record = db.Bytes({"B", 2});
    QnInsert(handle, record.data(), 0, err);
    EXPECT_TRUE(err == QnErrNotInChain || err == QnErrNotDataPage) << link << ": " << err;
    QnClose(handle);
  }
}

// The record-definition order of integer keys: QnLong and QnAuto keys go
// -1, -2, ..., the smallest, then 0, 1, ..., the largest, as every stored
// index holds them.
TEST(IntegerKeys, KeepTheStoredOrder) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Index("id", {"id"});
  const std::vector<int32_t> values = {0, 1, -1, -2, INT32_MIN, INT32_MAX, -100, 100};
  for (const int32_t v : values) db.Insert({std::to_string(v), v, v});
  const std::vector<std::string> expected = {"-1", "-2", "-100", std::to_string(INT32_MIN),
                                             "0",  "1",  "100",  std::to_string(INT32_MAX)};
  EXPECT_EQ(db.Walk("num"), expected);
  // The auto-increment field numbered 0 from the counter: the caller's
  // number is kept for every other value.
  std::vector<std::string> byId = db.Walk("id");
  byId.erase(std::remove(byId.begin(), byId.end(), "0"), byId.end());
  std::vector<std::string> expectedId = expected;
  expectedId.erase(std::remove(expectedId.begin(), expectedId.end(), "0"), expectedId.end());
  EXPECT_EQ(byId, expectedId);
  db.Close();
}

// An index built over many existing records holds all of them, and the
// records that follow go into the same tree.
TEST(IndexBuild, OverAThousandRecordsHoldsEveryOne) {
  ScratchDir dir;
  Database db(dir);
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    names.push_back("R" + std::to_string(100000 + (i * 7919) % 1000));
    db.Insert({names.back(), (i * 7919) % 1000});
  }
  db.Index("name", {"name"});
  db.Index("num", {"num"});
  for (int i = 0; i < 20; ++i) {
    names.push_back("S" + std::to_string(i));
    db.Insert({names.back(), 2000 + i});
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(db.Walk("name"), names);
  EXPECT_EQ(db.Walk("num").size(), names.size());
  db.Close();
}

// Small nodes (long keys on small pages) split and merge internal levels
// often; after thousands of inserts and deletes in random order every
// node's parent field names the node that holds it (the checker walks the
// trees), and the index holds what the model holds.
TEST(SmallNodes, SplitAndMergeInternalLevelsSoundly) {
  ScratchDir dir;
  // Keys of 300 bytes: four to a node at the page size this layout gets.
  Database db(dir, {300, false, -1});
  db.Index("filler", {"filler"});
  db.Index("num", {"num"});
  std::mt19937 random(7);
  std::map<int32_t, int32_t> live;  // num -> address
  const auto fillerOf = [](int32_t num) { return "K" + std::to_string(1000000 + num); };
  for (int step = 0; step < 3000; ++step) {
    const bool insert = live.size() < 40 || random() % 5 < 3;
    if (insert) {
      const int32_t num = static_cast<int32_t>(random() % 100000);
      if (live.count(num)) continue;
      std::vector<uint8_t> record = db.Bytes({"x", num});
      const std::string filler = fillerOf(num);
      std::memcpy(record.data() + testdb::kBaseLength, filler.data(), filler.size());
      int16_t err = 0;
      QnInsert(db.handle(), record.data(), 0, err);
      ASSERT_EQ(err, 0);
      live[num] = QnGetCurrentAddress(db.handle());
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      int16_t err = 0;
      QnGoToRecord(db.handle(), it->second, err);
      ASSERT_EQ(err, 0);
      QnDelete(db.handle(), err);
      ASSERT_EQ(err, 0);
      live.erase(it);
    }
    if (step % 1000 == 999) EXPECT_DATABASE_SOUND(db.path());
  }
  const indextest::TreeReport tree = indextest::WalkIndex(db.path(), "filler");
  EXPECT_TRUE(tree.sound()) << tree.Summary();
  EXPECT_GE(tree.depth, 2);
  EXPECT_EQ(tree.entries.size(), live.size());
  EXPECT_EQ(db.Walk("filler").size(), live.size());
  EXPECT_EQ(db.Walk("num").size(), live.size());
  db.Close();
}

// Long duplicate lists on small pages fill their list pages to the last
// byte; taking records out in random order and putting new ones in keeps
// the lists sound.
TEST(DuplicateLists, FillAndEmptyTheirPagesToTheLastByte) {
  ScratchDir dir;
  Database db(dir, {0, false, 512});
  db.Index("name", {"name"});
  std::vector<int32_t> addresses;
  for (int i = 0; i < 700; ++i) addresses.push_back(db.Insert({i % 3 == 0 ? "B" : "A", i}));
  std::mt19937 random(11);
  std::shuffle(addresses.begin(), addresses.end(), random);
  for (size_t i = 0; i < 500; ++i) {
    int16_t err = 0;
    QnGoToRecord(db.handle(), addresses[i], err);
    ASSERT_EQ(err, 0);
    QnDelete(db.handle(), err);
    ASSERT_EQ(err, 0);
    if (i % 50 == 0) db.Insert({"A", 5000 + static_cast<int32_t>(i)});
  }
  EXPECT_EQ(db.Walk("name").size(), 200u + 10u);
  EXPECT_EQ(db.Walk("name", true).size(), 210u);
  db.Close();
}

// Key segments that do not fit their type or the record are refused with
// their code, and leave no definition behind.
TEST(KeySegments, ThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::vector<QnSegmentDef> segments;
    int16_t count;
    std::set<int16_t> codes;
  };
  const auto seg = [](int32_t offset, int32_t length, int16_t type) {
    QnSegmentDef s;
    s.offset = offset;
    s.length = length;
    s.type = type;
    return s;
  };
  const std::vector<Case> cases = {
      {"a long in 2 bytes", {seg(12, 2, QnLong)}, 1, {QnErrBadFieldDef}},
      {"a double in 4 bytes", {seg(12, 4, QnDouble)}, 1, {QnErrBadFieldDef}},
      {"a currency in 4 bytes", {seg(12, 4, QnCurrency)}, 1, {QnErrBadFieldDef}},
      {"an integer in 1 byte", {seg(12, 1, QnInteger)}, 1, {QnErrBadFieldDef}},
      {"an empty segment", {seg(0, 0, QnString)}, 1, {QnErrBadFieldDef, QnErrSegmentEnd}},
      {"a negative length", {seg(0, -4, QnString)}, 1, {QnErrBadFieldDef, QnErrSegmentEnd}},
      {"no segments", {seg(0, 4, QnString)}, 0, {QnErrBadFieldDef, QnErrSegmentStart}},
      {"a negative count", {seg(0, 4, QnString)}, -1, {QnErrBadFieldDef, QnErrSegmentStart}},
      {"more segments counted than given", {seg(0, 4, QnString)}, 3,
       {QnErrBadFieldDef, QnErrSegmentStart, QnErrInvalid, QnErrTableFull}},
      {"offset plus length overflows", {seg(INT32_MAX - 1, 4, QnString)}, 1,
       {QnErrSegmentStart, QnErrSegmentEnd}},
      {"length overflows past the record", {seg(4, INT32_MAX, QnStringCS)}, 1, {QnErrSegmentEnd}},
      {"negative offset", {seg(-4, 4, QnString)}, 1, {QnErrSegmentStart}},
      {"ends one byte past the record", {seg(17, 4, QnString)}, 1, {QnErrSegmentEnd}},
  };
  ScratchDir dir;
  Database db(dir);
  for (int i = 0; i < 10; ++i) db.Insert({"R" + std::to_string(i), i});
  const std::string before = ReadWholeFile(db.path());
  for (const Case& c : cases) {
    int16_t err = 0;
    QnCreateIndexSegments(db.handle(), "bad", c.segments, c.count, 0, err);
    EXPECT_TRUE(c.codes.count(err)) << c.what << ": " << err;
    EXPECT_EQ(ReadDefinitions(db.path()).indexes.size(), 0u) << c.what;
    EXPECT_EQ(FileWord(db.path(), hdr::kIndexCount), 0) << c.what;
  }
  db.Index("num", {"num"});
  EXPECT_EQ(db.Walk("num").size(), 10u);
  db.Close();
}

// Removing the first of three indexes moves the other two entries down the
// definition page: their lists of duplicates follow, their definitions stay
// whole, and changes through both afterwards keep the file sound.
TEST(IndexRemoval, MovesTheLaterDefinitionsWithTheirDuplicateLists) {
  ScratchDir dir;
  Database db(dir);
  db.Index("both", {"name", "num"});
  db.Index("name", {"name"});
  db.Index("num", {"num"});
  for (int i = 0; i < 300; ++i) db.Insert({"N" + std::to_string(i % 5), i % 7});
  const testdb::StoredDefinitions before = ReadDefinitions(db.path());
  int16_t err = 0;
  QnDropIndex(db.handle(), "both", err);
  ASSERT_EQ(err, 0);
  const testdb::StoredDefinitions after = ReadDefinitions(db.path());
  ASSERT_EQ(after.indexes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after.indexes[i].name, before.indexes[i + 1].name);
    EXPECT_EQ(after.indexes[i].root, before.indexes[i + 1].root);
    EXPECT_EQ(after.indexes[i].firstPage, before.indexes[i + 1].firstPage);
    EXPECT_EQ(after.indexes[i].keyLength, before.indexes[i + 1].keyLength);
  }
  EXPECT_EQ(after.freeBytes, db.pageSize() - 10 - 80 - 80);
  // The page past the two entries is clean: no stale copy of a moved entry.
  const std::string file = ReadWholeFile(db.path());
  const int64_t defAt = PageStart(db.path(), FileLong(db.path(), hdr::kIndexDefPage));
  EXPECT_EQ(file.substr(static_cast<size_t>(defAt + 10 + 160), static_cast<size_t>(db.pageSize() - 170)),
            std::string(static_cast<size_t>(db.pageSize() - 170), '\0'));
  EXPECT_DATABASE_SOUND(db.path());
  QnSetIndex(db.handle(), "name", err);
  QnFirst(db.handle(), err);
  for (int i = 0; i < 200 && err == 0; ++i) QnDelete(db.handle(), err);
  EXPECT_EQ(err, 0);
  for (int i = 0; i < 50; ++i) db.Insert({"N" + std::to_string(i % 5), i % 7});
  EXPECT_EQ(db.Walk("name").size(), 150u);
  EXPECT_EQ(db.Walk("num").size(), 150u);
  db.Close();
}

// Removing an index while the database is marked busy is refused and
// changes nothing.
TEST(IndexRemoval, IsRefusedWhileTheDatabaseIsBusy) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Insert({"A", 1});
  PutFileWord(db.path(), hdr::kBusyFlag, 1);
  const std::string before = ReadWholeFile(db.path());
  int16_t err = 0;
  QnSetIndex(db.handle(), "", err);
  QnDropIndex(db.handle(), "num", err);
  EXPECT_EQ(err, QnErrBusy);
  EXPECT_EQ(ReadWholeFile(db.path()), before);
  PutFileWord(db.path(), hdr::kBusyFlag, 0);
  db.Close();
}

// A record deleted and its slot taken by another record: a handle that
// still remembers the first record neither deletes nor changes the new one.
TEST(StaleView, NeverDeletesOrChangesTheRecordInAReusedSlot) {
  ScratchDir dir;
  Database db(dir, {0, true, -1});
  db.Index("num", {"num"});
  const int32_t address = db.Insert({"OLD", 1});
  int16_t err = 0;
  int16_t other = 0;
  QnOpen(db.path(), other, err);
  ASSERT_EQ(err, 0);
  QnGoToRecord(other, address, err);
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  QnGetRecord(other, buffer.data(), 0, err);
  ASSERT_EQ(err, 0);
  // The first handle deletes the record and puts another into the slot.
  QnGoToRecord(db.handle(), address, err);
  QnDelete(db.handle(), err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(db.Insert({"NEW", 2}), address);
  QnPutVar(db.handle(), "kept", 0, err);
  ASSERT_EQ(err, 0);
  QnPutVar(other, "lost", 0, err);
  EXPECT_EQ(err, QnErrChanged);
  QnDelete(other, err);
  EXPECT_EQ(err, QnErrChanged);
  QnClose(other);
  EXPECT_EQ(db.Walk("num"), std::vector<std::string>{"NEW"});
  QnGoToRecord(db.handle(), address, err);
  std::string text;
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text, "kept");
  db.Close();
}

// A portion longer than any reader can take back is refused and the
// record's portion stays as it was.
TEST(LongPortions, ThatNoReaderCouldTakeAreRefusedAndTheOldOneKept) {
  ScratchDir dir;
  Database db(dir, {0, true, -1});
  db.Insert({"A", 1});
  int16_t err = 0;
  QnPutVar(db.handle(), std::string(5000, 'k'), 0, err);
  ASSERT_EQ(err, 0);
  for (const size_t length : {size_t{32768}, size_t{70000}}) {
    QnPutVar(db.handle(), std::string(length, 'x'), 0, err);
    EXPECT_EQ(err, QnErrTableFull) << length;
  }
  QnPutVar(db.handle(), std::string(32767, 'y'), 0, err);
  EXPECT_EQ(err, 0);
  std::string text;
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text, std::string(32767, 'y'));
  db.Close();
}

}  // namespace

namespace {

// Fields beyond what the header page holds live in record-definition
// pages: the counter of an auto-increment field there, and an index over
// fields there, work like any other.
TEST(ManyFields, CountersAndIndexesOfFieldsInDefinitionPages) {
  ScratchDir dir;
  std::vector<QnFieldDef> fields;
  for (int i = 0; i < 1352; ++i) fields.push_back({"F" + std::to_string(i), QnString, 1, 0});
  fields.push_back({"SERIAL", QnAuto, 4, 0});
  fields.push_back({"CODE", QnLong, 4, 0});
  const std::string path = dir.File("wide.dat");
  int32_t pageSize = -1, preAllocation = 0;
  int16_t h = 0, err = 0;
  QnCreate(path, pageSize, preAllocation, fields, 0, h, err);
  ASSERT_EQ(err, 0);
  ASSERT_GT(FileLong(path, hdr::kDefPageCount), 0);
  const int32_t serialAt = fields[1352].offset;
  const int32_t codeAt = fields[1353].offset;
  QnCreateIndex(h, "serial", -1, {"SERIAL"}, err);
  ASSERT_EQ(err, 0);
  std::vector<int32_t> serials;
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> record(static_cast<size_t>(QnGetRecordLength(h)), ' ');
    bytes::PutLong(record.data(), serialAt, 0);
    bytes::PutLong(record.data(), codeAt, 50 - i);
    QnInsert(h, record.data(), 0, err);
    ASSERT_EQ(err, 0);
    serials.push_back(bytes::GetLong(record.data(), serialAt));
  }
  EXPECT_EQ(serials, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  int32_t next = 0;
  EXPECT_EQ(QnNextAutoValue("serial", next), 0);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(QnSetAutoValue("serial", 100), 0);
  QnCreateIndex(h, "code", 0, {"CODE"}, err);
  ASSERT_EQ(err, 0);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
  QnOpen(path, h, err);
  ASSERT_EQ(err, 0);
  std::vector<uint8_t> record(static_cast<size_t>(QnGetRecordLength(h)), ' ');
  bytes::PutLong(record.data(), serialAt, 0);
  QnInsert(h, record.data(), 0, err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(bytes::GetLong(record.data(), serialAt), 101);
  QnSetIndex(h, "code", err);
  QnFirst(h, err);
  int walked = 0;
  for (; err == 0 && QnGetCurrentAddress(h) != 0 && walked < 100; ++walked) QnNext(h, err);
  EXPECT_EQ(walked, 6);
  QnSetIndex(h, "", err);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

// Records of 20,000 bytes get pages of about 64 KiB, three slots each: the
// third slot lies past offset 32767, and records there are stored, found,
// freed and taken again like any other.
TEST(LargestPages, SlotsBeyondHalfThePageWorkLikeAnyOther) {
  ScratchDir dir;
  Database db(dir, {20000, true, 0});
  const int32_t slotSize = db.recordLength() + layout::slot::kOverhead;
  ASSERT_GE(db.pageSize(), 20 + 3 * slotSize);
  db.Index("num", {"num"});
  std::vector<int32_t> addresses;
  for (int i = 0; i < 60; ++i) addresses.push_back(db.Insert({"R", i}));
  ASSERT_GT(layout::AddressOffset(addresses[2]), 32767);
  int16_t err = 0;
  for (int i = 2; i < 60; i += 3) {
    QnGoToRecord(db.handle(), addresses[static_cast<size_t>(i)], err);
    QnDelete(db.handle(), err);
    ASSERT_EQ(err, 0) << i;
  }
  for (int i = 0; i < 10; ++i) db.Insert({"S", 10000 + i});
  QnPutVar(db.handle(), std::string(32767, 'w'), 0, err);
  EXPECT_EQ(err, 0);
  std::string text;
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(text, std::string(32767, 'w'));
  EXPECT_EQ(db.Walk("num").size(), 60u - 20u + 10u);
  EXPECT_EQ(PhysicalAddresses(db.handle()).size(), 50u);
  db.Close();
}

}  // namespace

namespace {

// Index creation that succeeds or fails while a named index is current
// leaves that index's use count, cursor and current record as they were.
TEST(IndexCreation, WhateverItsOutcomeLeavesTheCurrentIndexAlone) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  for (int i = 0; i < 60; ++i) db.Insert({"D" + std::to_string(i % 3), i});
  struct Case {
    const char* what;
    const char* name;
    std::vector<std::string> fields;
    int16_t unique;
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {"unique over duplicates", "uname", {"name"}, -1, QnErrDuplicate},
      {"a name in use", "num", {"name"}, 0, QnErrIndexExists},
      {"an unknown field", "x", {"nosuch"}, 0, QnErrBadFieldDef},
      {"a sound index", "name", {"name"}, 0, QnOk},
      {"a second sound index", "both", {"name", "num"}, 0, QnOk},
  };
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  const std::vector<uint8_t> key = testdb::LongKey(20);
  QnSeekEqual(db.handle(), key.data(), err);
  ASSERT_EQ(err, 0);
  int32_t expectedNum = 20;
  for (const Case& c : cases) {
    QnCreateIndex(db.handle(), c.name, c.unique, c.fields, err);
    EXPECT_EQ(err, c.expected) << c.what;
    EXPECT_EQ(QnGetIndexName(db.handle()), "num") << c.what;
    EXPECT_EQ(db.Current().num, expectedNum) << c.what;
    for (const testdb::StoredIndex& index : ReadDefinitions(db.path()).indexes)
      EXPECT_EQ(index.useCount, index.name == "num" ? 1 : 0) << c.what << ", " << index.name;
    QnNext(db.handle(), err);
    EXPECT_EQ(err, 0) << c.what;
    EXPECT_EQ(db.Current().num, ++expectedNum) << c.what;
  }
  QnSetIndex(db.handle(), "", err);
  for (const testdb::StoredIndex& index : ReadDefinitions(db.path()).indexes) EXPECT_EQ(index.useCount, 0);
  EXPECT_EQ(db.Walk("both").size(), 60u);
  db.Close();
}

}  // namespace
