// Index trees built bottom up from all their keys at once (an index made
// over a file that holds records), against the same index filled key by key
// (made first, then the records inserted): both walks give the same records
// in the same order, in both directions, the built tree has full leaves and
// passes every structural check, and inserts and deletes go on working on
// it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbcheck.h"
#include "index_fixture.h"
#include "record_db.h"

namespace {

using testdb::Database;
using testdb::Rec;

struct Shape {
  const char* name;
  int32_t filler;                   // bytes of filler after the base fields
  std::vector<std::string> fields;  // the key's fields
  bool unique;
  int records;
  std::function<int32_t(int)> num;  // the num field of record i
  int32_t leafCapacity;             // V of the key
};

int32_t Distinct(int i) { return i * 7919 % 100003; }

// K = 4 gives V = 125 on 1536-byte pages; num and a 296-byte filler, K = 300,
// give V = 4 and U = 4, so that a few hundred keys make five levels (as do
// a 288-byte filler and the 12-byte name).
const Shape kShapes[] = {
    {"no records", 0, {"num"}, false, 0, Distinct, 125},
    {"one record", 0, {"num"}, false, 1, Distinct, 125},
    {"a leaf short of its capacity", 0, {"num"}, true, 124, Distinct, 125},
    {"a leaf's capacity", 0, {"num"}, true, 125, Distinct, 125},
    {"two leaves, the last balanced", 0, {"num"}, false, 130, Distinct, 125},
    {"unique names, many leaves", 0, {"name"}, true, 3000, Distinct, 75},
    {"small nodes, one leaf", 296, {"num", "filler"}, true, 3, Distinct, 4},
    {"small nodes, a split's worth", 296, {"num", "filler"}, false, 4, Distinct, 4},
    {"small nodes, the last two shared", 296, {"num", "filler"}, false, 7, Distinct, 4},
    {"small nodes, five levels", 296, {"num", "filler"}, false, 300, Distinct, 4},
    {"duplicates in lists of many pieces", 0, {"num"}, false, 2000, [](int i) { return i % 3; }, 125},
    {"duplicates in small nodes", 296, {"num", "filler"}, false, 400, [](int i) { return i % 37; }, 4},
    {"all keys equal", 0, {"num"}, false, 1500, [](int) { return 5; }, 125},
    // Text keys that all begin with the same 288 bytes (the filler).
    {"text keys alike up to their last bytes", 288, {"filler", "name"}, true, 300, Distinct, 4},
};

Rec CardOf(const Shape& shape, int i) { return {"R" + std::to_string(i), shape.num(i), 0}; }

void InsertRange(Database& db, const Shape& shape, int from, int to) {
  for (int i = from; i < to; ++i) {
    db.Insert(CardOf(shape, i));
    ASSERT_EQ(db.lastErr, 0) << i;
  }
}

// Deletes every third record in physical order.
void DeleteEveryThird(Database& db) {
  int16_t err = 0;
  QnSetIndex(db.handle(), "", err);
  ASSERT_EQ(err, 0);
  QnFirst(db.handle(), err);
  for (int i = 0; err == 0 && QnGetCurrentAddress(db.handle()) != 0; ++i) {
    if (i % 3 == 0)
      QnDelete(db.handle(), err);
    else
      QnNext(db.handle(), err);
  }
  EXPECT_EQ(err, 0);
}

void ExpectSameWalks(Database& built, Database& inserted, const char* when) {
  EXPECT_EQ(built.Walk("ix"), inserted.Walk("ix")) << when;
  EXPECT_EQ(built.Walk("ix", true), inserted.Walk("ix", true)) << when;
}

class BulkBuildShapes : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override { QnSetDurability(0); }
  void TearDown() override { QnSetDurability(1); }
};

TEST_P(BulkBuildShapes, GiveTheTreeOfKeyByKeyInserts) {
  const Shape& shape = GetParam();
  ScratchDir dir;
  const testdb::Options options{shape.filler, false, -1};
  Database inserted(dir, options, "inserted.dat");
  Database built(dir, options, "built.dat");
  inserted.Index("ix", shape.fields, shape.unique);
  InsertRange(inserted, shape, 0, shape.records);
  InsertRange(built, shape, 0, shape.records);
  built.Index("ix", shape.fields, shape.unique);
  ASSERT_FALSE(HasFailure());

  ASSERT_EQ(built.Walk("ix").size(), static_cast<size_t>(shape.records));
  ExpectSameWalks(built, inserted, "as built");
  const indextest::TreeReport tree = indextest::WalkIndex(built.path(), "ix");
  EXPECT_TRUE(tree.sound()) << tree.Summary();
  const size_t keys = tree.entries.size();
  const auto full = static_cast<size_t>(shape.leafCapacity - 1);
  EXPECT_EQ(static_cast<size_t>(tree.leaves), (keys + full - 1) / full) << "leaves filled to capacity - 1";
  EXPECT_EQ(testdb::ReadDefinitions(built.path()).indexes.at(0).changeCounter,
            testdb::ReadDefinitions(inserted.path()).indexes.at(0).changeCounter)
      << "the counter moves once a key, as inserts move it";
  EXPECT_DATABASE_SOUND(built.path());

  // Deletes (underflow, merges, shares between siblings, a shrinking root)
  // and inserts (splits) on the built tree, the same on both files.
  DeleteEveryThird(built);
  DeleteEveryThird(inserted);
  InsertRange(built, shape, shape.records, shape.records + shape.records / 2 + 1);
  InsertRange(inserted, shape, shape.records, shape.records + shape.records / 2 + 1);
  ExpectSameWalks(built, inserted, "after deletes and inserts");
  const indextest::TreeReport changed = indextest::WalkIndex(built.path(), "ix");
  EXPECT_TRUE(changed.sound()) << changed.Summary();
}

