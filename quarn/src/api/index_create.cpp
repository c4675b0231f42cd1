// Creating an index: its definition entry is appended to the single
// index-definition page, then its B+-tree is built from every record in
// physical order. A build that fails (for example -33, a unique index
// meeting a key twice) removes the index again, so the database is left as
// it was. The header-page lock is held once for the whole operation and
// released on every path; the handle's current index, its use, cursor and
// current record are the same before and after.
#include <cstring>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "index/btree.h"
#include "api/engine_state.h"
#include "record/fields.h"
#include "api/handles.h"
#include "index/index_directory.h"
#include "api/index_schema.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"
#include "record/physical_moves.h"
#include "record/records.h"

namespace {

eng::State& E() { return eng::Engine(); }
int16_t File() { return E().work.fileHandle; }

bool SameName(const std::string& stored, const std::string& wanted) {
  return QnCompareText(QnTrimText(stored), wanted) == 0;
}

// Checks the segments against the record and gives the key length: -7 no
// segment, a segment of type 0, shorter than one byte or than the fixed
// width of its type; -25 one that starts outside the record; -26 one that
// ends beyond it.
int16_t CheckSegments(const std::vector<QnSegmentDef>& segments, int16_t count,
                      int32_t recordLength, int32_t& keyLength) {
  keyLength = 0;
  if (count < 1 || static_cast<size_t>(count) > segments.size()) return QnErrBadFieldDef;
  int64_t total = 0;
  for (int16_t i = 0; i < count; ++i) {
    const QnSegmentDef& s = segments[static_cast<size_t>(i)];
    if (s.type == QnVariable || s.length < 1 || s.length < keys::FixedSegmentWidth(s.type))
      return QnErrBadFieldDef;
    if (s.offset < 0 || s.offset >= recordLength) return QnErrSegmentStart;
    if (int64_t{s.offset} + s.length > recordLength) return QnErrSegmentEnd;
    total += s.length;
  }
  if (total > recordLength) return QnErrSegmentEnd;
  keyLength = static_cast<int32_t>(total);
  return QnOk;
}

// The entry as creation writes it: root 0, empty chain, use count 0, a
// change counter that has never moved, the segments from offset 64.
std::vector<uint8_t> MakeEntry(const std::string& name, const std::vector<QnSegmentDef>& segments,
                               int16_t count, int16_t unique, int32_t keyLength) {
  namespace d = layout::idxdef;
  std::vector<uint8_t> entry(static_cast<size_t>(d::kFixedSize + layout::segment::kSize * count), 0);
  std::memset(entry.data() + d::kName, ' ', d::kNameLen);
  std::memcpy(entry.data() + d::kName, name.data(), name.size());
  entry[d::kDupFlag] = unique != 0 ? d::kUnique : d::kDuplicates;
  bytes::PutWord(entry.data(), d::kSegmentCount, count);
  bytes::PutLong(entry.data(), d::kKeyLength, keyLength);
  const int32_t internal = (E().work.pageSize - layout::node::kInternalReserve) /
                           (keyLength + layout::node::kPointerSize);
  bytes::PutWord(entry.data(), d::kMinFill, internal / 2);
  bytes::PutLong(entry.data(), d::kChangeCounter, keys::kFreshChangeCounter);
  for (int16_t i = 0; i < count; ++i) {
    const QnSegmentDef& s = segments[static_cast<size_t>(i)];
    uint8_t* at = entry.data() + d::kSegments + layout::segment::kSize * i;
    bytes::PutLong(at, layout::segment::kOffset, s.offset);
    bytes::PutLong(at, layout::segment::kLength, s.length);
    bytes::PutWord(at, layout::segment::kType, s.type);
    bytes::PutWord(at, layout::segment::kDescending, s.descending);
    bytes::PutWord(at, layout::segment::kNoChange, s.noChange);
  }
  return entry;
}

// The index-definition page, made when the database has none yet.
int16_t DefinitionPage(int32_t& page) {
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kIndexDefPage, page); rc != QnOk) return rc;
  if (page != 0) return QnPageInFile(page) ? QnOk : QnErrBadPageKind;
  if (const int16_t rc = QnAllocPage(page); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* p = QnPageBuffer(rc);
  if (p == nullptr) return rc;
  std::memset(p, 0, static_cast<size_t>(E().work.pageSize));
  bytes::PutWord(p, layout::page::kKind, layout::kind::kIndexDef);
  bytes::PutLong(p, layout::idxpage::kFreeBytes, E().work.pageSize - layout::idxpage::kEntries);
  if (const int16_t io = QnPageIo(page, QnPageWrite, pagelock::kNone); io != QnOk) return io;
  return QnWriteHeaderLong(layout::hdr::kIndexDefPage, page);
}

