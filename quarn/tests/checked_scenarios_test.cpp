// Whole-engine scenarios on a card-shaped database, each followed by the
// structural checker: inserts, updates that move records in every index,
// and deletes, with many duplicate keys.
#include <gtest/gtest.h>

#include <random>

#include "dbcheck.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

struct CardField {
  const char* name;
  int32_t length;
};
// The lengths must add up to kCardLength: 4 x 25 + 2 + 10 + 43 + 25 + 512 = 692. RandomCard picks
// fields by position, so CITY, entry 3, starts at byte 75, and reordering the table means changing
// its put calls too.
constexpr CardField kCardFields[] = {{"NAME", 25},  {"ADDR1", 25}, {"ADDR2", 25},
                                     {"CITY", 25},  {"STATE", 2},  {"ZIP", 10},
                                     {"PHONE", 43}, {"COMM", 25},  {"INFO", 512}};
constexpr int32_t kCardLength = 692;

class CardScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<QnFieldDef> fields;
    for (const CardField& f : kCardFields) fields.push_back({f.name, QnString, f.length, 0});
    int32_t pageSize = -1, prealloc = 0;
    int16_t err = 0;
    QnCreate(file, pageSize, prealloc, fields, 4, handle, err);
    ASSERT_EQ(err, 0);
    // Each index covers the one field it is named after; the test expects these four in the
    // checker's report.
    for (const char* index : {"NAME", "CITY", "STATE", "ZIP"}) {
      QnCreateIndex(handle, index, 0, {index}, err);
      ASSERT_EQ(err, 0) << index;
    }
  }
  // Runs before the members are destroyed, so the database is closed while dir still exists.
  void TearDown() override { QnCloseAll(); }

  // A card with a random name from a small alphabet (so names repeat) and
  // cities, states and zips from short lists.
  std::string RandomCard() {
    std::string card(kCardLength, ' ');
    // Overwrites as many bytes as text has, so the card keeps its length and the rest of the field
    // stays blank. Text longer than its field would run into the next one.
    auto put = [&](int field, const std::string& text) {
      int32_t at = 0;
      for (int i = 0; i < field; ++i) at += kCardFields[i].length;
      card.replace(static_cast<size_t>(at), text.size(), text);
    };
    std::string name;
    // Three letters out of six give 216 names, about 14 cards to a name over 3000 inserts.
    for (int i = 0; i < 3; ++i) name += static_cast<char>('A' + rng() % 6);
    put(0, name);
    put(3, "CITY" + std::to_string(rng() % 40));
    put(4, std::string(1, static_cast<char>('A' + rng() % 3)) + "X");
    put(5, std::to_string(10000 + rng() % 500));
    return card;
  }

  // Must stay declared before file, whose initializer uses it.
  ScratchDir dir;
  std::string file = dir.File("cards.dat");
  int16_t handle = 0;
  std::mt19937 rng{20261220};
};

TEST_F(CardScenario, InsertUpdateDeleteKeepTheFileSound) {
  int16_t err = 0;
  std::vector<int32_t> addresses;
  for (int i = 0; i < 3000; ++i) {
    std::string card = RandomCard();
    QnInsert(handle, card.data(), 0, err);
    ASSERT_EQ(err, 0) << i;
    // The later loops use these addresses after updates as well, so an update has to leave a
    // record where it was.
    addresses.push_back(QnGetCurrentAddress(handle));
  }
  const DbCheckReport afterInserts = CheckDatabaseFile(file);
  EXPECT_TRUE(afterInserts.sound()) << afterInserts.Summary();
  EXPECT_EQ(afterInserts.records, 3000);
  EXPECT_EQ(afterInserts.indexes, 4);

  std::string buffer(kCardLength, ' ');
  for (size_t i = 0; i < addresses.size(); i += 3) {
    // QnUpdate below takes no address: it changes the record this read made current.
    QnGetRecordAt(handle, addresses[i], buffer.data(), 0, err);
    ASSERT_EQ(err, 0);
    std::string card = RandomCard();
    QnUpdate(handle, card.data(), 0, err);
    ASSERT_EQ(err, 0) << i;
  }
  EXPECT_DATABASE_SOUND(file);

  for (size_t i = 0; i < addresses.size(); i += 5) {
    QnGoToRecord(handle, addresses[i], err);
    ASSERT_EQ(err, 0);
    QnDelete(handle, err);
    ASSERT_EQ(err, 0) << i;
  }
  EXPECT_DATABASE_SOUND(file);
  EXPECT_EQ(QnRecordCount(handle), 3000 - 600);

  // Every remaining card is reached once in city order.
  QnSetIndex(handle, "CITY", err);
  ASSERT_EQ(err, 0);
  int seen = 0;
  // An error stops the walk just as the end of the index does, so err is checked before the count.
  for (QnFirst(handle, err); err == 0 && QnEof(handle) == 0; QnNext(handle, err)) ++seen;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(seen, 2400);

  for (size_t i = 0; i < addresses.size(); ++i) {
    // Every fifth card went in the earlier pass.
    if (i % 5 == 0) continue;
    QnGoToRecord(handle, addresses[i], err);
    ASSERT_EQ(err, 0);
    QnDelete(handle, err);
    ASSERT_EQ(err, 0) << i;
  }
  EXPECT_EQ(QnRecordCount(handle), 0);
  EXPECT_DATABASE_SOUND(file);
}

}  // namespace
