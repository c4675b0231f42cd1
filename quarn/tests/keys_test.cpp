// Key order, key building, node capacities and the change counter's wrap.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "child_process.h"
#include "api/engine_state.h"
#include "index_fixture.h"
#include "index/index_pages.h"
#include "format/index_entry.h"
#include "index/keys.h"
#include "format/layout.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

using Bytes = std::vector<uint8_t>;

// Lays the value out low byte first, as keys hold it: -2 becomes FE FF FF FF. The cast to unsigned
// makes the shifts work on the plain bit pattern of a negative number.
Bytes Int32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}
Bytes Int16(int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
}
Bytes Int64(int64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  return b;
}
// The bits are kept, not the value converted, so -0.0f and 0.0f give different bytes and the table
// below can ask for an order between them.
Bytes Single(float f) { return Int32(std::bit_cast<int32_t>(f)); }
Bytes Double(double d) { return Int64(std::bit_cast<int64_t>(d)); }
// No terminator or padding is added, so the text has to be exactly as long as its segment.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Microsoft Binary Format single: mantissa bytes 0..2 (sign in the top bit
// of byte 2), exponent byte 3. 1.0 is 00 00 00 81.
Bytes Mbfs(uint8_t m0, uint8_t m1, uint8_t m2, uint8_t exponent) { return {m0, m1, m2, exponent}; }
Bytes Mbfd(uint8_t signByte, uint8_t exponent) { return {0, 0, 0, 0, 0, 0, signByte, exponent}; }

// The offset is not set here: CompareKeys works on keys already built, where segments follow one
// another. Tests that read a record through the segments assign the offsets themselves.
QnSegmentDef Seg(int16_t type, int32_t length, bool descending = false, bool noChange = false) {
  QnSegmentDef s;
  s.type = type;
  s.length = length;
  s.descending = descending ? 1 : 0;
  s.noChange = noChange ? 1 : 0;
  return s;
}

// One pair of whole keys and the exact answer of CompareKeys for a against b. The number matters
// and not just its sign, because a differing no-change segment shows in it as 11 or 21.
struct OrderCase {
  const char* what;
  std::vector<QnSegmentDef> segments;
  Bytes a, b;
  int16_t expected;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.what; }

int32_t KeyLength(const std::vector<QnSegmentDef>& segments) {
  int32_t n = 0;
  for (const auto& s : segments) n += s.length;
  return n;
}

class KeyOrder : public ::testing::TestWithParam<OrderCase> {};

// CompareKeys gets bare pointers and one length for both keys, so the sizes are asserted first; a
// case with a wrong length stops here instead of being read past its end.
TEST_P(KeyOrder, ComparesAsStored) {
  const OrderCase& c = GetParam();
  ASSERT_EQ(c.a.size(), c.b.size()) << c.what;
  ASSERT_EQ(static_cast<int32_t>(c.a.size()), KeyLength(c.segments)) << c.what;
  const int32_t k = KeyLength(c.segments);
  EXPECT_EQ(CompareKeys(c.segments, k, c.a.data(), c.b.data()), c.expected) << c.what;
  // The same pair the other way round gives the opposite answer, except for
  // the unknown type, which always puts its first key last.
  if (c.segments[0].type <= QnString) {
    // The whole number is mirrored, not only its sign: a pair that gives -21 has to give 21 when
    // swapped.
    EXPECT_EQ(CompareKeys(c.segments, k, c.b.data(), c.a.data()), -c.expected) << c.what;
  }
}

// Three-byte keys, one of text and two of integer. The tables that follow share this layout and
// differ in which segment is descending or may not change.
const std::vector<QnSegmentDef> kTextDescInt = {Seg(QnString, 1), Seg(QnInteger, 2, true)};
const std::vector<QnSegmentDef> kSecondFixed = {Seg(QnString, 1), Seg(QnInteger, 2, false, true)};
const std::vector<QnSegmentDef> kFirstFixed = {Seg(QnString, 1, false, true), Seg(QnInteger, 2)};

