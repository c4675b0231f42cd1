/*
 * Prints the schema snapshot as three listings: fields, index segments and header values. Rows are
 * placed with TabTo, and numbers are right-aligned by Right. Each listing calls PagePause after a
 * finished row, and ListStatus tests Ended() between listings so that an interrupt at a pause
 * stops the rest. The pause count lives in the run and carries over from one listing to the next.
 */
#include "status.h"

#include <array>

#include "commands.h"
#include "numbers.h"

namespace qnm {

namespace {

// The position is the type code, 0 to 15, so the order of the names must not change.
constexpr std::array<const char*, 16> kTypeNames = {
    "QnVariable", "QnSigned", "QnUnSigned",   "QnAuto",       "QnInteger", "QnLong",
    "QnSingle",   "QnDouble", "IEEEx",        "QnPBBCDFixed", "QnPBBCDFloat",
    "QnMBFs",     "QnMBFd",   "QnCurrency",   "QnStringCS",   "QnString"};

struct HeaderLabel {
  const char* label;
  int value;  // header value number
};

// Rows print in this order; the second member is the index into the schema's header array, so it
// must stay below kHeaderValues.
constexpr HeaderLabel kHeaderLabels[] = {
    {"Database File Open Count", hv::kOpenCount},
    {"Database Page Size", hv::kPageSize},
    {"Number of fields", hv::kFieldCount},
    {"Fixed-length Record Length", hv::kRecordLength},
    {"Variable-length Records?", hv::kVarFlag},
    {"First Record Def. Page", hv::kFirstDefPage},
    {"Number of Rec. Def. Pages", hv::kDefPageCount},
    {"Number of Indexes", hv::kIndexCount},
    {"Index Def. Page", hv::kIndexDefPage},
    {"Number of Free Pages", hv::kFreePageCount},
    {"First Free Page", hv::kFirstFreePage},
    {"Number of 'Deleted' Pages", hv::kSlotPageCount},
    {"First Deleted Page", hv::kFirstSlotPage},
    {"Number of Active Records", hv::kActiveRecords},
};

constexpr int kLinesPerPause = 10;

// A number right-aligned in a field of width characters (wider numbers
// keep all their digits).
std::string Right(int64_t value, size_t width) {
  // Right(42, 5) gives three blanks and 42, while Right(123456, 5) gives all six digits.
  std::string digits = std::to_string(value);
  return digits.size() >= width ? digits : std::string(width - digits.size(), ' ') + digits;
}

void Title(Console& con, const char* title, size_t ruleWidth, const char* columns) {
  con.TabTo(31);
  con.Line(title);
  con.Line(std::string(ruleWidth, '='));
  if (columns != nullptr) {
    con.Line(columns);
    con.Line(std::string(ruleWidth, '='));
  }
}

void ListFields(MaintRun& run) {
  Console& con = run.con;
  Title(con, "Field Definitions", 70,
        "   Field Name                    Field Type    Offset     Length");
  for (const QnFieldDef& field : run.schema.fields) {
    con.Write("   " + PadName(field.name));
    con.TabTo(34);
    con.Write(FieldTypeName(field.type));
    con.TabTo(49);
    con.Write(Right(field.offset, 5));
    con.TabTo(60);
    con.Write(Right(field.length, 5));
    con.LineEnd();
    // Title lines are not counted: after 7 fields without a pause, the third segment row of the
    // index listing is the tenth row and waits.
    if (PagePause(run, kLinesPerPause)) return;
  }
}

void ListIndexes(MaintRun& run) {
  Console& con = run.con;
  if (run.schema.indexes.empty()) {
    con.Line("No indices are currently defined in this database.");
    return;
  }
  Title(con, "Index Definitions", 76,
        "   Index Name          Seg # | Segment_Type | Unique | Dir | Offset | Length");
  for (const SchemaIndex& index : run.schema.indexes) {
    // Three blanks and 19 characters fill 22 columns, which leaves a gap before the segment number
    // at column 24.
    con.Write("   " + PadName(index.name).substr(0, 19));
    int number = 0;
    for (const QnSegmentDef& segment : index.segments) {
      // The name is written once per index, so the rows of its second and later segments have
      // blanks in the name column.
      con.TabTo(24);
      con.Write(Right(++number, 3));
      con.TabTo(32);
      con.Write(FieldTypeName(segment.type));
      con.TabTo(49);
      con.Write(index.unique != 0 ? "Yes" : "No");
      con.TabTo(56);
      con.Write(segment.descending != 0 ? "Dsnd" : "Asnd");
      con.TabTo(62);
      con.Write(Right(segment.offset, 5));
      con.TabTo(71);
      con.Write(Right(segment.length, 5));
      con.LineEnd();
      if (PagePause(run, kLinesPerPause)) return;
    }
    // Without segments no row has ended the line that holds the name, and the next index would be
    // written onto it.
    if (index.segments.empty()) con.LineEnd();
  }
}

void ListHeader(MaintRun& run) {
  Console& con = run.con;
  con.Line();
  con.Line(std::string(70, '='));
  Title(con, "Header Information", 70, nullptr);
  con.SetColour(kColourNormal);
  con.Write("Database ID:    ");
  con.SetColour(kColourBright);
  con.Line(run.schema.id);
  for (const HeaderLabel& entry : kHeaderLabels) {
    con.SetColour(kColourNormal);
    con.Write(std::string(entry.label) + ":");
    con.TabTo(30);
    con.SetColour(kColourBright);
    const int32_t value = run.schema.header[entry.value];
    if (entry.value == hv::kVarFlag)
      con.Write(value != 0 ? " Yes" : " No");
    else
      con.Write(Num(value));
    con.LineEnd();
    // Leaving by break, not return, lets the lines after the loop set the normal colour again even
    // when the run ends at a pause.
    if (PagePause(run, kLinesPerPause)) break;
  }
  con.SetColour(kColourNormal);
  con.Line();
}

}  // namespace

std::string FieldTypeName(int16_t type) {
  if (type >= 0 && static_cast<size_t>(type) < kTypeNames.size()) return kTypeNames[type];
  // The blank stands where a minus sign would: 16 gives "Unknown: 16" and -1 gives "Unknown:-1".
  return "Unknown:" + (type < 0 ? std::to_string(type) : " " + std::to_string(type));
}

void ListStatus(MaintRun& run) {
  ListFields(run);
  if (run.Ended()) return;
  run.con.Line();
  ListIndexes(run);
  if (run.Ended()) return;
  ListHeader(run);
}

void StatusCommand(MaintRun& run) { ListStatus(run); }

}  // namespace qnm
