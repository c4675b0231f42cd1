// The parts of -REBuild that decide what is copied: the order a salvage
// copies in, and the copy of records between two field layouts.
#include <gtest/gtest.h>

#include "record_layout.h"
#include "salvage.h"

using namespace qnm;

TEST(Salvage, TheFirstBestIndexWinsUnlessPhysicalOrderReachesStrictlyMore) {
  using Kind = SalvageOrder::Kind;
  const struct {
    int64_t physical;
    std::vector<int64_t> indexes;  // counts of indexes A, B, C...
    const char* chosen;
  } cases[] = {
      {3, {3, 3}, "A"},     // a tie: the first index with the best count
      {3, {2, 5, 5}, "B"},  // the first of the best
      {6, {5, 4}, "Null"},  // physical order with strictly more
      {5, {0, 0}, "Null"},  // no index reached a record
      {5, {}, "Null"},      // a database without indexes
      {0, {0}, "Null"},
      {0, {1}, "A"},
  };
  for (const auto& c : cases) {
    std::vector<SalvageOrder> indexes;
    for (size_t i = 0; i < c.indexes.size(); ++i)
      indexes.push_back({Kind::kIndex, std::string(1, static_cast<char>('A' + i)), c.indexes[i]});
    const SalvageOrder chosen = ChooseSalvageOrder({Kind::kPhysical, "", c.physical}, indexes);
    EXPECT_EQ(chosen.Label(), c.chosen) << c.physical;
  }
}

TEST(RecordLayout, FieldsMoveToTheirPlacesAndSegmentsFollowThem) {
  // Stored: NAME 6, X (a 10-byte type) stored as 4, CITY 3: 13 bytes.
  const std::vector<QnFieldDef> stored = {
      {"NAME", QnString, 6, 0}, {"X", IEEEx, 4, 6}, {"CITY", QnString, 3, 10}};
  const std::vector<QnFieldDef> made = {
      {"NAME", QnString, 6, 0}, {"X", IEEEx, 10, 6}, {"CITY", QnString, 3, 16}};
  const RecordLayoutMap map(stored, 13, made, 19);
  const std::string source = "ACME  wxyzBOS";
  std::string target(19, '?');
  map.Copy(reinterpret_cast<const uint8_t*>(source.data()), reinterpret_cast<uint8_t*>(target.data()));
  EXPECT_EQ(target, std::string("ACME  wxyz") + std::string(6, '\0') + "BOS");

  const struct {
    QnSegmentDef segment;
    int32_t offset, length;
  } segments[] = {
      {{10, 3, QnString}, 16, 3},  // CITY, whole
      {{6, 4, IEEEx}, 6, 10},      // X, whole: the whole new field
      {{0, 4, QnString}, 0, 4},    // part of NAME
      {{11, 2, QnString}, 17, 2},  // part of CITY
  };
  for (const auto& s : segments) {
    const QnSegmentDef moved = map.MapSegment(s.segment);
    EXPECT_EQ(moved.offset, s.offset) << s.segment.offset;
    EXPECT_EQ(moved.length, s.length) << s.segment.offset;
  }

  // A field stored longer than its type: only its type's bytes are copied.
  const RecordLayoutMap shorter({{"L", QnLong, 6, 0}, {"T", QnString, 2, 6}}, 8,
                                {{"L", QnLong, 4, 0}, {"T", QnString, 2, 4}}, 6);
  const std::string wide = "abcdefTT";
  std::string narrow(6, '?');
  shorter.Copy(reinterpret_cast<const uint8_t*>(wide.data()), reinterpret_cast<uint8_t*>(narrow.data()));
  EXPECT_EQ(narrow, "abcdTT");

  // Fields stored past the end of the stored record (a damaged definition):
  // only the bytes inside the record are read, the rest of the copy is
  // zeros.
  const RecordLayoutMap beyond({{"A", QnString, 3, 0}, {"B", QnString, 4, 2}, {"C", QnString, 2, 9}}, 4,
                               {{"A", QnString, 3, 0}, {"B", QnString, 4, 3}, {"C", QnString, 2, 7}}, 9);
  const std::string stored4 = "abcd";
  std::string copy(9, '?');
  beyond.Copy(reinterpret_cast<const uint8_t*>(stored4.data()), reinterpret_cast<uint8_t*>(copy.data()));
  EXPECT_EQ(copy, std::string("abccd") + std::string(4, '\0'));
}