// Sign-split types put negatives before zero but compare their remaining bits as unsigned, so -1
// (FF FF FF FF) comes after -2 in bits yet is expected first. For MBF types a zero exponent sorts
// last among the positives. When a no-change segment differs, the answer is ten times its number
// plus one, with the sign of the key order: A2 against B1 differs in the fixed segment 2 while the
// text decides the order, which gives -21; A2 against a1 is equal in text, so segment 2 decides
// and gives 21.
INSTANTIATE_TEST_SUITE_P(
    EveryType, KeyOrder,
    ::testing::Values(
        OrderCase{"QnString folds case", {Seg(QnString, 5)}, Text("smith"), Text("SMITH"), 0},
        OrderCase{"QnStringCS: upper case first", {Seg(QnStringCS, 5)}, Text("SMITH"), Text("smith"), -1},
        OrderCase{"QnString folds only a-z", {Seg(QnString, 1)}, Text("["), Text("a"), 1},
        OrderCase{"QnString bytes above 127 unsigned", {Seg(QnString, 1)}, Text("z"), Bytes{0xE9}, -1},
        OrderCase{"empty text segment", {Seg(QnStringCS, 0), Seg(QnLong, 4)}, Int32(1), Int32(1), 0},
        OrderCase{"QnLong -1 before -2", {Seg(QnLong, 4)}, Int32(-1), Int32(-2), -1},
        OrderCase{"QnLong -5 before 0", {Seg(QnLong, 4)}, Int32(-5), Int32(0), -1},
        OrderCase{"QnLong 0 before 7", {Seg(QnLong, 4)}, Int32(0), Int32(7), -1},
        OrderCase{"QnLong most negative last of the negatives", {Seg(QnLong, 4)}, Int32(-1), Int32(INT32_MIN), -1},
        OrderCase{"QnLong largest last", {Seg(QnLong, 4)}, Int32(INT32_MAX), Int32(256), 1},
        OrderCase{"QnAuto sign-split", {Seg(QnAuto, 4)}, Int32(-1), Int32(-2), -1},
        OrderCase{"QnCurrency sign-split", {Seg(QnCurrency, 8)}, Int64(-1), Int64(-2), -1},
        OrderCase{"QnCurrency negative before positive", {Seg(QnCurrency, 8)}, Int64(INT64_MIN), Int64(1), -1},
        OrderCase{"code 1 is unsigned", {Seg(QnSigned, 4)}, Int32(-1), Int32(1), 1},
        OrderCase{"code 1 of two bytes", {Seg(QnSigned, 2)}, Int16(-32768), Int16(32767), 1},
        OrderCase{"code 2 is sign-split", {Seg(QnUnSigned, 4)}, Int32(-1), Int32(1), -1},
        OrderCase{"code 2 negatives reversed", {Seg(QnUnSigned, 2)}, Int16(-1), Int16(-2), -1},
        OrderCase{"QnInteger numeric", {Seg(QnInteger, 2)}, Int16(-2), Int16(-1), -1},
        OrderCase{"QnInteger extremes", {Seg(QnInteger, 2)}, Int16(-32768), Int16(32767), -1},
        OrderCase{"QnSingle -0.0 before +0.0", {Seg(QnSingle, 4)}, Single(-0.0f), Single(0.0f), -1},
        OrderCase{"QnSingle negatives numeric", {Seg(QnSingle, 4)}, Single(-2.5f), Single(-1.0f), -1},
        OrderCase{"QnSingle positives numeric", {Seg(QnSingle, 4)}, Single(1.5f), Single(2.0f), -1},
        OrderCase{"QnSingle low mantissa bytes", {Seg(QnSingle, 4)}, Single(1.0000001f), Single(1.0f), 1},
        OrderCase{"QnDouble mixed signs", {Seg(QnDouble, 8)}, Double(-1e10), Double(3.0), -1},
        OrderCase{"QnDouble small values", {Seg(QnDouble, 8)}, Double(1e-5), Double(1e-6), 1},
        OrderCase{"QnMBFs zero after 1.0", {Seg(QnMBFs, 4)}, Mbfs(0, 0, 0, 0), Mbfs(0, 0, 0, 0x81), 1},
        OrderCase{"QnMBFs zero after the largest exponent", {Seg(QnMBFs, 4)}, Mbfs(0, 0, 0, 0), Mbfs(0, 0, 0x7F, 0xFF), 1},
        OrderCase{"QnMBFs 0.5 before 1.0", {Seg(QnMBFs, 4)}, Mbfs(0, 0, 0, 0x80), Mbfs(0, 0, 0, 0x81), -1},
        OrderCase{"QnMBFs negative before positive", {Seg(QnMBFs, 4)}, Mbfs(0, 0, 0x80, 0x81), Mbfs(0, 0, 0, 0x81), -1},
        OrderCase{"QnMBFs -1.0 before -2.0 (exponent not inverted)", {Seg(QnMBFs, 4)}, Mbfs(0, 0, 0x80, 0x81), Mbfs(0, 0, 0x80, 0x82), -1},
        OrderCase{"QnMBFs -1.5 before -1.25 (mantissa inverted)", {Seg(QnMBFs, 4)}, Mbfs(0, 0, 0xC0, 0x81), Mbfs(0, 0, 0xA0, 0x81), -1},
        OrderCase{"QnMBFs low mantissa bytes", {Seg(QnMBFs, 4)}, Mbfs(1, 0, 0, 0x81), Mbfs(0, 1, 0, 0x81), -1},
        OrderCase{"QnMBFd zero after 1.0", {Seg(QnMBFd, 8)}, Mbfd(0, 0), Mbfd(0, 0x81), 1},
        OrderCase{"QnMBFd sign in byte 6", {Seg(QnMBFd, 8)}, Mbfd(0x80, 0x90), Mbfd(0, 0x81), -1},
        OrderCase{"IEEEx compares its first four bytes only", {Seg(IEEEx, 10)},
                  Cat(Mbfs(0, 0, 0, 0x81), Bytes(6, 0)), Cat(Mbfs(0, 0, 0, 0x81), Bytes(6, 9)), 0},
        OrderCase{"QnPBBCDFixed compares as MBF", {Seg(QnPBBCDFixed, 8)},
                  Cat(Mbfs(0, 0, 0, 0x80), Bytes(4, 9)), Cat(Mbfs(0, 0, 0, 0x81), Bytes(4, 0)), -1},
        OrderCase{"QnPBBCDFloat compares as MBF", {Seg(QnPBBCDFloat, 10)},
                  Cat(Mbfs(0, 0, 0, 0), Bytes(6, 0)), Cat(Mbfs(0, 0, 0, 0x81), Bytes(6, 0)), 1},
        OrderCase{"QnVariable always equal", {Seg(QnVariable, 2)}, Bytes{1, 2}, Bytes{3, 4}, 0},
        OrderCase{"unknown type sorts the first key last", {Seg(99, 2)}, Bytes{1, 2}, Bytes{1, 2}, 1},
        OrderCase{"unknown descending type", {Seg(99, 2, true)}, Bytes{1, 2}, Bytes{1, 2}, -1},
        OrderCase{"descending integer: A5 before A3", kTextDescInt, Cat(Text("A"), Int16(5)), Cat(Text("A"), Int16(3)), -1},
        OrderCase{"ascending text first: A3 before B9", kTextDescInt, Cat(Text("A"), Int16(3)), Cat(Text("B"), Int16(9)), -1},
        OrderCase{"no-change second segment, both differ", kSecondFixed, Cat(Text("A"), Int16(2)), Cat(Text("B"), Int16(1)), -21},
        OrderCase{"no-change second segment, only it differs", kSecondFixed, Cat(Text("A"), Int16(2)), Cat(Text("a"), Int16(1)), 21},
        OrderCase{"no-change second segment, first differs only", kSecondFixed, Cat(Text("A"), Int16(2)), Cat(Text("B"), Int16(2)), -1},
        OrderCase{"no-change first segment differs", kFirstFixed, Cat(Text("B"), Int16(2)), Cat(Text("A"), Int16(2)), 11},
        OrderCase{"no-change segment equal, other differs", kFirstFixed, Cat(Text("A"), Int16(2)), Cat(Text("a"), Int16(3)), -1},
        OrderCase{"no-change on a descending segment", {Seg(QnString, 1, true, true)}, Text("B"), Text("A"), -11}));

