// -CLOne and -REBuild: an empty copy of the examined database, and a copy
// with every record that can still be read, salvaged through whichever
// order (physical or one of the indexes) reaches the header's count of
// records. When none does, or physical order cannot even be set, the
// engine's scan of every page finds the records: every slot of a data page
// whose record matches its CRC-32, whatever the chains and lists say.
//
// A copy that could not be made in full (the file could not be created, an
// index could not be made, the disk filled up, the copy stopped) never
// reads as success: the run ends with exit code 1.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "batch_scope.h"
#include "commands.h"
#include "engine_access.h"
#include "file_checks.h"
#include "numbers.h"
#include "quarn/quarn.h"
#include "record_buffer.h"
#include "record_layout.h"
#include "salvage.h"
#include "status.h"

namespace qnm {

namespace {

struct Clone {
  bool created = false;
  bool everyIndex = false;  // every index of the source was made too
  std::optional<RecordLayoutMap> layout;
};

// Tells of every field whose stored length its type cannot have: the new
// file gives it its type's size.
void ReportLengthChanges(MaintRun& run, const std::vector<QnFieldDef>& made, bool copiesRecords) {
  const std::vector<QnFieldDef>& stored = run.schema.fields;
  for (size_t i = 0; i < stored.size() && i < made.size(); ++i) {
    const int32_t from = stored[i].length, to = made[i].length;
    if (from == to) continue;
    run.con.Line("Field " + NameKey(stored[i].name) + ": its stored length of" + Num(from) +
                 "bytes does not fit its type " + FieldTypeName(stored[i].type) +
                 ", which takes" + Num(to) + "bytes. The new file gives it" + Num(to) + "bytes.");
    if (!copiesRecords) continue;
    run.con.Line(from < to ? "Each record's" + Num(from) + "stored bytes are copied, followed by zeros."
                           : "The first" + Num(to) + "of each record's" + Num(from) +
                                 "stored bytes are copied.");
  }
}

// Creates run.secondFile with the examined database's fields, indexes and
// page size (or the page-size option); the new database is left open in
// run.db2 when forRebuild is set.
Clone CloneDatabase(MaintRun& run, bool forRebuild) {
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
  Clone clone;
  if (err != 0) {
    con.Line("Error" + Num(err) + "occurred while creating file.");
    return clone;
  }
  clone.created = true;
  clone.everyIndex = true;
  con.Line("File successfully created.");
  ReportLengthChanges(run, fields, forRebuild);
  clone.layout.emplace(schema.fields, schema.header[hv::kRecordLength], fields,
                       QnGetRecordLength(run.db2));
  const int32_t count = schema.header[hv::kIndexCount];
  if (count != 0) con.Line("Creating" + Num(count) + (count > 1 ? "indices..." : "index..."));
  // Nothing else has the new file yet: its batch ends before the file is
  // closed or filled, and a failed end shows as a missing index there.
  BatchScope batch(run.db2);
  for (const SchemaIndex& index : schema.indexes) {
    con.TabTo(5);
    con.Write(index.name + "...");
    std::vector<QnSegmentDef> segments;
    for (const QnSegmentDef& segment : index.segments)
      segments.push_back(clone.layout->MapSegment(segment));
    QnCreateIndexSegments(run.db2, index.name, segments, static_cast<int16_t>(segments.size()),
                          index.unique, err);
    con.Line(err != 0 ? "Error" + Num(err) : std::string("Ok!"));
    if (err != 0) clone.everyIndex = false;
  }
  if (batch.End() != 0) clone.everyIndex = false;
  if (!forRebuild && run.db2 != 0) {
    QnClose(run.db2);
    run.db2 = 0;
  }
  return clone;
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

// An insert that failed because of the output file itself: a full disk or
// an operating-system error. Every later insert would fail the same way.
bool OutputFailed(int16_t err) { return err == QnErrDiskFull || err > 0; }

// The reads of a count check, in its order: each read's code and the
// record it read. The copy that follows the check that succeeded walks the
// same order and would read the same records again, so it takes them from
// here instead. Kept only where the copy would read exactly these: while
// the reading batch holds the source, so that no program changes it
// between the two walks, and for records without variable-length portions
// (the copy reads those through the source's position). At most
// kMaxBytes are kept (a card file of 100,000 cards needs about 70 MB);
// beyond that, or when no memory can be had, the copy reads the source
// again.
//
// The records are read straight into blocks of a few megabytes, which are
// never moved or cleared first.
class KeptReads {
 public:
  static constexpr size_t kMaxBytes = size_t{256} << 20;
  static constexpr size_t kBlockBytes = size_t{4} << 20;

  // expected: the records the header counts, as a first reservation.
  KeptReads(size_t recordLength, int64_t expected)
      : length_(std::max<size_t>(recordLength, 1)), perBlock_(std::max<size_t>(kBlockBytes / length_, 1)) {
    const size_t most = kMaxBytes / length_;
    try {
      codes_.reserve(static_cast<size_t>(std::clamp<int64_t>(expected + 1, 0, static_cast<int64_t>(most))));
    } catch (const std::bad_alloc&) {
      Drop();
    }
  }

  // Where the next read puts its record (Add keeps it), or nullptr when no
  // more can be kept: the reads kept so far are then dropped.
  uint8_t* Room() {
    if (!complete_) return nullptr;
    const size_t n = codes_.size();
    if ((n + 1) * length_ > kMaxBytes) return Drop();
    if (n == blocks_.size() * perBlock_) {
      try {
        blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(perBlock_ * length_));
      } catch (const std::bad_alloc&) {
        return Drop();
      }
    }
    return blocks_.back().get() + n % perBlock_ * length_;
  }

  // The read that filled Room() ended with code.
  void Add(int16_t code) {
    if (!complete_) return;
    try {
      codes_.push_back(code);
    } catch (const std::bad_alloc&) {
      Drop();
    }
  }

  // Every read was kept.
  bool complete() const { return complete_; }
  size_t size() const { return codes_.size(); }
  int16_t code(size_t i) const { return codes_[i]; }
  const uint8_t* record(size_t i) const { return blocks_[i / perBlock_].get() + i % perBlock_ * length_; }

 private:
  uint8_t* Drop() {
    complete_ = false;
    codes_ = {};
    blocks_.clear();
    return nullptr;
  }

  size_t length_;
  size_t perBlock_;  // records in a block
  bool complete_ = true;
  std::vector<int16_t> codes_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

class Rebuild {
 public:
  Rebuild(MaintRun& run, RecordBuffer& source, const RecordLayoutMap& layout)
      : run_(run), con_(run.con), source_(source), layout_(layout),
        target_(layout.targetRecordLength()) {}

  bool BufferOk() const { return target_.Ok(); }
  // Picks the order to copy in; false when the run has ended. sourceHeld:
  // no other program can change the source until the copy has ended.
  bool ChooseOrder(bool sourceHeld);
  // Takes the records from a scan of every page; false when the run has
  // ended or the scan failed.
  bool ScanPages();
  // Copies; false when an error stopped the copy or the run has ended.
  bool Copy();
  void CarryCounters();
  int64_t copied() const { return copied_; }

 private:
  // 0 when exactly the header's count of records is reached through the
  // current index; fetched tells how many were. After a 0, kept_ holds
  // the check's reads where it could keep them all.
  int16_t CheckRecordCount(const std::string& label, int64_t& fetched);
  void SelectIndex(const std::string& name);
  // Copies the record that a read of the source (code err) left in
  // record; false when the copy must stop.
  bool CopyRead(int64_t count, int16_t err, const uint8_t* record);
  // Copies a record found by the page scan; false when the copy must stop.
  bool CopyScanned(int64_t count, const QnSalvagedRecord& found);
  // Inserts record (in the source's layout) into the new database;
  // inserted tells whether it went in. False when the copy must stop.
  bool Insert(int64_t count, const uint8_t* record, bool& inserted);
  // Stores the portion of the record inserted last; false when the copy
  // must stop.
  bool PutPortion(int64_t count, const std::string& portion);
  bool CopyInOrder();
  bool CopyKept();
  bool CopyScan();

  MaintRun& run_;
  Console& con_;
  RecordBuffer& source_;
  const RecordLayoutMap& layout_;
  RecordBuffer target_;  // a record in the new database's layout
  int64_t expected_ = 0;
  int64_t copied_ = 0;
  bool keepReads_ = false;
  std::optional<KeptReads> kept_;
  // The records of the page scan, when the copy takes them instead of an order.
  std::optional<std::vector<QnSalvagedRecord>> scanned_;
};

int16_t Rebuild::CheckRecordCount(const std::string& label, int64_t& fetched) {
  const int32_t headerCount = run_.schema.header[hv::kActiveRecords];
  int16_t error = 0;
  fetched = 0;
  kept_.reset();
  if (keepReads_) kept_.emplace(static_cast<size_t>(run_.schema.header[hv::kRecordLength]), headerCount);
  con_.Write("Checking" + Num(headerCount) + "records in " + label + " index ....");
  ProgressValue progress(con_, "Processing:", con_.Column());
  while (error == 0 && QnEof(run_.db) == 0) {
    if (CheckAbortKey(run_)) return -1;
    int16_t err = 0;
    uint8_t* kept = kept_ ? kept_->Room() : nullptr;
    QnGetRecord(run_.db, kept != nullptr ? kept : source_.bytes(), 0, err);
    if (kept != nullptr) kept_->Add(err);
    if (err == 0) {
      ++fetched;
    } else {
      con_.EndOpenLine();
      con_.Write("Error" + Num(err) + "retrieving record" + Num(fetched));
    }
    progress.Show(fetched);
    QnNext(run_.db, error);
    if (label == "Null" && fetched > headerCount) break;
  }
  progress.Finish();
  con_.LineEnd();
  if (error != 0 || fetched != headerCount) kept_.reset();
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

bool Rebuild::ChooseOrder(bool sourceHeld) {
  // Portions are read through the source's position, which a copy of kept
  // reads does not move.
  keepReads_ = sourceHeld && run_.schema.header[hv::kVarFlag] == 0;
  int64_t fetched = 0;
  if (CheckRecordCount("Null", fetched) == 0) {
    expected_ = fetched;
    return true;
  }
  if (run_.Ended()) return false;
  const SalvageOrder physical{SalvageOrder::Kind::kPhysical, "", fetched};
  std::vector<SalvageOrder> indexes;
  for (const SchemaIndex& index : run_.schema.indexes) {
    SelectIndex(index.name);
    if (CheckRecordCount(index.name, fetched) == 0) {
      expected_ = fetched;
      return true;
    }
    if (run_.Ended()) return false;
    indexes.push_back({SalvageOrder::Kind::kIndex, index.name, fetched});
  }
  const SalvageOrder chosen = ChooseSalvageOrder(physical, indexes);
  kept_.reset();
  if (!ScanPages()) return false;
  // A record that an index still reaches in a page whose kind word is
  // damaged is seen by that index only.
  if (expected_ >= chosen.count) return true;
  scanned_.reset();
  con_.Line("All records in this database may not be retrievable. Using the index");
  con_.Line(chosen.Label() + ", up to" + Num(chosen.count) + "records can be salvaged. Processing..");
  SelectIndex(chosen.kind == SalvageOrder::Kind::kIndex ? chosen.index : std::string());
  expected_ = chosen.count;
  return true;
}

bool Rebuild::ScanPages() {
  con_.Write("Scanning all pages for records...");
  std::vector<QnSalvagedRecord> found;
  QnScanOptions options;
  options.progress = [&](const QnProgress&) { return !CheckAbortKey(run_); };
  const int16_t err = QnSalvageRecords(run_.db, [&](const QnSalvagedRecord& r) {
    found.push_back(r);
    return true;
  }, options);
  if (run_.Ended()) return false;
  if (err != 0) {
    con_.LineEnd();
    con_.Line("Error" + Num(err) + "scanning the pages of " + run_.databaseFile + ".");
    return false;
  }
  expected_ = std::count_if(found.begin(), found.end(), [](const QnSalvagedRecord& r) { return r.intact; });
  con_.Line(Num(expected_) + "found.");
  scanned_ = std::move(found);
  return true;
}

bool Rebuild::CopyRead(int64_t count, int16_t err, const uint8_t* record) {
  if (err != 0) {
    con_.EndOpenLine();
    con_.Line("Error" + Num(err) + "retrieving record" + Num(count) + ". Skipping..");
    return true;
  }
  bool inserted = false;
  if (!Insert(count, record, inserted)) return false;
  if (!inserted || run_.schema.header[hv::kVarFlag] == 0) return true;
  std::string portion;
  QnGetVar(run_.db, portion, 0, err);
  if (err != 0) {
    con_.EndOpenLine();
    con_.Line("Error" + Num(err) + "retrieving variable-length portion of record" + Num(count) +
              ". Skipping.");
    return true;
  }
  return PutPortion(count, portion);
}

bool Rebuild::CopyScanned(int64_t count, const QnSalvagedRecord& found) {
  if (!found.intact) {
    con_.EndOpenLine();
    con_.Line("Record" + Num(count) + "is corrupt. Skipping...");
    return true;
  }
  // The scan read the record length from the header again: a header
  // changed since the schema was read must not overrun the buffer.
  const auto length = static_cast<size_t>(run_.schema.header[hv::kRecordLength]);
  const size_t copied = std::min(length, found.record.size());
  std::copy_n(found.record.begin(), copied, source_.bytes());
  std::fill(source_.bytes() + copied, source_.bytes() + length, uint8_t{0});
  bool inserted = false;
  if (!Insert(count, source_.bytes(), inserted)) return false;
  if (!inserted) return true;
  if (found.portionCut) {
    con_.EndOpenLine();
    con_.Line("Record" + Num(count) + "keeps" + Num(static_cast<int64_t>(found.portion.size())) +
              "bytes of its variable-length portion: the rest is damaged.");
  }
  return PutPortion(count, found.portion);
}

bool Rebuild::Insert(int64_t count, const uint8_t* record, bool& inserted) {
  const std::string& output = run_.secondFile;
  int16_t err = 0;
  layout_.Copy(record, target_.bytes());
  QnInsert(run_.db2, target_.bytes(), 0, err);
  if (err == QnErrBadCrc) {
    con_.EndOpenLine();
    con_.Line("Record" + Num(count) + "is corrupt. Skipping...");
  } else if (err == QnErrDuplicate) {
    con_.EndOpenLine();
    con_.Line("Error inserting record" + Num(count) + "! Duplicate key on unique index. Skipping..");
  } else if (err != 0) {
    con_.EndOpenLine();
    con_.Line("Error" + Num(err) + "inserting record" + Num(count) + "into " + output + "..");
    if (OutputFailed(err)) {
      con_.Line("The copy stops: " + output + " cannot be written.");
      return false;
    }
  }
  inserted = err == 0;
  if (inserted) ++copied_;
  return true;
}

bool Rebuild::PutPortion(int64_t count, const std::string& portion) {
  if (portion.empty()) return true;
  int16_t err = 0;
  QnPutVar(run_.db2, portion, 0, err);
  if (err == 0) return true;
  con_.Line("Error" + Num(err) + "inserting variable-length portion of record" + Num(count));
  con_.Line("into database " + run_.secondFile + ".");
  return false;
}

bool Rebuild::Copy() {
  con_.Line("Copying" + Num(expected_) + "records to " + run_.secondFile + ".");
  con_.Line();
  if (scanned_) return CopyScan();
  return kept_ && kept_->complete() ? CopyKept() : CopyInOrder();
}

bool Rebuild::CopyInOrder() {
  int16_t err = 0;
  QnFirst(run_.db, err);
  ProgressValue progress(con_, "Processing #", 1);
  for (int64_t count = 1; QnEof(run_.db) == 0; ++count) {
    if (CheckAbortKey(run_)) return false;
    progress.Show(count);
    QnGetRecord(run_.db, source_.bytes(), 0, err);
    if (!CopyRead(count, err, source_.bytes())) return false;
    QnNext(run_.db, err);
    if (err != 0) {
      con_.Line("Error" + Num(err) + "during direct record-step in '" + run_.databaseFile + "'.");
      return false;
    }
  }
  progress.Finish();
  return true;
}

// The walk of the check that succeeded, again: the same records with the
// same codes, each step of which succeeded there.
bool Rebuild::CopyKept() {
  ProgressValue progress(con_, "Processing #", 1);
  for (size_t i = 0; i < kept_->size(); ++i) {
    const auto count = static_cast<int64_t>(i) + 1;
    if (CheckAbortKey(run_)) return false;
    progress.Show(count);
    if (!CopyRead(count, kept_->code(i), kept_->record(i))) return false;
  }
  progress.Finish();
  return true;
}

bool Rebuild::CopyScan() {
  ProgressValue progress(con_, "Processing #", 1);
  int64_t count = 0;
  for (const QnSalvagedRecord& found : *scanned_) {
    if (CheckAbortKey(run_)) return false;
    progress.Show(++count);
    if (!CopyScanned(count, found)) return false;
  }
  progress.Finish();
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

void CloneCommand(MaintRun& run) {
  const Clone clone = CloneDatabase(run, false);
  if (clone.created && clone.everyIndex) return;
  if (clone.created)
    run.con.Line("The new database " + run.secondFile + " lacks an index of " + run.databaseFile + ".");
  run.End(1);
}

void RebuildCommand(MaintRun& run) {
  Console& con = run.con;
  if (run.secondFile.empty()) {
    run.secondFile = RebuildFileName(run.databaseFile);
    if (!CheckFile(run, run.secondFile, true, false)) return;
  }
  if (!EnoughSpace(run, run.secondFile)) return run.End(1);
  RecordBuffer buffer(run.schema.header[hv::kRecordLength]);
  if (!buffer.Ok()) {
    con.Line("Insufficient memory for file I/O buffers.");
    return run.End(1);
  }
  con.Line("Rebuilding database " + run.databaseFile + ". Output file: " + run.secondFile + ".");
  const Clone clone = CloneDatabase(run, true);
  if (!clone.created) {
    con.Line("Nothing was copied: " + run.secondFile + " could not be created.");
    return run.End(1);
  }
  Rebuild rebuild(run, buffer, *clone.layout);
  if (!rebuild.BufferOk()) {
    con.Line("Insufficient memory for file I/O buffers.");
    return run.End(1);
  }
  int16_t err = 0;
  // The source is only read, and no other program changes it while the
  // rebuild walks it to choose the order and to copy.
  BatchScope reading(run.db);
  QnSetIndex(run.db, "", err);
  if (err != 0)
    con.Line("Error" + Num(err) + "setting null index on input file " + run.databaseFile + ".");
  if (!(err == 0 ? rebuild.ChooseOrder(reading.open()) : rebuild.ScanPages())) {
    if (!run.Ended()) run.End(1);
    return;
  }
  BatchScope writing(run.db2);
  bool copiedAll = rebuild.Copy();
  if (run.Ended()) return;
  if (const int16_t end = writing.End(); end != 0) {
    con.EndOpenLine();
    con.Line("Error" + Num(end) + "writing the copied records to " + run.secondFile + ".");
    copiedAll = false;
  }
  static_cast<void>(reading.End());
  rebuild.CarryCounters();
  const int16_t freed = buffer.Free();
  con.EndOpenLine();
  con.Line();
  if (copiedAll && clone.everyIndex && freed == 0) {
    con.Line("Rebuild complete! Successfully copied" + Num(rebuild.copied()) + "records.");
    return;
  }
  con.Line("Rebuild failed! Copied" + Num(rebuild.copied()) + "records, but " + run.secondFile +
           " is not a whole copy of " + run.databaseFile + ".");
  run.End(1);
}

}  // namespace qnm
