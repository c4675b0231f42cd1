// Record navigation: seeks, first/last/next/previous in index and physical
// order, end flags, duplicates, go-to-record and index selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "record_db.h"

namespace {

using testdb::Database;
using testdb::LongKey;
using testdb::Rec;

using SeekFn = void (*)(int16_t, const void*, int16_t&);

struct SeekCase {
  const char* what;
  SeekFn seek;
  int32_t key;
  const char* expected;  // "" for no record
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.what; }

// The suite is instantiated once with a table of keys, so a new seek rule is covered by adding a
// SeekCase row and not by writing another test.
class Seeks : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seeks, FindTheRecordOfTheMode) {
  const SeekCase& c = GetParam();
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  // The records go in as 20, 10, 30 so that physical order differs from key order. "Greater 20"
  // must give R30; a step in insertion order would land on R10 instead.
  for (int v : {20, 10, 30}) db.Insert({"R" + std::to_string(v), v});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  ASSERT_EQ(err, 0);
  const std::vector<uint8_t> key = LongKey(c.key);
  // The seek gets a bare pointer without a length, so the key buffer must outlive the call and
  // hold a whole key of the selected index.
  c.seek(db.handle(), key.data(), err);
  EXPECT_EQ(err, 0) << c.what;
  // A seek that finds nothing is not an error: err stays 0, no record is current and both end
  // flags read -1. That differs from stepping off one end, which raises only the flag of that end.
  if (*c.expected == 0) {
    EXPECT_EQ(QnGetCurrentAddress(db.handle()), 0) << c.what;
    EXPECT_EQ(QnEof(db.handle()), -1) << c.what;
    EXPECT_EQ(QnBof(db.handle()), -1) << c.what;
  } else {
    EXPECT_EQ(db.Current().name, c.expected) << c.what;
    EXPECT_EQ(QnEof(db.handle()), 0) << c.what;
    EXPECT_EQ(QnBof(db.handle()), 0) << c.what;
  }
}

// The keys lie on a stored value, between two of them or beyond either end. With 25, for example,
// the equal seek finds nothing while less or equal falls back to R20.
INSTANTIATE_TEST_SUITE_P(
    OnTenTwentyThirty, Seeks,
    ::testing::Values(SeekCase{"equal 20", QnSeekEqual, 20, "R20"},
                      SeekCase{"equal 25", QnSeekEqual, 25, ""},
                      SeekCase{"greater or equal 15", QnSeekGreaterOrEqual, 15, "R20"},
                      SeekCase{"greater or equal 20", QnSeekGreaterOrEqual, 20, "R20"},
                      SeekCase{"greater or equal 35", QnSeekGreaterOrEqual, 35, ""},
                      SeekCase{"greater 20", QnSeekGreater, 20, "R30"},
                      SeekCase{"greater 30", QnSeekGreater, 30, ""},
                      SeekCase{"greater 5", QnSeekGreater, 5, "R10"},
                      SeekCase{"less or equal 25", QnSeekLessOrEqual, 25, "R20"},
                      SeekCase{"less or equal 30", QnSeekLessOrEqual, 30, "R30"},
                      SeekCase{"less or equal 5", QnSeekLessOrEqual, 5, ""},
                      SeekCase{"less 20", QnSeekLess, 20, "R10"},
                      SeekCase{"less 10", QnSeekLess, 10, ""},
                      SeekCase{"less 99", QnSeekLess, 99, "R30"}));