TEST(KeyOrder, NeverReadsPastTheKeyOfADamagedDefinition) {
  // Segment tables that claim more bytes than the key holds: the comparison
  // reads only the key buffers (exactly sized, so a sanitizer would see any
  // overrun) and still answers consistently.
  const std::vector<std::vector<QnSegmentDef>> tables = {
      {Seg(QnLong, 1)}, {Seg(QnDouble, 3)}, {Seg(QnString, 40)}, {Seg(QnInteger, 2), Seg(QnMBFd, 8)},
      {Seg(QnSigned, -5), Seg(QnCurrency, 8)}};
  for (const auto& segments : tables) {
    // The key length is passed apart from the segments, so every table is tried with keys of one
    // to three bytes, whatever lengths its segments claim, a negative one included.
    for (const int32_t k : {1, 2, 3}) {
      Bytes a(static_cast<size_t>(k), 0x10), b(static_cast<size_t>(k), 0x20);
      const int16_t ab = CompareKeys(segments, k, a.data(), b.data());
      const int16_t ba = CompareKeys(segments, k, b.data(), a.data());
      // This asks only for opposite answers, and a pair that compares equal both ways passes too.
      // Which key comes first under such a table is left open.
      EXPECT_EQ(ab, -ba);
      EXPECT_EQ(CompareKeys(segments, k, a.data(), a.data()), 0);
    }
  }
}

