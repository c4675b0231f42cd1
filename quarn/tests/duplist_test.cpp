// Duplicate lists: the order of the records of one key, removals that
// empty pieces and lists, full list pages, damaged lists, and the owner
// link of lists whose index definition moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/bytes.h"
#include "index/duplist.h"
#include "api/engine_state.h"
#include "index_fixture.h"
#include "format/layout.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

using indextest::Bytes;
using indextest::IndexedDatabase;
using indextest::WalkIndex;

constexpr int32_t kPage = 512;  // one directory entry per list page
constexpr int32_t kKey = 16;

std::vector<indextest::IndexDefinition> Names(const std::string& name = "names") {
  return {{name, false, {indextest::Segment(QnString, 0, kKey)}}};
}

Bytes Key(const std::string& text) {
  Bytes key(kKey, ' ');
  std::copy(text.begin(), text.end(), key.begin());
  return key;
}

// The records of the index's only key, in index order.
std::vector<int32_t> RecordsOf(const std::string& path, const std::string& index = "names") {
  const indextest::TreeReport report = WalkIndex(path, index);
  EXPECT_TRUE(report.sound()) << report.Summary();
  if (report.entries.size() != 1) return {};
  return report.entries[0].second;
}

// The duplicate-list address of the first leaf entry.
int32_t ListOfFirstEntry(const IndexedDatabase& db, const std::string& index = "names") {
  const std::string file = ReadWholeFile(db.path());
  const int32_t leaf = WalkIndex(db.path(), index).leafPages.at(0);
  const auto& g = Engine().index.geometry;
  return bytes::GetLong(reinterpret_cast<const uint8_t*>(file.data()) + static_cast<int64_t>(leaf) * kPage,
                        g.dupArray);
}

constexpr int32_t A = 0x00050014, B = 0x00050028, C = 0x0005003C;

TEST(DuplicateList, LaterRecordsGoInFrontOfTheList) {
  IndexedDatabase db(kPage, kKey, Names());
  for (const int32_t r : {A, B, C}) ASSERT_EQ(db.Insert("names", Key("SMITH"), r), QnOk);
  EXPECT_EQ(RecordsOf(db.path()), (std::vector<int32_t>{A, C, B}));
  // Keys equal under case folding share the entry.
  ASSERT_EQ(db.Insert("names", Key("smith"), 0x00060014), QnOk);
  EXPECT_EQ(RecordsOf(db.path()), (std::vector<int32_t>{A, 0x00060014, C, B}));
}

TEST(DuplicateList, RemovalsKeepTheOrderAndDropTheEmptyList) {
  IndexedDatabase db(kPage, kKey, Names());
  for (const int32_t r : {A, B, C}) ASSERT_EQ(db.Insert("names", Key("SMITH"), r), QnOk);
  // The leaf's own record goes: the list's first record takes its place.
  ASSERT_EQ(db.Delete("names", Key("SMITH"), A), QnOk);
  EXPECT_EQ(RecordsOf(db.path()), (std::vector<int32_t>{C, B}));
  ASSERT_EQ(db.Delete("names", Key("SMITH"), A), QnErrNoRecord) << "already gone";
  ASSERT_EQ(db.Delete("names", Key("SMITH"), B), QnOk);
  EXPECT_EQ(RecordsOf(db.path()), std::vector<int32_t>{C});
  EXPECT_EQ(ListOfFirstEntry(db), 0) << "a key with one record has no list";
  // The emptied list page stays with the index until the index is dropped.
  EXPECT_EQ(WalkIndex(db.path(), "names").listPages, 1);
  ASSERT_EQ(db.Delete("names", Key("SMITH"), C), QnOk);
  EXPECT_EQ(db.Root("names"), 0);
}

// A 512-byte list page holds one piece of 116 addresses; a new duplicate
// goes in front of the first piece with room, else into a new piece at
// the end of the list.
TEST(DuplicateList, FullPagesContinueInNewPieces) {
  IndexedDatabase db(kPage, kKey, Names());
  constexpr int32_t kPerPiece = (kPage - 32 - 14) / 4;
  constexpr int32_t kRecords = 1 + 2 * kPerPiece + 10;
  for (int32_t r = 1; r <= kRecords; ++r) ASSERT_EQ(db.Insert("names", Key("JONES"), r), QnOk);
  std::vector<int32_t> expected{1};
  for (int32_t from = 2; from <= kRecords; from += kPerPiece) {
    const int32_t to = std::min(from + kPerPiece - 1, kRecords);
    for (int32_t r = to; r >= from; --r) expected.push_back(r);
  }
  EXPECT_EQ(RecordsOf(db.path()), expected);
  EXPECT_EQ(WalkIndex(db.path(), "names").listPages, 3);

  // Emptying the first piece makes the second one the first: sequence 0,
  // owned by the index (the walker checks both). The new first piece is
  // full, so a new duplicate goes in front of the piece after it.
  for (int32_t r = 2; r <= 1 + kPerPiece; ++r) ASSERT_EQ(db.Delete("names", Key("JONES"), r), QnOk);
  expected.erase(expected.begin() + 1, expected.begin() + 1 + kPerPiece);
  EXPECT_EQ(RecordsOf(db.path()), expected);
  ASSERT_EQ(db.Insert("names", Key("JONES"), 5000), QnOk);
  expected.insert(expected.begin() + 1 + kPerPiece, 5000);
  EXPECT_EQ(RecordsOf(db.path()), expected);
}

