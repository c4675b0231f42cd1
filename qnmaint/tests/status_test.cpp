// The status listing, from a schema snapshot made by hand: the exact text of
// the card database's listing, the cases of the index section and the pause
// every ten lines on a console.
#include <gtest/gtest.h>

#include "card_listing.h"
#include "recording_console.h"
#include "run.h"
#include "status.h"

using namespace qnm;

namespace {

QnFieldDef Field(const char* name, int16_t type, int32_t length, int32_t offset) {
  return {PadName(name), type, length, offset};
}

// Offset comes before length here, while Field takes length before offset. Both are int32_t, so a
// swapped pair would still compile. The defaults describe an ascending string segment.
QnSegmentDef Segment(int32_t offset, int32_t length, int16_t type = QnString,
                     int16_t descending = 0) {
  QnSegmentDef segment;
  segment.offset = offset;
  segment.length = length;
  segment.type = type;
  segment.descending = descending;
  return segment;
}

// The fields lie end to end: each offset is the previous offset plus the previous length, and the
// last field ends at 180 + 512 = 692, the record length in the header. A changed length moves the
// fields behind it and the index segments that point at them.
Schema CardSchema() {
  Schema s;
  s.id = "Vostrel Development Corp. Quarn ISAM Version 1.00";
  s.fields = {Field("rName", QnString, 25, 0),        Field("add1", QnString, 25, 25),
              Field("add2", QnString, 25, 50),        Field("city", QnString, 25, 75),
              Field("state", QnString, 2, 100),       Field("zip", QnString, 10, 102),
              Field("commodities", QnString, 43, 112), Field("phone", QnString, 25, 155),
              Field("info", QnString, 512, 180)};
  s.indexes = {{"RNAME", 0, {Segment(0, 25)}},
               {"CITY", 0, {Segment(75, 25), Segment(0, 25)}},
               {"STATE", 0, {Segment(100, 2), Segment(0, 25)}},
               {"ZIP", 0, {Segment(102, 10), Segment(0, 25)}}};
  // Nothing ties these numbers to the lists above, so the counts 9 and 4 have to be kept in step
  // by hand. Entries not set here are expected to read as zero: the listing shows No for
  // variable-length records and 0 record definition pages.
  s.header[hv::kOpenCount] = 1;
  s.header[hv::kPageSize] = 1536;
  s.header[hv::kFieldCount] = 9;
  s.header[hv::kRecordLength] = 692;
  s.header[hv::kFirstDefPage] = 0;
  s.header[hv::kIndexCount] = 4;
  s.header[hv::kIndexDefPage] = 1;
  s.header[hv::kFreePageCount] = 3;
  s.header[hv::kFirstFreePage] = 7;
  s.header[hv::kSlotPageCount] = 1;
  s.header[hv::kFirstSlotPage] = 6;
  s.header[hv::kActiveRecords] = 12;
  return s;
}

// The schema goes straight into the run, so no database file is needed. The console kind and the
// waiting keys are set before ListStatus, which may pause for them.
std::string Listing(const Schema& schema, bool isConsole = false, std::string keys = "") {
  RecordingConsole con;
  con.isConsole = isConsole;
  con.Keys(keys);
  MaintRun run(con);
  run.schema = schema;
  ListStatus(run);
  return con.output;
}

}  // namespace

// Codes 0 and 15 have names, while 16 and -1 lie just beyond them on either side. The blank in
// "Unknown: 16" stands where a negative number has its minus sign.
TEST(Status, TypeNamesCoverEveryCodeAndShowUnknownOnes) {
  EXPECT_EQ(FieldTypeName(0), "QnVariable");
  EXPECT_EQ(FieldTypeName(8), "IEEEx");
  EXPECT_EQ(FieldTypeName(13), "QnCurrency");
  EXPECT_EQ(FieldTypeName(15), "QnString");
  EXPECT_EQ(FieldTypeName(16), "Unknown: 16");
  EXPECT_EQ(FieldTypeName(-1), "Unknown:-1");
}