TEST(BuildKey, ConcatenatesSegmentsWithoutConversion) {
  IndexDescriptor& index = Engine().index;
  // The descriptor belongs to the engine state that other tests in this program also use, so it is
  // copied here and put back at the end. The check in between is an EXPECT, which does not leave
  // the test early and skip that.
  const IndexDescriptor saved = index;
  // A record: 2-byte integer at 0, 6-byte text at 2, 4-byte long at 8.
  const Bytes record = Cat(Cat(Int16(300), Text("Walker")), Int32(-7));
  // The segments are in another order than the fields of the record: they read at 2, 8 and 0, so a
  // BuildKey that copied the record from its start would give a different key.
  index.segments = {Seg(QnString, 6), Seg(QnLong, 4, true), Seg(QnInteger, 2)};
  index.segments[0].offset = 2;
  index.segments[1].offset = 8;
  index.segments[2].offset = 0;
  index.keyLength = 12;
  // The filler makes a byte that BuildKey leaves unwritten show up in the comparison.
  Bytes key(12, 0xEE);
  BuildKey(Engine().index, record.data(), key.data());
  // The long is copied as stored although its segment is descending; the direction is applied when
  // keys are compared, not when they are built.
  EXPECT_EQ(key, Cat(Cat(Text("Walker"), Int32(-7)), Int16(300)));
  index = saved;
}

TEST(SegmentTable, RefusesWhatNoCreationWrites) {
  struct Case {
    const char* what;
    std::vector<QnSegmentDef> segments;
    int32_t keyLength;
    int16_t expected;
  };
  // Ends exactly at the record length, 10 + 4 = 14, and so has to be accepted.
  QnSegmentDef atTen = Seg(QnLong, 4);
  atTen.offset = 10;
  // Ends one byte past the record of 14, 10 + 5 = 15.
  QnSegmentDef pastEnd = Seg(QnString, 5);
  pastEnd.offset = 10;
  // 8 + INT32_MAX does not fit in 32 bits; a sum that wrapped to a negative number would look as
  // if it lay within the record.
  QnSegmentDef huge = Seg(QnStringCS, INT32_MAX);
  huge.offset = 8;
  // Apart from the last case, each refused table comes with a key length equal to the sum of its
  // segments, so that the disagreement of lengths is not what refuses it.
  const std::vector<Case> cases = {
      {"sound", {Seg(QnString, 10), atTen}, 14, QnOk},
      {"no segments", {}, 0, QnErrBadPageKind},
      {"empty segment", {Seg(QnString, 0)}, 0, QnErrBadPageKind},
      {"shorter than its type", {Seg(QnDouble, 4)}, 4, QnErrBadPageKind},
      {"beyond the record", {Seg(QnString, 10), pastEnd}, 15, QnErrBadPageKind},
      {"offset plus length overflows", {huge}, INT32_MAX, QnErrBadPageKind},
      {"lengths disagree with the key length", {Seg(QnString, 10)}, 12, QnErrBadPageKind},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckSegments(c.segments, 14, c.keyLength), c.expected) << c.what;
}