// Enough keys for several leaves: every seek-greater finds the next key,
// also where the leaf reached ends with the key sought.
TEST(SeekAcrossLeaves, GreaterAndLessFindTheNeighbourKeys) {
  ScratchDir dir;
  Database db(dir);
  db.Index("name", {"name"});
  constexpr int kKeys = 600;
  // The zero padding makes text order agree with number order. Unpadded, "K1000" would sort before
  // "K998" and the expected neighbours would be wrong.
  auto name = [](int v) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", v);
    return std::string(text);
  };
  // Only even numbers from 2 to 1200 are stored, which leaves each odd number free as a key that
  // falls between two records.
  for (int v = 1; v <= kKeys; ++v) db.Insert({name(v * 2), v});
  int16_t err = 0;
  QnSetIndex(db.handle(), "name", err);
  for (int v = 1; v <= kKeys; ++v) {
    const std::vector<uint8_t> key = testdb::NameKey(name(v * 2));
    QnSeekGreater(db.handle(), key.data(), err);
    ASSERT_EQ(err, 0);
    // Nothing follows the highest key, 1200, so here the seek must end without a record instead of
    // giving a neighbour.
    if (v == kKeys) {
      EXPECT_EQ(QnEof(db.handle()), -1);
    } else {
      ASSERT_EQ(db.Current().name, name(v * 2 + 2)) << "seek greater";
    }
    // The key is given afresh, so the result must not depend on where the seek before it left the
    // cursor, even when that one found nothing.
    QnSeekLess(db.handle(), key.data(), err);
    ASSERT_EQ(err, 0);
    if (v == 1) {
      EXPECT_EQ(QnBof(db.handle()), -1);
    } else {
      ASSERT_EQ(db.Current().name, name(v * 2 - 2)) << "seek less";
    }
    // For v = 1 the key sought is K00003, which is not stored, and the answer is K00004. The last
    // v is left out because no record lies above 1201.
    if (v < kKeys) {
      const std::vector<uint8_t> between = testdb::NameKey(name(v * 2 + 1));
      QnSeekGreaterOrEqual(db.handle(), between.data(), err);
      ASSERT_EQ(db.Current().name, name(v * 2 + 2)) << "seek greater or equal";
    }
  }
}

