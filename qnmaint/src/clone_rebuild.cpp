// -CLOne and -REBuild: an empty copy of the examined database, and a copy
// with every record that can still be read, salvaged through whichever
// order (physical or one of the indexes) reaches the most records.
#include "commands.h"
#include "engine_access.h"
#include "file_checks.h"
#include "numbers.h"
#include "quarn/quarn.h"
#include "record_buffer.h"

namespace qnm {

namespace {

// Creates run.secondFile with the examined database's fields, indexes and
// page size (or the page-size option); the new database is left open in
// run.db2 when keepOpen is set. False when the file could not be created.
bool CloneDatabase(MaintRun& run, bool keepOpen) {
  Console& con = run.con;
  Schema& schema = run.schema;
  con.Line("Creating new Quarn file: " + run.secondFile);
  int32_t pageSize = schema.header[hv::kPageSize];
  if (run.pageOption != 0) {
    con.Line("Page size forced to:" + Num(run.pageOption));
    pageSize = run.pageOption;
  }
  int32_t preAllocation = 0;
  std::vector<QnFieldDef> fields = schema.fields;
  int16_t err = 0;
  QnCreate(run.secondFile, pageSize, preAllocation, fields, 0, run.db2, err);
  schema.header[hv::kPageSize] = pageSize;
  if (err != 0) {
    con.Line("Error" + Num(err) + "occurred while creating file.");
    return false;
  }
  con.Line("File successfully created.");
  const int32_t count = schema.header[hv::kIndexCount];
  if (count != 0) con.Line("Creating" + Num(count) + (count > 1 ? "indices..." : "index..."));
  for (const SchemaIndex& index : schema.indexes) {
    con.TabTo(5);
    con.Write(index.name + "...");
    QnCreateIndexSegments(run.db2, index.name, index.segments,
                          static_cast<int16_t>(index.segments.size()), index.unique, err);
    con.Line(err != 0 ? "Error" + Num(err) : std::string("Ok!"));
  }
  if (!keepOpen && run.db2 != 0) {
    QnClose(run.db2);
    run.db2 = 0;
  }
  return true;
}

// The default output of a rebuild: the source's file name with the
// extension REB, in the current directory.
std::string RebuildFileName(const std::string& source) {
  const size_t slash = source.rfind('/');
  return DefaultFileName(slash == std::string::npos ? source : source.substr(slash + 1), "",
                         "REB");
}

bool EnoughSpace(MaintRun& run, const std::string& output) {
  const int64_t needed = QnFileSize(QnGetFileHandle(run.db));
  const int64_t free = QnDiskFree(output);
  if (free >= needed) return true;
  const size_t slash = output.rfind('/');
  const std::string drive =
      slash == std::string::npos ? "current drive " : "the drive of " + output.substr(0, slash + 1) + " ";
  run.con.Line("Insufficient disk space on " + drive + "for output file.");
  run.con.Line(std::to_string(needed) + " bytes are required but only" + Num(free) +
               "bytes are available.");
  return false;
}

class Rebuild {
 public:
  Rebuild(MaintRun& run, RecordBuffer& buffer) : run_(run), con_(run.con), buffer_(buffer) {}

  // Picks the order to copy in; false when the run has ended.
  bool ChooseOrder();
  // Copies; false when an error stopped the copy or the run has ended.
  bool Copy();
  void CarryCounters();
  int64_t copied() const { return copied_; }

 private:
  // 0 when exactly the header's count of records is reached through the
  // current index; fetched tells how many were.
  int16_t CheckRecordCount(const std::string& label, int64_t& fetched);
  void SelectIndex(const std::string& name);