TEST(NodeGeometry, CapacitiesFollowPageSizeAndKeyLength) {
  struct Case {
    int32_t pageSize, keyLength, internal, leaf;
  };
  // A leaf entry takes the key and 8 bytes more, after 32 bytes at the start of the page: (512 -
  // 32) / (112 + 8) is exactly 4, and four more key bytes give 480 / 124, rounded down to 3. A key
  // length of 0 has to give capacities of 0, which callers can refuse, and not a node full of
  // empty keys.
  for (const Case& c : {Case{512, 112, 4, 4}, Case{512, 116, 3, 3}, Case{1536, 25, 51, 45},
                        Case{512, 0, 0, 0}}) {
    const NodeGeometry g = ComputeNodeGeometry(c.pageSize, c.keyLength);
    EXPECT_EQ(g.internalCapacity, c.internal) << c.pageSize << "/" << c.keyLength;
    EXPECT_EQ(g.leafCapacity, c.leaf) << c.pageSize << "/" << c.keyLength;
    // With no capacity there are no arrays to place, so the bounds are checked for usable nodes
    // only.
    if (g.leafCapacity > 0) {
      // The arrays fit the page.
      EXPECT_LE(g.childArray + 4 * (g.internalCapacity + 1), c.pageSize);
      // The duplicate array has 4 bytes for each key of a leaf, and its end must not pass the page
      // even when the leaf is full.
      EXPECT_LE(g.dupArray + 4 * g.leafCapacity, c.pageSize);
    }
  }
}

// One step past INT32_MAX would land on INT32_MIN, and the counter goes on to INT32_MIN + 1
// instead, so an index that has changed cannot look fresh again after a wrap. Zero is an ordinary
// value and is not skipped.
TEST(ChangeCounter, SkipsTheNeverChangedValueWhenItWraps) {
  EXPECT_EQ(NextChangeCounter(kFreshChangeCounter), INT32_MIN + 1);
  EXPECT_EQ(NextChangeCounter(INT32_MAX), INT32_MIN + 1);
  EXPECT_EQ(NextChangeCounter(-1), 0);
}