TEST(DuplicateList, AZeroAddressInAListIsDamage) {
  IndexedDatabase db(kPage, kKey, Names());
  for (const int32_t r : {A, B, C}) ASSERT_EQ(db.Insert("names", Key("SMITH"), r), QnOk);
  const int32_t list = ListOfFirstEntry(db);
  std::string file = ReadWholeFile(db.path());
  uint8_t* page = reinterpret_cast<uint8_t*>(file.data()) +
                  static_cast<int64_t>(layout::AddressPage(list)) * kPage;
  const int32_t data = bytes::GetLong(page + layout::AddressOffset(list), layout::heapentry::kDataOffset);
  bytes::PutLong(page, data, 0);  // C's place
  WriteWholeFile(db.path(), file);
  // The damage comes from outside the engine's rules (no change counter
  // moved), so the pages this program kept are let go: it reads the file as
  // a program started after the damage would.
  const int64_t limit = QnGetPageCacheLimit();
  QnSetPageCacheLimit(0);
  QnSetPageCacheLimit(limit);
  EXPECT_EQ(db.Delete("names", Key("SMITH"), B), QnErrShortPage);
  EXPECT_EQ(db.Delete("names", Key("SMITH"), A), QnErrShortPage);
}

// Dropping an index moves the definitions after it down the definition
// page; the first pieces of the moved indexes' lists then name a stale
// owner until they are rewritten.
TEST(DuplicateList, OwnersFollowAMovedDefinition) {
  std::vector<indextest::IndexDefinition> two = Names("first");
  two.push_back(Names("second")[0]);
  IndexedDatabase db(kPage, kKey, two);
  for (int32_t r = 1; r <= 300; ++r) {
    ASSERT_EQ(db.Insert("first", Key("K" + std::to_string(r % 3)), r), QnOk);
    ASSERT_EQ(db.Insert("second", Key("K" + std::to_string(r % 4)), r), QnOk);
  }
  // The first index's pages have gone (as a drop frees them); its entry is
  // removed and the second one moves down over it.
  std::string file = ReadWholeFile(db.path());
  auto* data = reinterpret_cast<uint8_t*>(file.data());
  uint8_t* defs = data + kPage;
  constexpr int32_t kEntry = layout::idxdef::kFixedSize + layout::segment::kSize;
  std::memmove(defs + layout::idxpage::kEntries, defs + layout::idxpage::kEntries + kEntry, kEntry);
  std::memset(defs + layout::idxpage::kEntries + kEntry, 0, kEntry);
  bytes::PutLong(defs, layout::idxpage::kFreeBytes, bytes::GetLong(defs, layout::idxpage::kFreeBytes) + kEntry);
  bytes::PutWord(data, layout::hdr::kIndexCount, 1);
  WriteWholeFile(db.path(), file);
  ASSERT_FALSE(WalkIndex(db.path(), "second").sound()) << "the lists still name the old place";

  ASSERT_EQ(db.Select("second"), QnOk);
  const int32_t moved = Engine().index.definitionAddress;
  ASSERT_EQ(layout::AddressOffset(moved), layout::idxpage::kEntries);
  ASSERT_EQ(RewriteDupListOwners(CurrentDb(), moved), QnOk);
  const indextest::TreeReport rewritten = WalkIndex(db.path(), "second");
  EXPECT_TRUE(rewritten.sound()) << rewritten.Summary();

  // Removing and adding duplicates keeps the definition page as it is,
  // apart from the entry's own root and counter.
  for (int32_t r = 1; r <= 300; r += 2) ASSERT_EQ(db.Delete("second", Key("K" + std::to_string(r % 4)), r), QnOk);
  for (int32_t r = 301; r <= 350; ++r) ASSERT_EQ(db.Insert("second", Key("K1"), r), QnOk);
  const indextest::TreeReport after = WalkIndex(db.path(), "second");
  EXPECT_TRUE(after.sound()) << after.Summary();
  std::string now = ReadWholeFile(db.path());
  std::string was = file;
  for (std::string* f : {&now, &was}) {
    f->replace(kPage + layout::idxpage::kEntries + layout::idxdef::kRoot, 4, 4, '\0');
    f->replace(kPage + layout::idxpage::kEntries + layout::idxdef::kFirstPage, 8, 8, '\0');
    f->replace(kPage + layout::idxpage::kEntries + layout::idxdef::kChangeCounter, 4, 4, '\0');
  }
  EXPECT_EQ(now.substr(kPage, kPage), was.substr(kPage, kPage));
}

}  // namespace
