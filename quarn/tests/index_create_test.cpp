// Index creation over existing records and index removal.
#include <gtest/gtest.h>

#include "child_process.h"
#include "record_db.h"

namespace {

using testdb::Database;
using testdb::ReadDefinitions;
using testdb::Rec;

// Checks index creation, refusal and removal through the Qn calls, mostly against a small database
// built by testdb::Database. Results are judged from the error code, from the walk through an
// index, and from the definition entries that ReadDefinitions takes out of the file itself. A
// current index counts as in use: it keeps its position while others are created and cannot be
// dropped until the selection changes. The refusal cases run as parameter tables, with a fresh
// database for each row.
TEST(CreateIndex, OfTheCardCityIndexWritesAnEntryOfTwoSegments) {
  ScratchDir dir;
  std::vector<QnFieldDef> fields = {{"rName", QnString, 25, 0}, {"add1", QnString, 25, 0},
                                    {"add2", QnString, 25, 0},  {"city", QnString, 25, 0},
                                    {"state", QnString, 2, 0},  {"zip", QnString, 10, 0},
                                    {"commodities", QnString, 43, 0}, {"phone", QnString, 25, 0},
                                    {"info", QnString, 512, 0}};
  int32_t pageSize = -1, prealloc = 0;
  int16_t h = 0, err = 0;
  const std::string path = dir.File("pal.dat");
  QnCreate(path, pageSize, prealloc, fields, 4, h, err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(pageSize, 1536);
  // "rname" must find the field declared as "rName". Both fields are 25 bytes long, which gives
  // the key length of 50 expected below.
  QnCreateIndex(h, "city", 0, {"city", "rname"}, err);
  EXPECT_EQ(err, 0);
  QnClose(h);
  const testdb::StoredDefinitions defs = ReadDefinitions(path);
  ASSERT_EQ(defs.indexes.size(), 1u);
  const testdb::StoredIndex& city = defs.indexes[0];
  EXPECT_EQ(city.name, "city");
  // An entry grows by 16 bytes a segment: 80 with one segment, 96 with two. The 10 bytes
  // subtracted with it from the free space are the head of the definition page.
  EXPECT_EQ(city.size, 96);
  EXPECT_EQ(defs.freeBytes, 1536 - 10 - 96);
  EXPECT_EQ(city.segments, 2);
  EXPECT_EQ(city.keyLength, 50);
  EXPECT_EQ(city.dupFlag, 0xFF);
  // With these numbers 1500 / 54 gives 27 keys, and half of that, rounded down, is a minimum fill
  // of 13.
  EXPECT_EQ(city.minimumFill, ((1536 - 36) / (50 + 4)) / 2);
  EXPECT_EQ(city.root, 0) << "an empty database builds nothing";
  EXPECT_EQ(city.changeCounter, INT32_MIN);
  EXPECT_DATABASE_SOUND(path);
}

TEST(CreateIndex, BuildsOverEveryExistingRecord) {
  ScratchDir dir;
  Database db(dir);
  constexpr int kRecords = 1000;
  // The 1000 records share only 13 values of num, about 77 records each, so the first index is
  // built mostly from duplicates. The names R0 to R999 are all different and suit the unique
  // index.
  for (int i = 0; i < kRecords; ++i) db.Insert({"R" + std::to_string(i), (i * 7) % 13});
  db.Index("num", {"num"});
  db.Index("name", {"NAME"}, true);  // field names are found in any case
  EXPECT_EQ(db.Walk("num").size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(db.Walk("name").size(), static_cast<size_t>(kRecords));
}

// A unique index meets a key twice: the build fails and the index is gone,
// with its pages and the definition page it needed (the file is as it was,
// byte for byte), and the header lock is free again for other programs.
TEST(CreateIndex, UniqueOverDuplicateValuesLeavesNoTrace) {
  ScratchDir dir;
  Database db(dir);
  // Records 0 to 248 get their own number and record 249 repeats the 5 of record 5, so there is
  // exactly one clash among 250 records.
  for (int i = 0; i < 250; ++i) db.Insert({"R" + std::to_string(i), i == 249 ? 5 : i});
  const std::string before = ReadWholeFile(db.path());
  int16_t err = 0;
  QnCreateIndex(db.handle(), "num", -1, {"num"}, err);
  EXPECT_EQ(err, QnErrDuplicate);
  EXPECT_EQ(QnRecordCount(db.handle()), 250);
  const testdb::StoredDefinitions defs = ReadDefinitions(db.path());
  EXPECT_TRUE(defs.indexes.empty());
  EXPECT_EQ(ReadWholeFile(db.path()), before);
  const std::string path = db.path();
  const int32_t pageSize = db.pageSize();
  // The lock is tried from another process because the promise is about other programs. Its result
  // tells the steps apart: 1 means the open failed, 2 that the header page could not be locked, 0
  // that both worked.
  ChildProcess child([=](ChildProcess&) {
    QnServicesInstall();
    int16_t fh = 0;
    if (QnFileOpen(path, QnShareDenyNone, fh) != 0) return 1;
    return QnRegionLock(fh, 0, pageSize) == 0 ? 0 : 2;
  });
  EXPECT_EQ(child.Join(), 0) << "the header page is not left locked";
  // The same name and field are accepted once duplicates are allowed, and the walk lists all 250
  // records, both with value 5 included.
  db.Index("num", {"num"});
  EXPECT_EQ(db.Walk("num").size(), 250u);
}

TEST(CreateIndex, DefinitionPageOf1536BytesHolds19OneSegmentIndexes) {
  ScratchDir dir;
  Database db(dir);
  ASSERT_EQ(db.pageSize(), 1536);
  int16_t err = 0;
  // Nineteen entries take 10 + 19 * 80 = 1530 of the 1536 bytes. The 6 bytes left cannot hold a
  // twentieth entry of 80.
  for (int i = 1; i <= 19; ++i) {
    QnCreateIndex(db.handle(), "i" + std::to_string(i), 0, {"num"}, err);
    ASSERT_EQ(err, 0) << i;
  }
  QnCreateIndex(db.handle(), "i20", 0, {"num"}, err);
  EXPECT_EQ(err, QnErrNoIndexRoom);
  EXPECT_EQ(ReadDefinitions(db.path()).indexes.size(), 19u);
}

struct RefusalCase {
  const char* what;
  const char* name;
  std::vector<std::string> fields;
  int16_t err;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class CreateIndexRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CreateIndexRefusals, GiveTheirCodeAndChangeNothing) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  Database db(dir);
  // This index has to exist before the refused call: the case "NUM" collides with it, and the
  // count of 1 at the end shows that it survived and nothing was added.
  db.Index("num", {"num"});
  db.Insert({"A", 1});
  int16_t err = 0;
  QnCreateIndex(db.handle(), c.name, 0, c.fields, err);
  EXPECT_EQ(err, c.err) << c.what;
  EXPECT_EQ(ReadDefinitions(db.path()).indexes.size(), 1u) << c.what;
}

// In each case the name or the field list is at fault, not both, so the expected code belongs to
// one check. The long name is 26 letters and 5 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateIndexRefusals,
    ::testing::Values(RefusalCase{"empty name", "", {"name"}, QnErrNoSuchIndex},
                      RefusalCase{"name of 31 characters", "abcdefghijklmnopqrstuvwxyz01234", {"name"},
                                  QnErrNoSuchIndex},
                      RefusalCase{"existing name in other case", "NUM", {"name"}, QnErrIndexExists},
                      RefusalCase{"unknown field", "x", {"nosuch"}, QnErrBadFieldDef},
                      RefusalCase{"no fields", "x", {}, QnErrBadFieldDef},
                      RefusalCase{"field name after a blank", "x", {" name"}, QnErrBadFieldDef}));

struct SegmentCase {
  const char* what;
  QnSegmentDef segment;
  int16_t err;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.what; }

class SegmentRefusals : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentRefusals, GiveTheirCode) {
  const SegmentCase& c = GetParam();
  ScratchDir dir;
  Database db(dir, {400});
  int16_t err = 0;
  QnCreateIndexSegments(db.handle(), "x", {c.segment}, 1, 0, err);
  EXPECT_EQ(err, c.err) << c.what;
  EXPECT_TRUE(ReadDefinitions(db.path()).indexes.empty()) << c.what;
}

