// -EXPort and -IMPort: records to comma-delimited text and back, one line
// per record, the columns given by a field list. Both stream their files
// record by record.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "batch_scope.h"
#include "commands.h"
#include "data_file_reader.h"
#include "desc_file.h"
#include "engine_access.h"
#include "field_values.h"
#include "numbers.h"
#include "quarn/quarn.h"
#include "record_buffer.h"
#include "status.h"
#include "text_file.h"

namespace qnm {

namespace {

// The columns of a file: fields of the snapshot, and kSkipColumn entries
// for columns whose values are left out.
using FieldList = std::vector<QnFieldDef>;

const QnFieldDef* FindField(const Schema& schema, const std::string& name) {
  for (const QnFieldDef& field : schema.fields)
    if (NameKey(field.name) == NameKey(name)) return &field;
  return nullptr;
}

// The field list of a field-name line. False when the run has ended.
bool FieldListFromLine(MaintRun& run, std::string line, FieldList& list) {
  Console& con = run.con;
  if (!line.empty() && line[0] == '"') {
    con.Line("A description file must be specified OR the first line of the data file");
    con.Line("must contain Quarn field names in the order matching your comma-delimited");
    con.Line("field order. ");
    run.End(1);
    return false;
  }
  while (!TrimBlanks(line).empty()) {
    const std::string word = NextToken(line);
    if (word.empty()) {
      // An empty name (two separators in a row) is a column to skip.
      QnFieldDef skip;
      skip.type = kSkipColumn;
      list.push_back(skip);
      continue;
    }
    const QnFieldDef* field = FindField(run.schema, word);
    if (field == nullptr) {
      con.Line("Field '" + word + "' not defined in database.");
      break;
    }
    list.push_back(*field);
  }
  return true;
}

// The field list of a command: every field, or the names in listFile.
bool ReadFieldList(MaintRun& run, const std::string& listFile, FieldList& list) {
  if (listFile.empty()) {
    list = run.schema.fields;
    return true;
  }
  std::ifstream in(listFile, std::ios::binary);
  if (!FieldListFromLine(run, ReadDescLine(in), list)) return false;
  // Without a single column every line would be an empty record.
  if (list.empty()) {
    run.con.Line("No field names found in " + listFile + ".");
    run.End(1);
    return false;
  }
  return true;
}

void Unsupported(Console& con, int16_t type) {
  con.EndOpenLine();
  con.Line("Unsupported field type" + Num(type) + "!");
}

// Values are read and stored by their type's size, so a field whose stored
// length is not that size (a damaged definition) would reach past its
// bytes. False, with the message given, when the list holds such a field.
bool LengthsFitTypes(Console& con, const FieldList& list) {
  for (const QnFieldDef& field : list) {
    if (field.type == kSkipColumn || !ValueTypeSupported(field.type)) continue;
    const int32_t size = TypeSize(field);
    if (size == field.length) continue;
    con.Line("Field " + NameKey(field.name) + " is stored with a length of" + Num(field.length) +
             "bytes, but its type " + FieldTypeName(field.type) + " takes" + Num(size) +
             "bytes. Rebuild the database with -REBuild first.");
    return false;
  }
  return true;
}

// One record's line of the export; false (with the message given) when
// the export must stop.
bool ExportLine(MaintRun& run, const FieldList& list, const uint8_t* record,
                std::string& line) {
  Console& con = run.con;
  line.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    const QnFieldDef& field = list[i];
    if (!ValueTypeSupported(field.type)) {
      Unsupported(con, field.type);
      return false;
    }
    line += i > 0 ? ",\"" : "\"";
    if (field.type == QnVariable) {
      std::string value;
      int16_t err = 0;
      QnGetVar(run.db, value, 0, err);
      if (err != 0) {
        con.EndOpenLine();
        con.Line("Error" + Num(err) + "retrieving variable-length portion of record!");
        return false;
      }
      line += value;
    } else if (field.type != kSkipColumn) {
      AppendExportValue(line, field, record);
    }
    line += '"';
  }
  return true;
}

}  // namespace