  MaintRun& run_;
  Console& con_;
  RecordBuffer& buffer_;
  int64_t expected_ = 0;
  int64_t copied_ = 0;
};

int16_t Rebuild::CheckRecordCount(const std::string& label, int64_t& fetched) {
  const int32_t headerCount = run_.schema.header[hv::kActiveRecords];
  int16_t error = 0;
  fetched = 0;
  con_.Write("Checking" + Num(headerCount) + "records in " + label + " index ....");
  const int column = con_.Column();
  while (error == 0 && QnEof(run_.db) == 0) {
    if (CheckAbortKey(run_)) return -1;
    int16_t err = 0;
    QnGetRecord(run_.db, buffer_.bytes(), 0, err);
    if (err == 0) {
      ++fetched;
    } else {
      con_.LineEnd();
      con_.Write("Error" + Num(err) + "retrieving record" + Num(fetched));
    }
    con_.MoveToColumn(column);
    con_.Write("Processing:" + Num(fetched));
    QnNext(run_.db, error);
    if (label == "Null" && fetched > headerCount) break;
  }
  con_.LineEnd();
  if (error != 0)
    con_.Line("Error" + Num(error) + "traversing " + label + " index. Trying other indexes...");
  if (fetched != headerCount) {
    con_.LineEnd();
    con_.Line("Record count mismatch!" + Num(headerCount) + "records indicated in header, but" +
              Num(fetched));
    con_.Line("records were fetched upon reaching end of file! Trying another index...");
    con_.Line();
    return -1;
  }
  return error;
}

void Rebuild::SelectIndex(const std::string& name) {
  int16_t err = 0;
  QnSetIndex(run_.db, name, err);
  if (err != 0) con_.Line("Error" + Num(err) + " Skipping " + name + " index.");
}

bool Rebuild::ChooseOrder() {
  int64_t fetched = 0;
  if (CheckRecordCount("Null", fetched) == 0) {
    expected_ = fetched;
    return true;
  }
  if (run_.Ended()) return false;
  // The physical order competes too: a database without indexes, or whose
  // indexes reach fewer records, is copied in physical order.
  std::string best;
  int64_t bestCount = fetched;
  for (const SchemaIndex& index : run_.schema.indexes) {
    SelectIndex(index.name);
    if (CheckRecordCount(index.name, fetched) == 0) {
      expected_ = fetched;
      return true;
    }
    if (run_.Ended()) return false;
    if (fetched > bestCount) {
      best = index.name;
      bestCount = fetched;
    }
  }
  con_.Line("All records in this database may not be retrievable. Using the index");
  con_.Line((best.empty() ? std::string("Null") : best) + ", up to" + Num(bestCount) +
            "records can be salvaged. Processing..");
  SelectIndex(best);
  expected_ = bestCount;
  return true;
}

bool Rebuild::Copy() {
  const std::string& source = run_.databaseFile;
  const std::string& output = run_.secondFile;
  int16_t err = 0;
  QnFirst(run_.db, err);
  con_.Line("Copying" + Num(expected_) + "records to " + output + ".");
  con_.Line();
  for (int64_t count = 1; QnEof(run_.db) == 0; ++count) {
    if (CheckAbortKey(run_)) return false;
    con_.ToLineStart();
    con_.Write("Processing #" + Num(count));
    QnGetRecord(run_.db, buffer_.bytes(), 0, err);
    if (err != 0) {
      con_.LineEnd();
      con_.Line("Error" + Num(err) + "retrieving record" + Num(count) + ". Skipping..");
    } else {
      QnInsert(run_.db2, buffer_.bytes(), 0, err);
      if (err == 0) {
        ++copied_;
      } else if (err == QnErrBadCrc) {
        con_.LineEnd();
        con_.Line("Record" + Num(count) + "is corrupt. Skipping...");
      } else if (err == QnErrDuplicate) {
        con_.LineEnd();
        con_.Line("Error inserting record" + Num(count) + "! Duplicate key on unique index. Skipping..");
      } else {
        con_.LineEnd();
        con_.Line("Error" + Num(err) + "inserting record" + Num(count) + "into " + output + "..");
      }
      if (err == 0 && run_.schema.header[hv::kVarFlag] != 0) {
        std::string portion;
        QnGetVar(run_.db, portion, 0, err);
        if (err != 0) {
          con_.LineEnd();
          con_.Line("Error" + Num(err) + "retrieving variable-length portion of record" +
                    Num(count) + ". Skipping.");
        } else if (!portion.empty()) {
          QnPutVar(run_.db2, portion, 0, err);
          if (err != 0) {
            con_.Line("Error" + Num(err) + "inserting variable-length portion of record" +
                      Num(count));
            con_.Line("into database " + output + ".");
            return false;
          }
        }
      }
    }
    QnNext(run_.db, err);
    if (err != 0) {
      con_.Line("Error" + Num(err) + "during direct record-step in '" + source + "'.");
      return false;
    }
  }
  return true;
}

void Rebuild::CarryCounters() {
  for (const QnFieldDef& field : run_.schema.fields) {
    if (field.type != QnAuto) continue;
    con_.EndOpenLine();
    const std::string name = NameKey(field.name);
    int32_t next = 0;
    if (PeekAutoValue(run_.db, name, next) != 0) continue;
    con_.Line("Setting AutoIncrement field " + name + " to a value of" + Num(next));
    if (QnSelectDatabase(run_.db2, "", true, true) == 0) QnSetAutoValue(name, CounterBefore(next));
  }
}

}  // namespace

void CloneCommand(MaintRun& run) { CloneDatabase(run, false); }

void RebuildCommand(MaintRun& run) {
  Console& con = run.con;
  if (run.secondFile.empty()) {
    run.secondFile = RebuildFileName(run.databaseFile);
    if (!CheckFile(run, run.secondFile, true, false)) return;
  }
  if (!EnoughSpace(run, run.secondFile)) return;
  RecordBuffer buffer(run.schema.header[hv::kRecordLength]);
  if (!buffer.Ok()) {
    con.Line("Insufficient memory for file I/O buffers.");
    return;
  }
  con.Line("Rebuilding database " + run.databaseFile + ". Output file: " + run.secondFile + ".");
  CloneDatabase(run, true);
  int16_t err = 0;
  QnSetIndex(run.db, "", err);
  if (err != 0) {
    con.Line("Error" + Num(err) + "setting null index on input file " + run.databaseFile + ".");
    return;
  }
  Rebuild rebuild(run, buffer);
  if (!rebuild.ChooseOrder()) return;
  const bool complete = rebuild.Copy();
  if (run.Ended()) return;
  rebuild.CarryCounters();
  const int16_t freed = buffer.Free();
  con.EndOpenLine();
  if (complete && freed == 0) {
    con.Line();
    con.Line("Rebuild complete! Successfully copied" + Num(rebuild.copied()) + "records.");
  }
}

}  // namespace qnm