// The braces start with offset, length and type. Offset 420 is already outside the record, while
// 410 is inside and only its end, 430, is not. 10 + INT32_MAX does not fit 32 bits and must be
// refused rather than wrap to a negative end. The last segment ends at 390, within the record, so
// it is refused for its key length alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentRefusals,
    ::testing::Values(SegmentCase{"type 0", {0, 4, 0, 0, 0, 0}, QnErrBadFieldDef},
                      SegmentCase{"length 0", {0, 0, QnString, 0, 0, 0}, QnErrBadFieldDef},
                      SegmentCase{"shorter than its type", {12, 2, QnLong, 0, 0, 0}, QnErrBadFieldDef},
                      SegmentCase{"negative offset", {-1, 4, QnString, 0, 0, 0}, QnErrSegmentStart},
                      SegmentCase{"offset at the record's end", {420, 1, QnString, 0, 0, 0}, QnErrSegmentStart},
                      SegmentCase{"end beyond the record", {410, 20, QnString, 0, 0, 0}, QnErrSegmentEnd},
                      SegmentCase{"end past 32 bits", {10, INT32_MAX, QnString, 0, 0, 0}, QnErrSegmentEnd},
                      SegmentCase{"fewer than 4 keys a node", {20, 370, QnString, 0, 0, 0}, QnErrNoPageSize}));