void ExportCommand(MaintRun& run) {
  Console& con = run.con;
  FieldList list;
  if (!ReadFieldList(run, run.listFile, list)) return;
  if (!LengthsFitTypes(con, list)) return run.End(1);
  RecordBuffer buffer(run.schema.header[hv::kRecordLength]);
  if (!buffer.Ok()) {
    con.Line("Insufficient memory available for record buffer!");
    return run.End(1);
  }
  const std::string& output = run.secondFile;
  TextFileWriter out(output);
  if (!out.Ok()) {
    con.Line(out.Failure());
    return run.End(1);
  }
  con.Line("Exporting" + Num(run.schema.header[hv::kActiveRecords]) + "records to " + output +
           ".");
  if (run.listFile.empty()) {
    std::string names;
    for (const QnFieldDef& field : list) names += (names.empty() ? "" : ",") + NameKey(field.name);
    out.Line(names);
  }
  int16_t err = 0;
  QnSetIndex(run.db, "", err);
  bool stopped = err != 0;
  if (stopped)
    con.Line("Error" + Num(err) + "setting null index on input file " + run.databaseFile + ".");
  ProgressValue progress(con, "Processing #", 1);
  std::string line;
  // The export only reads: the end of its batch has nothing to write.
  BatchScope batch(run.db);
  // A write that failed stops the export at once: every later one would fail too.
  for (int64_t count = 1; !stopped && out.Ok() && QnEof(run.db) == 0; ++count) {
    if (CheckAbortKey(run)) return;
    progress.Show(count);
    QnGetRecord(run.db, buffer.bytes(), 0, err);
    if (err != 0) {
      con.EndOpenLine();
      con.Line("Error" + Num(err) + "retrieving record for export.");
      stopped = true;
    } else if (!ExportLine(run, list, buffer.bytes(), line)) {
      stopped = true;
    } else {
      out.Line(line);
      QnNext(run.db, err);
      if (err != 0) {
        con.EndOpenLine();
        con.Line("Error" + Num(err) + "during direct record-step in '" + run.databaseFile + "'.");
        stopped = true;
      }
    }
  }
  if (!stopped) progress.Finish();
  const int16_t freed = buffer.Free();
  if (!out.Close()) {
    con.EndOpenLine();
    con.Line(out.Failure());
    stopped = true;
  }
  // An export that did not write every record leaves an incomplete file.
  if (stopped || freed != 0) return run.End(1);
  con.LineEnd();
  con.Line("Export complete!");
}

namespace {

// Fills the record from one data line; false (with the message given)
// when the line cannot be stored. unsupported tells the import to stop.
bool RecordFromLine(MaintRun& run, const FieldList& list, std::string line, int64_t count,
                    uint8_t* record, std::string& portion, bool& unsupported) {
  Console& con = run.con;
  for (const QnFieldDef& field : list) {
    const std::string value = NextCsvValue(line);
    if (!ValueTypeSupported(field.type)) {
      Unsupported(con, field.type);
      unsupported = true;
      return false;
    }
    if (field.type == QnVariable) {
      portion = value;
    } else if (field.type != kSkipColumn && !ImportValue(field, value, record)) {
      con.EndOpenLine();
      con.Line("Value '" + value + "' does not fit field " + NameKey(field.name) +
               " in record" + Num(count) + "... Skipping.");
      return false;
    }
  }
  return true;
}

// The record every import line starts from: blanks, except that the
// numeric fields the list does not name are 0. Blank bytes in a number
// would store a value nobody gave (0x20202020), and in a QnAuto field they
// would stop the engine from numbering the records.
std::vector<uint8_t> BlankRecord(const std::vector<QnFieldDef>& fields, const FieldList& list,
                                 int32_t length) {
  std::vector<uint8_t> record(static_cast<size_t>(length), ' ');
  for (const QnFieldDef& field : fields) {
    const bool numeric = field.type >= QnSigned && field.type <= QnCurrency;
    const bool listed = std::any_of(list.begin(), list.end(), [&](const QnFieldDef& entry) {
      return entry.type != kSkipColumn && entry.offset == field.offset && entry.type == field.type;
    });
    if (numeric && !listed && field.offset >= 0 && field.offset + field.length <= length)
      std::fill_n(record.begin() + field.offset, field.length, uint8_t{0});
  }
  return record;
}

// The most bytes of a variable-length portion.
constexpr int32_t kMaxPortionLength = 32767;

// Per column of the list, how long a value may grow when it runs over
// several lines: as long as its field holds. Numbers never run on.
std::vector<int32_t> ColumnLimits(const FieldList& list) {
  std::vector<int32_t> limits;
  for (const QnFieldDef& field : list) {
    const bool text = field.type == QnString || field.type == QnStringCS;
    limits.push_back(text ? field.length : field.type == QnVariable ? kMaxPortionLength : 0);
  }
  return limits;
}

// Tells that a record ran over several lines, or that a double quote
// opened a value that was not meant to run on.
void ReportLines(Console& con, const FieldList& list, const DataRecord& record, int64_t count) {
  const std::string line = std::to_string(record.firstLine);
  std::string message;
  if (record.lastLine != record.firstLine) {
    message = "Record " + std::to_string(count) + " spans lines " + line + " to " +
              std::to_string(record.lastLine) + ".";
  } else if (record.unclosed != DataRecord::Unclosed::kNone) {
    const std::string field = NameKey(list[record.unclosedColumn].name);
    message = "Line " + line + " opens a double-quoted value that " +
              (record.unclosed == DataRecord::Unclosed::kTooLong
                   ? "runs longer than field " + field
                   : "the file never closes (field " + field + ")") +
              "; the next line starts a new record.";
  } else {
    return;
  }
  con.EndOpenLine();
  con.Line(message);
}

}  // namespace

void ImportCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string& input = run.secondFile;
  FieldList list;
  if (!ReadFieldList(run, run.listFile.empty() ? input : run.listFile, list)) return;
  if (!LengthsFitTypes(con, list)) return run.End(1);
  RecordBuffer buffer(run.schema.header[hv::kRecordLength]);
  if (!buffer.Ok()) {
    con.Line("Insufficient memory available for record buffer!");
    return;
  }
  con.Line("Scanning import data file '" + input + "'.");
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    con.Line("Cannot open file: " + input);
    return run.End(1);
  }
  // The scan reads the records exactly as the import will.
  const std::vector<int32_t> limits = ColumnLimits(list);
  const bool namesInFile = run.listFile.empty();
  con.Line("Importing" + Num(CountDataRecords(in, limits, namesInFile)) + "records.");
  in.clear();
  in.seekg(0);
  DataFileReader reader(in, limits);
  if (namesInFile) reader.SkipFieldNames();
  const int32_t length = run.schema.header[hv::kRecordLength];
  const std::vector<uint8_t> blank = BlankRecord(run.schema.fields, list, length);
  ProgressValue progress(con, "Processing #", 1);
  bool stopped = false;
  int64_t count = 0;
  BatchScope batch(run.db);
  for (DataRecord record; !stopped && reader.Next(record);) {
    if (CheckAbortKey(run)) return;
    ++count;
    progress.Show(count);
    ReportLines(con, list, record, count);
    std::copy(blank.begin(), blank.end(), buffer.bytes());
    std::string portion;
    bool unsupported = false;
    if (!RecordFromLine(run, list, record.text, count, buffer.bytes(), portion, unsupported)) {
      stopped = unsupported;
      continue;
    }
    int16_t err = 0;
    QnInsert(run.db, buffer.bytes(), 0, err);
    if (err == QnErrDuplicate) {
      con.EndOpenLine();
      con.Line("Duplicate value for a unique key at record" + Num(count) + "... Skipping.");
    } else if (err != 0) {
      con.EndOpenLine();
      con.Line("Error" + Num(err) + "inserting record" + Num(count) + " .. Aborting.");
      stopped = true;
    } else if (!portion.empty()) {
      QnPutVar(run.db, portion, 0, err);
      if (err != 0) {
        con.EndOpenLine();
        con.Line("Error" + Num(err) + "inserting variable-length portion of record" + Num(count));
        stopped = true;
      }
    }
  }
  if (const int16_t err = batch.End(); err != 0) {
    con.EndOpenLine();
    con.Line("Error" + Num(err) + "writing the imported records.");
    stopped = true;
  }
  if (!stopped) progress.Finish();
  con.LineEnd();
  const int16_t freed = buffer.Free();
  if (!stopped && freed == 0) con.Line("Finished!");
}

}  // namespace qnm
