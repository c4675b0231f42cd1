// Creating an index: its definition entry is appended to the single
// index-definition page, then its B+-tree is built from every record in
// physical order: their keys are collected, sorted and laid down bottom
// up (index/bulk_build.h). A build that fails (for example -33, a unique index
// meeting a key twice) removes the index again, so the database is left as
// it was. The header-page lock is held once for the whole operation and
// released on every path; the handle's current index, its use, cursor and
// current record are the same before and after.
#include <cstring>
#include <string>
#include <vector>

#include "api/cursor.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "api/index_schema.h"
#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "format/names.h"
#include "index/bulk_build.h"
#include "index/definitions.h"
#include "index/index_directory.h"
#include "index/keys.h"
#include "pager/chains.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/fields.h"
#include "record/records.h"
#include "record/slots.h"

using namespace quarn::detail;

namespace {

EngineState& E() { return Engine(); }

// Checks the segments against the record and gives the key length: -7 no
// segment, a segment of type 0, shorter than one byte or than the fixed
// width of its type; -25 one that starts outside the record; -26 one that
// ends beyond it.
Code CheckNewSegments(const std::vector<QnSegmentDef>& segments, int16_t count, int32_t recordLength,
                      int32_t& keyLength) {
  keyLength = 0;
  if (count < 1 || static_cast<size_t>(count) > segments.size()) return QnErrBadFieldDef;
  int64_t total = 0;
  for (int16_t i = 0; i < count; ++i) {
    const QnSegmentDef& s = segments[static_cast<size_t>(i)];
    if (s.type == QnVariable || s.length < 1 || s.length < FixedSegmentWidth(s.type))
      return QnErrBadFieldDef;
    if (s.offset < 0 || s.offset >= recordLength) return QnErrSegmentStart;
    if (int64_t{s.offset} + s.length > recordLength) return QnErrSegmentEnd;
    total += s.length;
  }
  if (total > recordLength) return QnErrSegmentEnd;
  keyLength = static_cast<int32_t>(total);
  return QnOk;
}

// The index-definition page, made when the database has none yet.
Code DefinitionPageOf(const Db& db, int32_t& page) {
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kIndexDefPage, page); !rc.ok()) return rc;
  if (page != 0) return PageInFile(db, page) ? Code(QnOk) : Code(QnErrBadPageKind);
  if (const Code rc = AllocPage(db, page); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* p = PageBytes(db, rc);
  if (p == nullptr) return rc;
  std::memset(p, 0, static_cast<size_t>(db.pageSize));
  bytes::PutWord(p, layout::page::kKind, layout::kind::kIndexDef);
  bytes::PutLong(p, layout::idxpage::kFreeBytes, db.pageSize - layout::idxpage::kEntries);
  if (const Code io = PageIo(db, page, Transfer::kWrite); !io.ok()) return io;
  return WriteHeaderLong(db, layout::hdr::kIndexDefPage, page);
}

// Appends the entry to the definition page in the buffer (read under its
// lock) and writes the page and the header's index count.
Code AppendEntry(const Db& db, int32_t defPage, int16_t indexCount, int32_t recordLength,
                 const std::string& name, const std::vector<QnSegmentDef>& segments, int16_t count,
                 int16_t unique) {
  if (const Code io = PageIo(db, defPage, Transfer::kRead); !io.ok()) return io;
  Code brc = QnOk;
  uint8_t* p = PageBytes(db, brc);
  if (p == nullptr) return brc;
  const int32_t freeBytes = bytes::GetLong(p, layout::idxpage::kFreeBytes);
  if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kIndexDef || freeBytes < 0 ||
      freeBytes > db.pageSize - layout::idxpage::kEntries)
    return QnErrBadPageKind;
  if (count < 1) return QnErrBadFieldDef;
  const int32_t size = IndexEntrySize(count);
  if (freeBytes < size) return QnErrNoIndexRoom;
  bool exists = false;
  const Code walk = WalkIndexEntries(p, db.pageSize, indexCount, 0, [&](int32_t offset, int32_t) {
    exists = SameName(IndexEntryView(p + offset).name(), name);
    return !exists;
  });
  if (!walk.ok()) return walk;
  if (exists) return QnErrIndexExists;
  int32_t keyLength = 0;
  if (const Code check = CheckNewSegments(segments, count, recordLength, keyLength); !check.ok())
    return check;
  const NodeGeometry geometry = ComputeNodeGeometry(db.pageSize, keyLength);
  if (geometry.leafCapacity < layout::node::kMinLeafCapacity) return QnErrNoPageSize;
  int32_t lastStamp = 0;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kLastIndexStamp, lastStamp); !rc.ok()) return rc;
  const int32_t stamp = NextIndexStamp(lastStamp);
  const std::vector<uint8_t> entry = MakeIndexEntry(name, segments, count, unique != 0, keyLength,
                                                    static_cast<int16_t>(geometry.internalCapacity / 2),
                                                    stamp);
  std::memcpy(p + db.pageSize - freeBytes, entry.data(), entry.size());
  bytes::PutLong(p, layout::idxpage::kFreeBytes, freeBytes - size);
  if (const Code io = PageIo(db, defPage, Transfer::kWrite); !io.ok()) return io;
  if (const Code rc = WriteHeaderLong(db, layout::hdr::kLastIndexStamp, stamp); !rc.ok()) return rc;
  return WriteHeaderWord(db, layout::hdr::kIndexCount, static_cast<int16_t>(indexCount + 1));
}