INSTANTIATE_TEST_SUITE_P(Table, BulkBuildShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// A segment of a type without an order tells no keys apart: keys equal in
// the segments before it stay in the order their records came, none of
// them a duplicate of another, as the descent of each insert leaves them.
TEST(BulkBuild, KeepsKeysASegmentCannotOrderInTheOrderTheyCame) {
  QnSetDurability(0);
  ScratchDir dir;
  Database inserted(dir, {}, "inserted.dat");
  Database built(dir, {}, "built.dat");
  const std::vector<QnSegmentDef> segments = {{testdb::kNumOffset, 4, QnLong, 0, 0, 0},
                                              {testdb::kNameOffset, testdb::kNameLength, 99, 0, 0, 0}};
  const auto makeIndex = [&](Database& db) {
    int16_t err = 0;
    QnCreateIndexSegments(db.handle(), "ix", segments, 2, -1, err);
    ASSERT_EQ(err, 0);
  };
  const Shape shape{"", 0, {}, true, 600, [](int i) { return i % 5; }, 125};
  makeIndex(inserted);
  InsertRange(inserted, shape, 0, shape.records);
  InsertRange(built, shape, 0, shape.records);
  makeIndex(built);
  ASSERT_FALSE(::testing::Test::HasFailure());
  // A cursor cannot step through such an index (it never finds its key
  // again), and the tree walker of these tests knows only strict order:
  // the trees are compared as stored, and the verifier judges both files
  // when they close.
  const auto keysOf = [](const std::string& path) {
    const indextest::TreeReport tree = indextest::WalkIndex(path, "ix");
    std::vector<indextest::Bytes> keys;
    for (const auto& entry : tree.entries) keys.push_back(entry.first);
    return keys;
  };
  const std::vector<indextest::Bytes> keys = keysOf(built.path());
  EXPECT_EQ(keys.size(), 600u);
  EXPECT_EQ(keys, keysOf(inserted.path()));
  QnSetDurability(1);
}

// Keys under segments of other orders: case-blind text whose names differ
// only in case (equal keys, four records each), case-blind text backwards,
// a number backwards before the text.
TEST(BulkBuild, FollowsTheOrderOfEverySegment) {
  using testdb::kNameLength;
  using testdb::kNameOffset;
  using testdb::kNumOffset;
  struct Order {
    const char* name;
    std::vector<QnSegmentDef> segments;
  };
  const Order orders[] = {
      {"case-blind text", {{kNameOffset, kNameLength, QnString, 0, 0, 0}}},
      {"case-blind text backwards", {{kNameOffset, kNameLength, QnString, 1, 0, 0}}},
      {"a number backwards, then text",
       {{kNumOffset, 4, QnLong, 1, 0, 0}, {kNameOffset, kNameLength, QnStringCS, 0, 0, 0}}},
  };
  static const char* const kCases[] = {"AB", "ab", "Ab", "aB"};
  const auto card = [](int i) { return Rec{kCases[i % 4] + std::to_string(i / 4), i / 4 % 9, 0}; };
  QnSetDurability(0);
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    ScratchDir dir;
    Database inserted(dir, {}, "inserted.dat");
    Database built(dir, {}, "built.dat");
    const auto makeIndex = [&](Database& db) {
      int16_t err = 0;
      QnCreateIndexSegments(db.handle(), "ix", order.segments, static_cast<int16_t>(order.segments.size()),
                            0, err);
      ASSERT_EQ(err, 0);
    };
    makeIndex(inserted);
    for (int i = 0; i < 800; ++i) ASSERT_NE(inserted.Insert(card(i)), 0);
    for (int i = 0; i < 800; ++i) ASSERT_NE(built.Insert(card(i)), 0);
    makeIndex(built);
    ASSERT_EQ(built.Walk("ix").size(), 800u);
    ExpectSameWalks(built, inserted, "as built");
  }
  QnSetDurability(1);
}

// A unique index over records of which two share a key is not made: the
// file is as it was, byte for byte, after a build that had collected every
// key.
TEST(BulkBuild, UniqueIndexMeetingAKeyTwiceLeavesTheFileAsItWas) {
  QnSetDurability(0);
  ScratchDir dir;
  Database db(dir);
  for (int i = 0; i < 900; ++i) db.Insert({"R" + std::to_string(i), i == 899 ? 17 : i});
  const std::string before = ReadWholeFile(db.path());
  int16_t err = 0;
  QnCreateIndex(db.handle(), "num", -1, {"num"}, err);
  EXPECT_EQ(err, QnErrDuplicate);
  EXPECT_EQ(ReadWholeFile(db.path()), before);
  QnSetDurability(1);
}

}  // namespace