// Appends the definition entry. The page is locked (its first bytes, the
// lock every reader of the definitions takes) while it is read and written.
int16_t DefineIndex(const std::string& name, const std::vector<QnSegmentDef>& segments,
                    int16_t count, int16_t unique) {
  if (name.empty() || name.size() > static_cast<size_t>(layout::idxdef::kNameLen))
    return QnErrNoSuchIndex;
  int32_t defPage = 0;
  int16_t indexCount = 0;
  int32_t recordLength = 0;
  if (const int16_t rc = DefinitionPage(defPage); rc != QnOk) return rc;
  if (const int16_t rc = QnReadHeaderWord(layout::hdr::kIndexCount, indexCount); rc != QnOk) return rc;
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kRecordLength, recordLength); rc != QnOk) return rc;
  const int64_t lockAt = QnPagePosition(defPage);
  int32_t wait = QnWaitUntilCancel;
  if (const int16_t rc = QnLockRange(File(), lockAt, layout::idxpage::kLockLength, wait); rc != QnOk) return rc;
  const int16_t rc = [&]() -> int16_t {
    if (const int16_t io = QnPageIo(defPage, QnPageRead, pagelock::kNone); io != QnOk) return io;
    int16_t brc = QnOk;
    uint8_t* p = QnPageBuffer(brc);
    if (p == nullptr) return brc;
    const int32_t pageSize = E().work.pageSize;
    const int32_t freeBytes = bytes::GetLong(p, layout::idxpage::kFreeBytes);
    if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kIndexDef || freeBytes < 0 ||
        freeBytes > pageSize - layout::idxpage::kEntries)
      return QnErrBadPageKind;
    if (count < 1) return QnErrBadFieldDef;
    const int32_t size = layout::idxdef::kFixedSize + layout::segment::kSize * count;
    if (freeBytes < size) return QnErrNoIndexRoom;
    bool exists = false;
    const int16_t walk = QnWalkIndexEntries(indexCount, [&](int32_t offset, int32_t) {
      const std::string stored(reinterpret_cast<const char*>(p + offset), layout::idxdef::kNameLen);
      exists = SameName(stored, name);
      return !exists;
    });
    if (walk != QnOk) return walk;
    if (exists) return QnErrIndexExists;
    int32_t keyLength = 0;
    if (const int16_t check = CheckSegments(segments, count, recordLength, keyLength); check != QnOk)
      return check;
    if (keys::ComputeNodeGeometry(pageSize, keyLength).leafCapacity < layout::node::kMinLeafCapacity)
      return QnErrNoPageSize;
    const std::vector<uint8_t> entry = MakeEntry(name, segments, count, unique, keyLength);
    std::memcpy(p + pageSize - freeBytes, entry.data(), entry.size());
    bytes::PutLong(p, layout::idxpage::kFreeBytes, freeBytes - size);
    if (const int16_t io = QnPageIo(defPage, QnPageWrite, pagelock::kNone); io != QnOk) return io;
    return QnWriteHeaderWord(layout::hdr::kIndexCount, static_cast<int16_t>(indexCount + 1));
  }();
  QnUnlockRange(File(), lockAt, layout::idxpage::kLockLength);
  return rc;
}

// Inserts the key of every record, visited in physical order, into the new
// index. The working copy's current record is moved; the caller restores it.
int16_t BuildIndex(const std::string& name) {
  E().indexWork.name = QnPadIndexName(name);
  if (const int16_t rc = QnLoadIndex(); rc != QnOk) return rc;
  std::vector<uint8_t> record(static_cast<size_t>(E().work.recordLength > 0 ? E().work.recordLength : 0));
  std::vector<uint8_t> key(static_cast<size_t>(E().index.keyLength));
  if (record.empty()) return QnOk;
  int16_t rc = physical::MoveFirst();
  while (rc == QnOk && E().work.currentRecord != 0) {
    const int32_t address = E().work.currentRecord;
    rc = records::ReadRecordBytes(address, record.data());
    if (rc != QnOk) break;
    QnBuildKey(record.data(), key.data());
    E().index.keyRecord = address;
    rc = QnKeyInsert(key.data());
    if (rc == QnOk) rc = physical::MoveNext();
  }
  return rc;
}

int16_t CreateIndex(const std::string& name, const std::vector<QnSegmentDef>& segments,
                    int16_t count, int16_t unique) {
  int16_t busy = 0;
  if (const int16_t rc = QnReadHeaderWord(layout::hdr::kBusyFlag, busy); rc != QnOk) return rc;
  if (busy != 0) return QnErrBusy;
  if (const int16_t rc = DefineIndex(name, segments, count, unique); rc != QnOk) return rc;
  const QnDatabaseState keptDatabase = E().work;
  const int16_t rc = BuildIndex(name);
  E().work = keptDatabase;
  if (rc != QnOk) schema::RemoveIndex(name);
  return rc;
}

}  // namespace

void QnCreateIndexSegments(int16_t handle, const std::string& indexName,
                           const std::vector<QnSegmentDef>& segments, int16_t segmentCount,
                           int16_t unique, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const eng::IndexDescriptor keptIndex = E().index;
  err = QnLockHeader();
  if (err != QnOk) return;
  err = CreateIndex(QnTrimText(indexName), segments, segmentCount, unique);
  QnUnlockHeader();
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
  err = QnSelectHandle(handle, "", false, true);
  if (err != QnOk) return;
  std::vector<QnSegmentDef> segments;
  for (const std::string& name : names) {
    const int found = QnFindField(name);
    if (found < 0) {
      err = QnErrBadFieldDef;
      return;
    }
    const QnFieldEntry& field = E().fields[static_cast<size_t>(found)];
    segments.push_back({field.offset, field.length, field.type, 0, 0, 0});
  }
  QnCreateIndexSegments(handle, indexName, segments, static_cast<int16_t>(segments.size()), unique, err);
}