// Records A, C, B under one key: the leaf entry holds A, the list C, B.
TEST(Duplicates, AreVisitedLeafRecordFirstThenTheList) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Insert({"A", 7});
  db.Insert({"B", 7});
  db.Insert({"C", 7});
  EXPECT_EQ(db.Walk("num"), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(db.Walk("num", true), (std::vector<std::string>{"B", "C", "A"}));
  int16_t err = 0;
  // No index is selected here: the single steps count on "num" still being in use after the walks
  // above. They repeat the backward walk one move at a time, B, C, A.
  QnLast(db.handle(), err);
  EXPECT_EQ(db.Current().name, "B");
  QnPrev(db.handle(), err);
  EXPECT_EQ(db.Current().name, "C");
  QnPrev(db.handle(), err);
  EXPECT_EQ(db.Current().name, "A");
  // Stepping back from the first record succeeds with err 0 and raises only the begin flag.
  QnPrev(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(QnBof(db.handle()), -1);
  EXPECT_EQ(QnEof(db.handle()), 0);
}

// Many duplicates over several list pieces and many keys over several
// leaves: both directions give the order of the model.
TEST(Duplicates, LongListsWalkInBothDirections) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  std::map<int, std::vector<std::string>> model;  // key -> names in index order
  for (int i = 0; i < 900; ++i) {
    // 37 and 11 share no factor, so the keys run 0, 4, 8, 1 and so on through all eleven values
    // before repeating. 900 records give keys 3 and 7 81 duplicates each and the other keys 82.
    const int key = (i * 37) % 11;
    const std::string name = "N" + std::to_string(i);
    db.Insert({name, key});
    auto& names = model[key];
    // The first record stays in the leaf entry; every later one goes to the
    // front of a list piece, so only the set is fixed, not the order.
    names.push_back(name);
  }
  const std::vector<std::string> forward = db.Walk("num");
  std::vector<std::string> backward = db.Walk("num", true);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  // This has to stop the test on a mismatch, because the slices below are cut by the model's
  // counts and would run past the end of a shorter walk.
  ASSERT_EQ(forward.size(), 900u);
  size_t at = 0;
  // The map iterates in ascending key order, as the index does, so each key owns the next
  // names.size() entries of the walk, starting at "at".
  for (auto& [key, names] : model) {
    std::vector<std::string> got(forward.begin() + static_cast<long>(at),
                                 forward.begin() + static_cast<long>(at + names.size()));
    // The leading record is compared before sorting, which loses the insertion order: for key 8
    // the first one inserted is N2, but sorted as text N101 comes first.
    EXPECT_EQ(got.front(), names.front()) << "key " << key << ": the first record leads";
    std::sort(got.begin(), got.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(got, names) << "key " << key;
    at += names.size();
  }
}

// One row of the end-flag table: the number of records to insert, the move to make, and the code
// and flags expected afterwards. A flag is -1 when raised and 0 when not.
struct FlagCase {
  const char* what;
  int records;
  // Either a single engine move or one of the helpers below, which share its signature so that a
  // sequence of moves fits in one row.
  void (*move)(int16_t, int16_t&);
  int16_t err;
  int16_t bof;
  int16_t eof;
  bool current;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.what; }

class EndFlags : public ::testing::TestWithParam<FlagCase> {};

// With two records this goes to R0, then R1, then past the end. Only the code of the last move
// reaches the caller.
void FirstThenNextTwice(int16_t h, int16_t& err) {
  QnFirst(h, err);
  QnNext(h, err);
  QnNext(h, err);
}
void FirstThenPrev(int16_t h, int16_t& err) {
  QnFirst(h, err);
  QnPrev(h, err);
}
// On an empty database QnFirst itself gives 0; the error the table expects comes from the step
// made without a current record.
void NextAfterEmptyFirst(int16_t h, int16_t& err) {
  QnFirst(h, err);
  QnNext(h, err);
}

TEST_P(EndFlags, FollowEveryOutcomeInBothOrders) {
  const FlagCase& c = GetParam();
  // The empty name selects physical order. Each pass builds its own database, so no cursor or flag
  // carries over from one order to the other.
  for (const char* index : {"", "num"}) {
    ScratchDir dir;
    Database db(dir);
    db.Index("num", {"num"});
    for (int i = 0; i < c.records; ++i) db.Insert({"R" + std::to_string(i), i});
    int16_t err = 0;
    QnSetIndex(db.handle(), index, err);
    c.move(db.handle(), err);
    EXPECT_EQ(err, c.err) << c.what << " index '" << index << "'";
    EXPECT_EQ(QnBof(db.handle()), c.bof) << c.what << " index '" << index << "'";
    EXPECT_EQ(QnEof(db.handle()), c.eof) << c.what << " index '" << index << "'";
    EXPECT_EQ(QnGetCurrentAddress(db.handle()) != 0, c.current) << c.what;
  }
}

// An empty database is at both ends at once, so both flags are raised. Walking off a filled one
// raises only the flag on the side that was left.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, EndFlags,
    ::testing::Values(FlagCase{"first on an empty database", 0, QnFirst, 0, -1, -1, false},
                      FlagCase{"last on an empty database", 0, QnLast, 0, -1, -1, false},
                      FlagCase{"next without a current record", 0, NextAfterEmptyFirst, QnErrNoRecord, -1, -1, false},
                      FlagCase{"first found", 2, QnFirst, 0, 0, 0, true},
                      FlagCase{"next past the last", 2, FirstThenNextTwice, 0, 0, -1, false},
                      FlagCase{"previous before the first", 2, FirstThenPrev, 0, -1, 0, false}));

TEST(PhysicalOrder, VisitsPagesOfOneSlotEachOldestFirst) {
  ScratchDir dir;
  // The filler makes records so long that a page holds one, so twelve inserts spread over twelve
  // pages and the walk has to follow the links between pages.
  Database db(dir, {testdb::kOneSlotFiller});
  std::vector<std::string> inserted;
  for (int i = 0; i < 12; ++i) {
    inserted.push_back("P" + std::to_string(i));
    db.Insert({inserted.back(), i});
  }
  EXPECT_EQ(db.Walk(""), inserted);
  std::vector<std::string> reversed(inserted.rbegin(), inserted.rend());
  EXPECT_EQ(db.Walk("", true), reversed);
  // Emptied and filled again, every page is found again.
  int16_t err = 0;
  // The loop below never calls QnNext. It relies on each delete leaving another record current
  // until none remain; if one stopped short, the record count checked after it would not be 0.
  QnFirst(db.handle(), err);
  while (QnGetCurrentAddress(db.handle()) != 0 && err == 0) QnDelete(db.handle(), err);
  EXPECT_EQ(QnRecordCount(db.handle()), 0);
  for (int i = 0; i < 5; ++i) db.Insert({"Q" + std::to_string(i), i});
  // Only the number of records is compared, so the test does not fix the order in which emptied
  // pages are used again.
  EXPECT_EQ(db.Walk("").size(), 5u);
}