TEST(CreateIndexSegments, WithoutSegmentsIsRefused) {
  ScratchDir dir;
  Database db(dir);
  int16_t err = 0;
  QnCreateIndexSegments(db.handle(), "x", {}, 0, 0, err);
  EXPECT_EQ(err, QnErrBadFieldDef);
}

// Creating an index while another one is current keeps that one's use,
// the cursor and the current record.
TEST(CreateIndex, LeavesTheCurrentIndexAndPositionAlone) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  for (int i = 0; i < 50; ++i) db.Insert({"R" + std::to_string(i), i});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  const std::vector<uint8_t> key = testdb::LongKey(20);
  QnSeekEqual(db.handle(), key.data(), err);
  const int32_t before = QnGetCurrentAddress(db.handle());
  // The new index is created after the seek, so any change to the selection, the address or the
  // use counts would show in the checks that follow. Entries stand in creation order: 0 is num, 1
  // is name.
  db.Index("name", {"name"});
  EXPECT_EQ(QnGetIndexName(db.handle()), "num");
  EXPECT_EQ(QnGetCurrentAddress(db.handle()), before);
  EXPECT_EQ(ReadDefinitions(db.path()).indexes[0].useCount, 1);
  EXPECT_EQ(ReadDefinitions(db.path()).indexes[1].useCount, 0);
  QnNext(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(db.Current().num, 21);
}

TEST(DropIndex, AndCreateAgainGivesTheSameKeys) {
  ScratchDir dir;
  Database db(dir);
  for (int i = 0; i < 400; ++i) db.Insert({"R" + std::to_string(i), (i * 31) % 17});
  db.Index("num", {"num"});
  std::vector<std::string> before = db.Walk("num");
  int16_t err = 0;
  // The selection is changed before the drop because QnDropIndex answers QnErrBusy for an index in
  // use.
  QnSetIndex(db.handle(), "", err);
  QnDropIndex(db.handle(), "num", err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(ReadDefinitions(db.path()).indexes.empty());
  QnDropIndex(db.handle(), "num", err);
  EXPECT_EQ(err, QnErrNoSuchIndex);
  db.Index("num", {"num"});
  std::vector<std::string> after = db.Walk("num");
  // Sorting both lists makes this a comparison of contents: records with equal num may come in
  // another order after the rebuild.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

TEST(DropIndex, OfAnIndexInUseIsRefused) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Insert({"A", 1});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  QnDropIndex(db.handle(), "num", err);
  EXPECT_EQ(err, QnErrBusy);
  QnSetIndex(db.handle(), "", err);
  QnDropIndex(db.handle(), "num", err);
  EXPECT_EQ(err, 0);
}

// Dropping the first index moves the second one's entry down the page; the
// second's duplicate lists must name its new place, so removing and adding
// duplicates afterwards keeps the file sound.
TEST(DropIndex, OfAnEarlierIndexKeepsTheLaterIndexsDuplicateListsSound) {
  ScratchDir dir;
  Database db(dir);
  // The name index must be created first, so that its removal shifts the num entry by 80 bytes.
  // The 200 records give each of the four num values 50 entries, enough to need duplicate lists.
  db.Index("name", {"name"});
  db.Index("num", {"num"});
  for (int i = 0; i < 200; ++i) db.Insert({"R" + std::to_string(i), i % 4});
  int16_t err = 0;
  QnDropIndex(db.handle(), "name", err);
  ASSERT_EQ(err, 0);
  QnSetIndex(db.handle(), "num", err);
  // The loop stops at the first error, so the check after it sees that code and not the result of
  // a later call.
  for (int i = 0; i < 120 && err == 0; ++i) QnDelete(db.handle(), err);
  EXPECT_EQ(err, 0);
  for (int i = 0; i < 60; ++i) db.Insert({"S" + std::to_string(i), i % 4});
  const testdb::StoredDefinitions defs = ReadDefinitions(db.path());
  ASSERT_EQ(defs.indexes.size(), 1u);
  EXPECT_EQ(defs.indexes[0].name, "num");
  EXPECT_EQ(defs.freeBytes, db.pageSize() - 10 - 80);
  // 200 records less 120 deleted plus 60 added leaves 140.
  EXPECT_EQ(db.Walk("num").size(), 140u);
  db.Close();
}

}  // namespace
