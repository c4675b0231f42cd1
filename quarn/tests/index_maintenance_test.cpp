// Keeping the indexes in step with record changes.
#include <gtest/gtest.h>

#include "record_db.h"

namespace {

using testdb::Database;
using testdb::ReadDefinitions;
using testdb::Rec;

// The update and the delete name no record, so both work on the one the insert left current. With
// no index defined neither has a key to move, and the count must still drop from 1 to 0.
TEST(IndexMaintenance, WithoutIndexesRecordChangesWork) {
  ScratchDir dir;
  Database db(dir);
  db.Insert({"A", 1});
  std::vector<uint8_t> changed = db.Bytes({"B", 2, 1});
  int16_t err = 0;
  QnUpdate(db.handle(), changed.data(), 0, err);
  EXPECT_EQ(err, 0);
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(QnRecordCount(db.handle()), 0);
}

TEST(IndexMaintenance, UpdateOfOtherFieldsTouchesNoIndex) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Index("name", {"name"});
  for (int v = 1; v <= 5; ++v) db.Insert({"R" + std::to_string(v), v});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  // Choosing the index already stands on its first key, so this step leads to num 2 and the one
  // after the update to num 3.
  QnNext(db.handle(), err);
  const testdb::StoredDefinitions before = ReadDefinitions(db.path());
  Rec r = db.Current();
  r.id = 77;
  std::vector<uint8_t> changed = db.Bytes(r);
  QnUpdate(db.handle(), changed.data(), 0, err);
  ASSERT_EQ(err, 0);
  const testdb::StoredDefinitions after = ReadDefinitions(db.path());
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(after.indexes[i].changeCounter, before.indexes[i].changeCounter);
  // The position stays trusted: the next step reads only the leaf.
  const QnIoCounters io = QnGetIoCounters();
  QnNext(db.handle(), err);
  EXPECT_EQ(db.Current().num, 3);
  EXPECT_LE(QnGetIoCounters().reads - io.reads, 8) << "no search for the record again";
}

// The update moves the current record within the current index; the next
// step continues from its new place.
TEST(IndexMaintenance, UpdateOfTheCurrentKeyContinuesFromTheNewPlace) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  for (int v : {10, 20, 30, 40}) db.Insert({"R" + std::to_string(v), v});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  const std::vector<uint8_t> key = testdb::LongKey(20);
  QnSeekEqual(db.handle(), key.data(), err);
  Rec r = db.Current();
  // The key 20 becomes 35, between 30 and 40. A position kept at the old place would lead to 30
  // next, so reaching 40 shows that it moved with the record.
  r.num = 35;
  std::vector<uint8_t> changed = db.Bytes(r);
  QnUpdate(db.handle(), changed.data(), 0, err);
  ASSERT_EQ(err, 0);
  QnNext(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(db.Current().num, 40);
  EXPECT_EQ(db.Walk("num"), (std::vector<std::string>{"R10", "R30", "R20", "R40"}));
}

TEST(IndexMaintenance, DeleteTakesTheRecordOutOfEveryIndex) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Index("name", {"name"});
  db.Index("both", {"num", "name"});
  // i % 3 gives the num index three keys of 20 records each, while the names are all different, so
  // the deletes meet duplicate keys as well as single ones.
  for (int i = 0; i < 60; ++i) db.Insert({"R" + std::to_string(i), i % 3});
  int16_t err = 0;
  QnSetIndex(db.handle(), "name", err);
  // Each round deletes the current record and steps on from its place. Thirty rounds leave 30 of
  // the 60 records, so the last step still finds one and err stays 0.
  for (int i = 0; i < 30 && err == 0; ++i) {
    QnDelete(db.handle(), err);
    QnNext(db.handle(), err);
  }
  EXPECT_EQ(err, 0);
  for (const char* index : {"num", "name", "both"}) EXPECT_EQ(db.Walk(index).size(), 30u) << index;
}

}  // namespace