TEST(PhysicalOrder, SeekWithTheNullIndexIsRefused) {
  ScratchDir dir;
  Database db(dir);
  db.Insert({"A", 1});
  int16_t err = 0;
  QnSetIndex(db.handle(), "", err);
  const std::vector<uint8_t> key = LongKey(1);
  // A key means nothing in physical order, so the seek must give an error code, unlike a search
  // that merely finds no record.
  QnSeekEqual(db.handle(), key.data(), err);
  EXPECT_EQ(err, QnErrNoSuchIndex);
}

// Takes the count from the definitions at the path and not from the open handle. The entry is the
// position in creation order: 0 for "num", 1 for "name".
int16_t UseCount(const std::string& path, size_t entry) {
  return testdb::ReadDefinitions(path).indexes.at(entry).useCount;
}

TEST(SetIndex, CountsOneUsePerHandleAndReleasesItOnChange) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Index("name", {"name"});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  // The name matches despite its case and trailing blank, so this selects the index already in use
  // and must not add a second use.
  QnSetIndex(db.handle(), "NUM ", err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(UseCount(db.path(), 0), 1) << "a repeated selection counts once";
  QnSetIndex(db.handle(), "name", err);
  EXPECT_EQ(UseCount(db.path(), 0), 0);
  EXPECT_EQ(UseCount(db.path(), 1), 1);
  // A failed selection still gives up the old one: the handle is left without an index name and
  // the use of "name" returns to 0.
  QnSetIndex(db.handle(), "nosuch", err);
  EXPECT_EQ(err, QnErrNoSuchIndex);
  EXPECT_EQ(QnGetIndexName(db.handle()), "");
  EXPECT_EQ(UseCount(db.path(), 1), 0);
  // Selected again so that closing has a use to give back.
  QnSetIndex(db.handle(), "name", err);
  db.Close();
  EXPECT_EQ(UseCount(db.path(), 1), 0) << "closing gives the use back";
}

TEST(GoToRecord, PositionsTheIndexCursorOnTheRecord) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  std::vector<int32_t> addresses;
  // Each name carries its position in addresses, since the size is read before the new address is
  // added. G1, G2 and G3 share key 3, and the index order is G5, G1, G3, G2, G0, G4.
  for (int v : {5, 3, 3, 3, 9, 1}) addresses.push_back(db.Insert({"G" + std::to_string(addresses.size()), v}));
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  // The third record of key 3 in index order is the second one inserted
  // with it (the list runs newest first after the leaf record).
  const std::vector<std::string> order = db.Walk("num");
  ASSERT_EQ(order.size(), 6u);
  // The last record in order is left out because it has no successor to compare with.
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    const int32_t target = addresses[static_cast<size_t>(std::stoi(order[i].substr(1)))];
    QnGoToRecord(db.handle(), target, err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(QnGetCurrentAddress(db.handle()), target);
    // The address alone would not show where the index cursor stands; the next step does. From G1
    // it must reach G3, the next duplicate, and not G0 under the next key.
    QnNext(db.handle(), err);
    EXPECT_EQ(db.Current().name, order[i + 1]) << "after going to " << order[i];
  }
  QnSetIndex(db.handle(), "", err);
  QnGoToRecord(db.handle(), addresses[4], err);
  EXPECT_EQ(db.Current().name, "G4");
}

// An insert makes the new record current: the next step in index order
// continues from it.
TEST(StepsAfterAnInsert, ContinueFromTheNewRecord) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  for (int v : {10, 20, 30}) db.Insert({"R" + std::to_string(v), v});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  const std::vector<uint8_t> key = LongKey(10);
  // Puts the cursor on R10 first. Had the insert left it there, the next step would give R20 and
  // not R30.
  QnSeekEqual(db.handle(), key.data(), err);
  db.Insert({"R25", 25});
  QnNext(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(db.Current().name, "R30");
  // The first step back goes from R30 to the new R25, the second on to R20, so the inserted record
  // is passed in this direction too.
  QnPrev(db.handle(), err);
  QnPrev(db.handle(), err);
  EXPECT_EQ(db.Current().name, "R20");
}

