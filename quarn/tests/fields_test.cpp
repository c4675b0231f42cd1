// Field sizes and layouts, field lookup by name, loading stored
// definitions, and the text comparison of the library.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "record/fields.h"
#include "api/handles.h"
#include "format/layout.h"

using namespace quarn::detail;

namespace {

TEST(CompareText, FoldsLettersAndSortsTheShorterFirst) {
  struct Case {
    const char* a;
    const char* b;
    int16_t result;
  };
  // "[" lies between the upper-case and lower-case letters in ASCII, so the two cases with it show
  // that folding goes to upper case: "a" counts as "A" and sorts before "[". The last pair shows
  // that bytes beyond ASCII are not folded.
  const Case cases[] = {{"abc", "ABD", -1}, {"ab", "AB", 0},   {"ab", "abc", -1},
                        {"", "", 0},        {"b", "A", 1},     {"abc", "ab", 1},
                        {"[", "a", 1},      {"Z", "[", -1},    {"\xe4", "\xc4", 1}};
  for (const Case& c : cases) EXPECT_EQ(QnCompareText(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(FieldLayout, SizesOffsetsAndRefusals) {
  struct Case {
    const char* what;
    std::vector<QnFieldDef> fields;
    int16_t code;
    int16_t count;
    int32_t recordLength;
    int16_t varFlag;
  };
  // Fixed-size types ignore the given length, so 100 and 0 still make 12 bytes. A variable field
  // adds nothing to the record length and sets the flag to -1.
  const Case cases[] = {
      {"card-like texts", {{"A", QnString, 25, 0}, {"B", QnStringCS, 2, 0}}, 0, 2, 27, 0},
      {"fixed sizes win", {{"L", QnLong, 100, 0}, {"M", QnMBFd, 0, 0}}, 0, 2, 12, 0},
      {"variable last", {{"A", QnString, 5, 0}, {"V", QnVariable, 9, 0}}, 0, 2, 5, -1},
      {"blank name ends the list", {{"A", QnString, 5, 0}, {" B", QnString, 0, 0}}, 0, 1, 5, 0},
      {"empty", {}, QnErrBadFieldDef, 0, 0, 0},
      {"first name blank", {{"", QnString, 5, 0}}, QnErrBadFieldDef, 0, 0, 0},
      {"variable first", {{"V", QnVariable, 0, 0}, {"A", QnString, 5, 0}}, QnErrBadFieldDef, 2, 0, 0},
      {"negative length", {{"A", QnUnSigned, -4, 0}}, QnErrFieldLength, 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<QnFieldDef> fields = c.fields;
    // Starting values that no case expects, so an output left unset shows up.
    int16_t count = -1, varFlag = 1;
    int32_t recordLength = -1;
    EXPECT_EQ(LayoutFields(fields, count, recordLength, varFlag), c.code) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    // A refusal still reports a count, but the length and flag of those rows are not compared.
    if (c.code != 0) continue;
    EXPECT_EQ(recordLength, c.recordLength) << c.what;
    EXPECT_EQ(varFlag, c.varFlag) << c.what;
  }
}

class StoredFields : public EngineTest {};

TEST_F(StoredFields, LookupByNameIgnoresCaseAndTrailingBlanks) {
  const int16_t h = Create("f.dat", {{"rname", QnString, 5, 0}, {"RNAME", QnLong, 0, 0},
                                     {"CITY", QnString, 5, 0}}, -1);
  ASSERT_EQ(SelectHandle(h, "", false, true), 0);
  EXPECT_EQ(FindField(Engine().fields, "RNAME "), 0) << "the first of two equal names";
  // The explicit length 6 keeps both trailing NULs in the string, and the lookup treats them like
  // blanks.
  EXPECT_EQ(FindField(Engine().fields, std::string("city\0\0", 6)), 2);
  EXPECT_EQ(FindField(Engine().fields, "CIT"), -1);
  EXPECT_EQ(FindField(Engine().fields, std::string(31, 'C')), -1);
  EXPECT_EQ(FindField(Engine().fields, ""), -1);
}

TEST_F(StoredFields, DefinitionsThatRunPastTheRecordAreRefused) {
  const int16_t h = Create("f.dat", {{"A", QnString, 5, 0}, {"B", QnString, 5, 0}}, -1);
  const std::string path = dir.File("f.dat");
  // One whole definition is skipped to reach the length of field B.
  const int32_t secondLength = layout::hdr::kFieldDefs + layout::fielddef::kSize + layout::fielddef::kLength;
  // The record holds 10 bytes and A takes 5. A length of 6 ends one byte too far, and the largest
  // value would overflow a signed 32-bit sum with A's 5.
  for (const int32_t length : {6, -1, 0x7FFFFFFF}) {
    PutFileLong(path, secondLength, length);
    EXPECT_EQ(SelectHandle(h, "", false, true), QnErrBadPageKind) << length;
    // A refused load leaves no fields at all, not the ones before the bad one.
    EXPECT_TRUE(QnGetWorkingState().fields->empty());
  }
  // The handle stayed open throughout; with the length repaired, the same selection loads both
  // fields again.
  PutFileLong(path, secondLength, 5);
  EXPECT_EQ(SelectHandle(h, "", false, true), 0);
  EXPECT_EQ(QnGetWorkingState().fields->size(), 2u);
}

}  // namespace