namespace definitions {

using indextest::IndexedDatabase;

// The segments cover the record of 20 bytes without a gap: text at 0 to 9, a long at 10 to 13 and
// text at 14 to 19. The key lengths are therefore 14 for city and 6 for Zip Code, which the tests
// below count on.
std::vector<indextest::IndexDefinition> TwoIndexes() {
  return {{"city", false, {indextest::Segment(QnString, 0, 10), indextest::Segment(QnLong, 10, 4, true)}},
          {"Zip Code", true, {indextest::Segment(QnStringCS, 14, 6)}}};
}

TEST(IndexDefinitions, FoundByNameWithoutRegardToCaseOrTrailingBlanks) {
  IndexedDatabase db(1024, 20, TwoIndexes());
  struct Case {
    std::string name;
    int16_t expected;
  };
  // Trailing zero bytes count like trailing blanks; that name is built with an explicit length,
  // since a plain literal would end at its first zero. An empty name selects the null index, but a
  // name of blanks alone does not.
  const std::vector<Case> cases = {
      {"zip code", QnOk}, {"ZIP CODE   ", QnOk}, {std::string("Zip Code\0\0", 10), QnOk},
      {"CITY", QnOk}, {"zipcode", QnErrNoSuchIndex}, {"", QnOk} /* the null index */,
      {"   ", QnErrNoSuchIndex}, {"a name of thirty-one characters", QnErrNoSuchIndex}};
  for (const Case& c : cases) EXPECT_EQ(db.Select(c.name), c.expected) << "'" << c.name << "'";
  // The last lookup of the loop failed, so the index is selected again before its descriptor is
  // looked at.
  ASSERT_EQ(db.Select("zip code"), QnOk);
  const IndexDescriptor& index = Engine().index;
  EXPECT_TRUE(index.unique);
  EXPECT_EQ(index.keyLength, 6);
  EXPECT_EQ(index.segments.size(), 1u);
  EXPECT_EQ(index.segments[0].offset, 14);
  EXPECT_EQ(index.definitionAddress, db.DefinitionAddress("Zip Code"));
  EXPECT_EQ(index.changeCounter, kFreshChangeCounter);
  // (1024 - 32) / 14 rounds down to 70 keys a leaf.
  EXPECT_EQ(index.geometry.leafCapacity, (1024 - 32) / (6 + 8));
  ASSERT_EQ(db.Select("city"), QnOk);
  EXPECT_FALSE(Engine().index.unique);
  EXPECT_EQ(Engine().index.segments[1].descending, 1);
  // The lookup leaves no lock behind: another program can take them all.
  ChildProcess child([&](ChildProcess&) {
    int16_t handle = 0, err = 0;
    QnOpen(db.path(), handle, err);
    if (err != 0) return 1;
    int32_t wait = QnWaitOnce;
    // The range covers the first two pages of 1024 bytes, the header and the index definitions
    // that the lookups read. The exit code tells a failed open, 1, from a refused lock, 2.
    return QnLockRange(QnGetFileHandle(handle), 0, 1024 * 2, wait) == 0 ? 0 : 2;
  });
  EXPECT_EQ(child.Join(), 0);
}

TEST(IndexDefinitions, DamagedDefinitionsAreRefused) {
  struct Case {
    const char* what;
    // The offsets count from the start of the entry for city, which is the first one and the one
    // selected below.
    int32_t offset;  // in the first entry
    int32_t value;
    bool word;
    int16_t expected;
  };
  const int32_t first = layout::idxpage::kEntries;
  // The values break the definition of city, whose segments add up to 14: a key length of 15
  // disagrees with them, a text of 10 bytes moved to 12 ends at 22 in a record of 20, and a key of
  // 400 bytes leaves room for only 992 / 408 = 2 keys a leaf.
  const std::vector<Case> cases = {
      {"segment count 0", layout::idxdef::kSegmentCount, 0, true, QnErrBadPageKind},
      {"segment count past the page", layout::idxdef::kSegmentCount, 300, true, QnErrBadPageKind},
      {"key length unlike the segments", layout::idxdef::kKeyLength, 15, false, QnErrBadPageKind},
      {"segment past the record", layout::idxdef::kSegments + layout::segment::kOffset, 12, false, QnErrBadPageKind},
      {"minimum fill 0", layout::idxdef::kMinFill, 0, true, QnErrBadPageKind},
      {"key too long for four keys a leaf", layout::idxdef::kKeyLength, 400, false, QnErrBadPageKind},
  };
  for (const Case& c : cases) {
    // Each case starts from a new database, so just one field is damaged at a time.
    IndexedDatabase db(1024, 20, TwoIndexes());
    std::string file = ReadWholeFile(db.path());
    uint8_t* entry = reinterpret_cast<uint8_t*>(file.data()) + 1024 + first;
    if (c.word) bytes::PutWord(entry, c.offset, c.value);
    else bytes::PutLong(entry, c.offset, c.value);
    // The file is changed while the engine has the database open, so the refusal depends on Select
    // reading the stored entry and not an earlier copy.
    WriteWholeFile(db.path(), file);
    EXPECT_EQ(db.Select("city"), c.expected) << c.what;
  }
}

TEST(IndexDefinitions, MinimumFillChangesOnlyOnAnEmptyIndexWithinItsRange) {
  IndexedDatabase db(1024, 20, TwoIndexes());
  ASSERT_EQ(db.Select("zip code"), QnOk);
  // The limits follow from the node capacity of the selected index, so it has to be selected
  // before they are worked out.
  const int16_t u = static_cast<int16_t>(Engine().index.geometry.internalCapacity);
  struct Case {
    const char* name;
    int16_t fill;
    int16_t expected;
  };
  // The values on both sides of the range are refused before u - 1 is taken. The unknown name
  // comes with a fill that is out of range as well and still gives QnErrNoSuchIndex, so the name
  // is looked up first.
  for (const Case& c : {Case{"zip code", static_cast<int16_t>(u / 2 - 1), QnErrNoRecord},
                        Case{"zip code", u, QnErrNoRecord}, Case{"nothing", u, QnErrNoSuchIndex},
                        Case{"zip code", static_cast<int16_t>(u - 1), QnOk}}) {
    EXPECT_EQ(SetMinimumFill(CurrentDb(), Engine().index, c.name, c.fill), c.expected) << c.fill;
  }
  // Selecting again loads the definition anew, which shows that the fill was stored.
  ASSERT_EQ(db.Select("zip code"), QnOk);
  EXPECT_EQ(Engine().index.minimumFill, u - 1);
  // One key is enough to make the index no longer empty. The fill tried next is one above the
  // value refused as too small, so the refusal comes from the key.
  ASSERT_EQ(db.Insert("zip code", indextest::Bytes(6, 'z'), 0x10014), QnOk);
  EXPECT_EQ(SetMinimumFill(CurrentDb(), Engine().index, "zip code", static_cast<int16_t>(u / 2)), QnErrNoRecord) << "not empty";
}

}  // namespace definitions

}  // namespace