TEST(RecordCount, FollowsInsertsAndDeletes) {
  ScratchDir dir;
  Database db(dir);
  EXPECT_EQ(QnRecordCount(db.handle()), 0);
  for (int i = 0; i < 7; ++i) db.Insert({"C", i});
  EXPECT_EQ(QnRecordCount(db.handle()), 7);
  int16_t err = 0;
  // A delete acts on the current record, so one has to be made current first.
  QnFirst(db.handle(), err);
  QnDelete(db.handle(), err);
  EXPECT_EQ(QnRecordCount(db.handle()), 6);
  // A handle that was never opened counts 0 records; the call has no error argument to report it
  // with.
  EXPECT_EQ(QnRecordCount(99), 0);
}

}  // namespace

namespace {

// Walks one index both ways (bounded), reading every record and portion it
// meets, and seeks a few keys: on a damaged file every call must come back
// with a code, never read outside its buffers or hang.
void ExerciseIndex(int16_t h, const std::string& index, int32_t recordLength) {
  int16_t err = 0;
  // At least one byte is allocated, so the reads get a valid pointer even when the file gives a
  // length of zero or less.
  std::vector<uint8_t> buffer(static_cast<size_t>(recordLength > 0 ? recordLength : 1));
  std::string text;
  QnSetIndex(h, index, err);
  for (void (*start)(int16_t, int16_t&) : {QnFirst, QnLast}) {
    start(h, err);
    // The walk ends when no record is current, when a move gives a code, or after 150 steps, so
    // links that form a circle cannot hold it.
    for (int step = 0; step < 150 && QnGetCurrentAddress(h) != 0 && err == 0; ++step) {
      QnGetRecord(h, buffer.data(), 0, err);
      QnGetVar(h, text, 0, err);
      if (start == QnFirst)
        QnNext(h, err);
      else
        QnPrev(h, err);
    }
  }
  // The test below stores i % 13 as the number, so these keys include both ends of its range, 0
  // and 12.
  for (int32_t v : {0, 3, 7, 12}) {
    std::vector<uint8_t> key = testdb::LongKey(v);
    // The same buffer serves indexes with text keys. Seeks take no length, so it is padded with
    // blanks to cover keys longer than a number.
    key.resize(64, ' ');
    QnSeekEqual(h, key.data(), err);
    QnSeekGreater(h, key.data(), err);
    QnSeekLessOrEqual(h, key.data(), err);
    // Tries an address derived from the current one without knowing whether a record lies there;
    // the call has to return either way.
    if (QnGetCurrentAddress(h) != 0) QnGoToRecord(h, QnGetCurrentAddress(h) + 0x10000, err);
  }
}

TEST(DamagedDatabase, GivesCodesFromEveryMoveAndRead) {
  ScratchDir dir;
  std::string original;
  int32_t pageSize = 0;
  {
    Database db(dir, {0, true});
    db.Index("num", {"num"});
    db.Index("name", {"name"});
    db.Index("both", {"num", "name"});
    for (int i = 0; i < 300; ++i) {
      db.Insert({"R" + std::to_string(i), i % 13});
      if (i % 5 == 0) {
        int16_t err = 0;
        // Every fifth record gets a portion, growing from 50 bytes at i = 0 to 2115 at i = 295, so
        // short and long ones are both present to be damaged.
        QnPutVar(db.handle(), std::string(static_cast<size_t>(50 + i * 7), 'v'), 0, err);
      }
    }
    db.Close();
    // Read after closing, so the copy is the finished file; each seed then damages a fresh copy of
    // it.
    original = ReadWholeFile(db.path());
    pageSize = db.pageSize();
  }
  const std::string path = dir.File("damaged.dat");
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::string file = original;
    // Positions start after the first page, which therefore stays intact, and the damage falls on
    // the pages behind it.
    std::uniform_int_distribution<size_t> at(static_cast<size_t>(pageSize), file.size() - 1);
    for (int i = 0; i < 12; ++i) file[at(rng)] = static_cast<char>(rng());
    WriteWholeFile(path, file);
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    // Refusing the file at open is an accepted outcome, and there is no handle to exercise then.
    if (err != 0) continue;
    for (const char* index : {"", "num", "name", "both"}) ExerciseIndex(h, index, QnGetRecordLength(h));
    QnClose(h);
  }
}

}  // namespace
