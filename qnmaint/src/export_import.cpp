// -EXPort and -IMPort: records to comma-delimited text and back, one line
// per record, the columns given by a field list. Both stream their files
// record by record.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "commands.h"
#include "desc_file.h"
#include "field_values.h"
#include "numbers.h"
#include "quarn/quarn.h"
#include "record_buffer.h"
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
  con.LineEnd();
  con.Line("Unsupported field type" + Num(type) + "!");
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
    std::string value;
    if (field.type == QnVariable) {
      int16_t err = 0;
      QnGetVar(run.db, value, 0, err);
      if (err != 0) {
        con.LineEnd();
        con.Line("Error" + Num(err) + "retrieving variable-length portion of record!");
        return false;
      }
    } else if (field.type != kSkipColumn) {
      value = ExportValue(field, record);
    }
    line += (i > 0 ? ",\"" : "\"") + value + "\"";
  }
  return true;
}

}  // namespace

void ExportCommand(MaintRun& run) {
  Console& con = run.con;
  FieldList list;
  if (!ReadFieldList(run, run.listFile, list)) return;
  RecordBuffer buffer(run.schema.header[hv::kRecordLength]);
  if (!buffer.Ok()) {
    con.Line("Insufficient memory available for record buffer!");
    return;
  }
  const std::string& output = run.secondFile;
  TextFileWriter out(output);
  if (!out.Ok()) {
    con.Line("Cannot create file: " + output);
    run.End(1);
    return;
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
  std::string line;
  for (int64_t count = 1; !stopped && QnEof(run.db) == 0; ++count) {
    if (CheckAbortKey(run)) return;
    con.ToLineStart();
    con.Write("Processing #" + Num(count));
    QnGetRecord(run.db, buffer.bytes(), 0, err);
    if (err != 0) {
      con.LineEnd();
      con.Line("Error" + Num(err) + "retrieving record for export.");
      stopped = true;
    } else if (!ExportLine(run, list, buffer.bytes(), line)) {
      stopped = true;
    } else {
      out.Line(line);
      QnNext(run.db, err);
      if (err != 0) {
        con.LineEnd();
        con.Line("Error" + Num(err) + "during direct record-step in '" + run.databaseFile + "'.");
        stopped = true;
      }
    }
  }
  const int16_t freed = buffer.Free();
  if (!out.Close()) {
    con.LineEnd();
    con.Line("Error writing file: " + output);
    return;
  }
  if (!stopped && freed == 0) {
    con.LineEnd();
    con.Line("Export complete!");
  }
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
      con.LineEnd();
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

// Whether the last value of a record's text opens a double quote that the
// text does not close: the values are read as the import reads them, and
// only a quoted last value that does not end in a double quote is open (a
// lone double quote is an empty value).
bool EndsInsideQuotedValue(const std::string& record) {
  size_t at = 0;
  for (;;) {
    at = record.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    if (record[at] != '"') {
      at = record.find(',', at);
      if (at == std::string::npos) return false;
      ++at;
      continue;
    }
    const size_t pair = record.find("\",", at + 1);
    if (pair != std::string::npos) {
      at = pair + 2;
      continue;
    }
    const size_t last = record.find_last_not_of(' ');
    return last != at && record[last] != '"';
  }
}

// Reads one record of a data file. A text value may hold line ends (a
// card's note keeps its lines, and export writes them as they are): while
// the record's last value opens a double quote that its line does not
// close, the record goes on in the next line, and the line end between
// them stays part of the value. False at the end of the file.
bool ReadRecordLine(std::istream& in, std::string& record) {
  std::string line;
  if (!std::getline(in, line)) return false;
  record.clear();
  for (;;) {
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    record += line;
    if (!EndsInsideQuotedValue(record) || !std::getline(in, line)) return true;
    record += crlf ? "\r\n" : "\n";
  }
}

int64_t CountRecords(std::istream& in) {
  int64_t records = 0;
  for (std::string record; ReadRecordLine(in, record);) ++records;
  in.clear();
  in.seekg(0);
  return records;
}

}  // namespace

void ImportCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string& input = run.secondFile;
  FieldList list;
  if (!ReadFieldList(run, run.listFile.empty() ? input : run.listFile, list)) return;
  RecordBuffer buffer(run.schema.header[hv::kRecordLength]);
  if (!buffer.Ok()) {
    con.Line("Insufficient memory available for record buffer!");
    return;
  }
  con.Line("Scanning import data file '" + input + "'.");
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    con.Line("Cannot open file: " + input);
    run.End(1);
    return;
  }
  int64_t lines = CountRecords(in);
  if (run.listFile.empty()) {
    ReadDescLine(in);  // the field-name line
    --lines;
  }
  con.Line("Importing" + Num(lines) + "records.");
  const int32_t length = run.schema.header[hv::kRecordLength];
  const std::vector<uint8_t> blank = BlankRecord(run.schema.fields, list, length);
  bool stopped = false;
  int64_t count = 0;
  for (std::string line; !stopped && ReadRecordLine(in, line);) {
    if (CheckAbortKey(run)) return;
    ++count;
    con.ToLineStart();
    con.Write("Processing #" + Num(count));
    std::copy(blank.begin(), blank.end(), buffer.bytes());
    std::string portion;
    bool unsupported = false;
    if (!RecordFromLine(run, list, line, count, buffer.bytes(), portion, unsupported)) {
      stopped = unsupported;
      continue;
    }
    int16_t err = 0;
    QnInsert(run.db, buffer.bytes(), 0, err);
    if (err == QnErrDuplicate) {
      con.LineEnd();
      con.Line("Duplicate value for a unique key at record" + Num(count) + "... Skipping.");
    } else if (err != 0) {
      con.LineEnd();
      con.Line("Error" + Num(err) + "inserting record" + Num(count) + " .. Aborting.");
      stopped = true;
    } else if (!portion.empty()) {
      QnPutVar(run.db, portion, 0, err);
      if (err != 0) {
        con.LineEnd();
        con.Line("Error" + Num(err) + "inserting variable-length portion of record" + Num(count));
        stopped = true;
      }
    }
  }
  con.LineEnd();
  const int16_t freed = buffer.Free();
  if (!stopped && freed == 0) con.Line("Finished!");
}

}  // namespace qnm