// Appends the definition entry. The caller's header-page lock keeps every
// other reader and writer of the definitions out while the page is read and
// written; the entries already there are written back as they were, so a
// seek of another program that reads its own entry meanwhile reads the
// same bytes.
Code DefineIndex(const Db& db, const std::string& name, const std::vector<QnSegmentDef>& segments,
                 int16_t count, int16_t unique) {
  if (name.empty() || name.size() > static_cast<size_t>(layout::idxdef::kNameLen)) return QnErrNoSuchIndex;
  int32_t defPage = 0;
  int16_t indexCount = 0;
  int32_t recordLength = 0;
  if (const Code rc = DefinitionPageOf(db, defPage); !rc.ok()) return rc;
  if (const Code rc = ReadHeaderWord(db, layout::hdr::kIndexCount, indexCount); !rc.ok()) return rc;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kRecordLength, recordLength); !rc.ok()) return rc;
  return AppendEntry(db, defPage, indexCount, recordLength, name, segments, count, unique);
}

// Collects the key of every record, visited in physical order, and builds
// the new index's tree from them at once. The working copy's current
// record is moved; the caller restores it.
Code BuildIndex(const Db& db, const std::string& name) {
  IndexDescriptor& index = E().index;
  if (const Code rc = LoadCurrentDatabaseIndex(name); !rc.ok()) return rc;
  std::vector<uint8_t> record(static_cast<size_t>(E().work.recordLength > 0 ? E().work.recordLength : 0));
  std::vector<uint8_t> key(static_cast<size_t>(index.keyLength));
  if (record.empty()) return QnOk;
  // The build meets every record once and adds none, and the header lock
  // keeps other programs from adding any: it meets no more records than
  // the file held slots when it began.
  const int32_t slots = FileSlots(db);
  BulkKeys keys(index.keyLength);
  Code rc = MoveFirstPhysical(db);
  for (int32_t met = 0; rc.ok() && E().work.currentRecord != 0; ++met) {
    if (met >= slots) return QnErrNotInChain;
    const int32_t address = E().work.currentRecord;
    rc = ReadRecordBytes(db, address, record.data());
    if (!rc.ok()) break;
    BuildKey(index, record.data(), key.data());
    keys.Add(key.data(), address);
    rc = MoveNextPhysical(db);
  }
  return rc.ok() ? BulkBuild(db, index, keys) : rc;
}

Code CreateIndex(const Db& db, const std::string& name, const std::vector<QnSegmentDef>& segments,
                 int16_t count, int16_t unique) {
  if (const Code rc = CheckBusyFlag(db); !rc.ok()) return rc;
  if (const Code rc = DefineIndex(db, name, segments, count, unique); !rc.ok()) return rc;
  const QnDatabaseState keptDatabase = E().work;
  // A build that fails (a duplicate in a unique index, a full disk) takes
  // the definition back with the change.
  const Code rc = BuildIndex(db, name);
  E().work = keptDatabase;
  return rc;
}

}  // namespace

void QnCreateIndexSegments(int16_t handle, const std::string& indexName,
                           const std::vector<QnSegmentDef>& segments, int16_t segmentCount,
                           int16_t unique, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const IndexDescriptor keptIndex = E().index;
  {
    const Db db = CurrentDb();
    HeaderLock header(db);
    err = header.code();
    if (err == QnOk) err = header.Finish(CreateIndex(db, QnTrimText(indexName), segments, segmentCount, unique));
  }
  E().index = keptIndex;
}

// Segments from field names, most significant first: each field's offset,
// length and type, ascending, without the no-change flag.
void QnCreateIndex(int16_t handle, const std::string& indexName, int16_t unique,
                   const std::vector<std::string>& segmentFields, int16_t& err) {
  std::vector<std::string> names;
  for (const std::string& field : segmentFields) {
    const std::string name = QnTrimText(field);
    if (name.empty()) break;
    if (static_cast<unsigned char>(name[0]) <= ' ') {
      err = QnErrBadFieldDef;
      return;
    }
    names.push_back(name);
  }
  if (names.empty()) {
    err = QnErrBadFieldDef;
    return;
  }
  err = SelectHandle(handle, "", false, true);
  if (err != QnOk) return;
  std::vector<QnSegmentDef> segments;
  for (const std::string& name : names) {
    const int found = FindField(E().fields, name);
    if (found < 0) {
      err = QnErrBadFieldDef;
      return;
    }
    const QnFieldEntry& field = E().fields[static_cast<size_t>(found)];
    segments.push_back({field.offset, field.length, field.type, 0, 0, 0});
  }
  QnCreateIndexSegments(handle, indexName, segments, static_cast<int16_t>(segments.size()), unique, err);
}
