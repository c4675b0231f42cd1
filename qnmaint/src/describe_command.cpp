// -DEScrip: writes a description file that -CREate reads back into a
// database of the same fields, indexes, page size and counters.
#include <cstdio>

#include "commands.h"
#include "desc_file.h"
#include "engine_access.h"
#include "numbers.h"
#include "quarn/quarn.h"
#include "status.h"
#include "text_file.h"

namespace qnm {

namespace {

constexpr int kValueColumn = 45;

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// False when the field's line lacks its counter value.
bool WriteField(MaintRun& run, TextFileWriter& out, const QnFieldDef& field) {
  const std::string name = PadName(field.name);
  out.Write(name);
  // A padded name that does not end in a blank would run into the type name, and NextToken could
  // not part the two.
  if (name.back() != ' ') out.Write(" ");
  out.Write(FieldTypeName(field.type));
  if (field.type >= QnStringCS) {
    out.TabTo(kValueColumn);
    out.Write(Num(field.length));
  } else if (field.type == QnAuto) {
    const std::string trimmed = NameKey(field.name);
    int32_t next = 0;
    // The peek puts the counter back, so describing a database does not use up a number. On an
    // error the line still ends after the type, and the caller goes on with the other fields.
    if (const int16_t rc = PeekAutoValue(run.db, trimmed, next); rc != 0) {
      run.con.Line("Error" + Num(rc) + "reading the auto increment value of field " + trimmed +
                   ".");
      out.LineEnd();
      return false;
    }
    out.TabTo(kValueColumn);
    out.Write(Num(next));
  }
  out.LineEnd();
  return true;
}

void WriteIndex(const Schema& schema, TextFileWriter& out, const SchemaIndex& index) {
  out.Write(TrimBlanks(index.name) + " ");
  if (index.unique != 0) out.Write("Unique ");
  for (const QnSegmentDef& segment : index.segments) {
    const std::string field = FieldNameAt(schema, segment.offset, segment.length);
    // A segment that matches no single named field is written by position: offset 24 with length 6
    // becomes "24:6".
    out.Write(!field.empty() ? field + " "
                             : std::to_string(segment.offset) + ":" +
                                   std::to_string(segment.length) + " ");
  }
  out.LineEnd();
}

}  // namespace

void DescribeCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string& file = run.secondFile;
  con.Line("Generating description file '" + file + "'.");
  TextFileWriter out(file);
  if (!out.Ok()) {
    con.Line(out.Failure());
    return run.End(1);
  }
  const DateTime now = con.Now();
  const Schema& schema = run.schema;
  // The leading apostrophe makes this a comment: DescLineText cuts the line to nothing, so
  // ReadDescLine passes over it.
  out.Line("'Description file " + file + "' generated for database '" + run.databaseFile + "'");
  out.Line("'by QNMAINT on " + TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" +
           std::to_string(now.year) + " at " + TwoDigits(now.hour) + ":" +
           TwoDigits(now.minute) + ":" + TwoDigits(now.second) + ".");
  out.Line("'");
  out.Line("#DatabaseID " + schema.id);
  out.Line("#PageSize" + Num(schema.header[hv::kPageSize]));
  out.Line("'");
  out.Line("#Fields");
  bool everyCounter = true;
  // With &= the call is made for each field even after one has failed; a short-circuit && would
  // leave the later fields out of the file.
  for (const QnFieldDef& field : schema.fields) everyCounter &= WriteField(run, out, field);
  out.Line("'");
  if (schema.header[hv::kIndexCount] != 0) {
    out.Line("#Index");
    for (const SchemaIndex& index : schema.indexes) WriteIndex(schema, out, index);
  }
  // Closing comes before the counter check, so a file that could not be written is reported as
  // that failure alone.
  if (!out.Close()) {
    con.Line(out.Failure());
    return run.End(1);
  }
  // The file is kept with its other lines in place, but the run still ends with 1 because a
  // counter is absent from it.
  if (!everyCounter) {
    con.Line("The description file " + file + " lacks a counter value.");
    run.End(1);
  }
}

}  // namespace qnm