TEST(Status, CardDatabaseListing) {
  const std::string rule70(70, '=');
  const std::string expected =
      "                              Field Definitions\n" + rule70 + "\n" +
      "   Field Name                    Field Type    Offset     Length\n" + rule70 + "\n" +
      "   rName                         QnString           0         25\n"
      "   add1                          QnString          25         25\n"
      "   add2                          QnString          50         25\n"
      "   city                          QnString          75         25\n"
      "   state                         QnString         100          2\n"
      "   zip                           QnString         102         10\n"
      "   commodities                   QnString         112         43\n"
      "   phone                         QnString         155         25\n"
      "   info                          QnString         180        512\n"
      "\n" +
      CardIndexListing() + "\n" + rule70 + "\n" +
      "                              Header Information\n" + rule70 + "\n" +
      "Database ID:    Vostrel Development Corp. Quarn ISAM Version 1.00\n"
      "Database File Open Count:     1 \n"
      "Database Page Size:           1536 \n"
      "Number of fields:             9 \n"
      "Fixed-length Record Length:   692 \n"
      "Variable-length Records?:     No\n"
      "First Record Def. Page:       0 \n"
      "Number of Rec. Def. Pages:    0 \n"
      "Number of Indexes:            4 \n"
      "Index Def. Page:              1 \n"
      "Number of Free Pages:         3 \n"
      "First Free Page:              7 \n"
      "Number of 'Deleted' Pages:    1 \n"
      "First Deleted Page:           6 \n"
      "Number of Active Records:     12 \n"
      "\n";
  EXPECT_EQ(Listing(CardSchema()), expected);
}

TEST(Status, IndexSectionCases) {
  Schema s = CardSchema();
  // The name has 30 characters and the listing keeps the first 19, so the columns behind it stay
  // in line. It stands on the first segment's row only; the other rows carry just their number.
  // Only the first segment is descending, hence one Dsnd and two Asnd.
  s.indexes = {{"A_VERY_LONG_INDEX_NAME_OF_30CH", 1,
                {Segment(0, 4, QnLong, 1), Segment(4, 2, QnInteger), Segment(6, 8, QnDouble)}}};
  const std::string listing = Listing(s);
  EXPECT_NE(listing.find("   A_VERY_LONG_INDEX_N   1     QnLong           Yes    Dsnd      0        4\n"
                         "                         2     QnInteger        Yes    Asnd      4        2\n"
                         "                         3     QnDouble         Yes    Asnd      6        8\n"),
            std::string::npos)
      << listing;

  // The header still says 4 indexes after this, so the expected message shows that the index
  // section goes by the list and not by the header count.
  s.indexes.clear();
  s.header[hv::kVarFlag] = -1;
  const std::string bare = Listing(s);
  EXPECT_NE(bare.find("   info                          QnString         180        512\n\n"
                      "No indices are currently defined in this database.\n\n"),
            std::string::npos)
      << bare;
  EXPECT_NE(bare.find("Variable-length Records?:     Yes\n"), std::string::npos);
}

TEST(Status, ColoursMarkTheValues) {
  RecordingConsole con;
  con.markColours = true;
  MaintRun run(con);
  run.schema = CardSchema();
  ListStatus(run);
  EXPECT_NE(con.output.find("<7>Database ID:    <15>Vostrel"), std::string::npos);
  // The blank after <15> belongs to the number, which is written with a blank on each side; the
  // padding up to it is still in the label's colour.
  EXPECT_NE(con.output.find("<7>Number of fields:            <15> 9 \n"), std::string::npos)
      << con.output;
}

TEST(Status, ConsolePausesEveryTenLinesAcrossSections) {
  Schema s = CardSchema();
  s.fields.clear();
  for (int i = 0; i < 25; ++i) s.fields.push_back(Field(("F" + std::to_string(i)).c_str(), QnLong, 4, 4 * i));
  s.indexes.clear();
  // The prompt starts behind 25 blanks and is 28 characters long. After the key, 25 + 28 blanks
  // wipe it and the last return leaves the next row to start at the left edge.
  const std::string pause = std::string(25, ' ') + "Press any key to continue...\r" +
                            std::string(25, ' ') + std::string(28, ' ') + "\r";
  const std::string listing = Listing(s, true, "abc");
  // 25 field lines and 14 header lines: pauses after lines 10, 20 and 30.
  size_t count = 0;
  for (size_t at = listing.find(pause); at != std::string::npos; at = listing.find(pause, at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_NE(listing.find("F9 "), std::string::npos);
  // F9 is the tenth field and F10 the eleventh. The first pause falls between them, so the title,
  // rules and column heads above the fields do not count towards the ten lines.
  EXPECT_LT(listing.find("F9 "), listing.find(pause));
  EXPECT_GT(listing.find("F10 "), listing.find(pause));
  // Redirected output never pauses.
  EXPECT_EQ(Listing(s, false).find("Press any key"), std::string::npos);
}
