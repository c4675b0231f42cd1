#include "record/fields.h"

#include <cstring>
#include <utility>

#include "format/bytes.h"
#include "format/field_entry.h"
#include "format/layout.h"
#include "format/names.h"
#include "pager/chains.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace lf = layout::fielddef;

namespace {

int32_t EntriesInHeader(int32_t pageSize) { return (pageSize - layout::hdr::kFieldDefs) / lf::kSize; }

// Gathers the stored definitions into stored (the caller holds the
// header-page lock): the header's entries in one read, or the entries of
// each record-definition page of the chain, each page read under its lock.
Code GatherFromHeader(const Db& db, StoredFieldDefs& stored) {
  if (stored.count > EntriesInHeader(db.pageSize)) return QnErrBadPageKind;
  stored.entries.resize(static_cast<size_t>(stored.count) * lf::kSize);
  if (const Code rc = ReadBytes(db, kHeaderPage, layout::hdr::kFieldDefs, stored.entries.data(),
                                static_cast<int32_t>(stored.entries.size()));
      !rc.ok())
    return rc;
  for (int16_t j = 0; j < stored.count; ++j)
    stored.positions.push_back(layout::hdr::kFieldDefs + lf::kSize * j);
  return QnOk;
}

Code GatherFromDefPages(const Db& db, int32_t firstPage, StoredFieldDefs& stored) {
  int32_t page = firstPage;
  const int32_t limit = ChainStepLimit(db);
  const auto gathered = [&] { return static_cast<int16_t>(stored.positions.size()); };
  for (int32_t steps = 0; page != 0 && gathered() < stored.count; ++steps) {
    if (steps > limit || !PageInFile(db, page)) return QnErrNotInChain;
    if (const Code rc = PageIo(db, page, Transfer::kRead, PageLockMode::kTimedUnlock); !rc.ok()) return rc;
    Code rc = QnOk;
    const uint8_t* buffer = PageBytes(db, rc);
    if (buffer == nullptr) return rc;
    if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kRecordDef)
      return QnErrBadPageKind;
    const int32_t freeBytes = bytes::GetLong(buffer, layout::recdef::kFreeBytes);
    if (freeBytes < 0 || freeBytes > db.pageSize - layout::recdef::kEntries) return QnErrBadPageKind;
    const int32_t used = db.pageSize - freeBytes - layout::recdef::kEntries;
    for (int32_t j = 0; j < used / lf::kSize && gathered() < stored.count; ++j) {
      const int32_t offset = layout::recdef::kEntries + lf::kSize * j;
      stored.entries.insert(stored.entries.end(), buffer + offset, buffer + offset + lf::kSize);
      stored.positions.push_back(PagePosition(db, page) + offset);
    }
    page = bytes::GetLong(buffer, layout::page::kLink);
  }
  return QnOk;
}

// Keeps the capacity of stored's lists: a load that comes again and again
// then allocates nothing.
Code GatherLocked(const Db& db, StoredFieldDefs& stored) {
  stored.recordLength = 0;
  stored.count = 0;
  stored.entries.clear();
  stored.positions.clear();
  stored.counters.clear();
  // The header values of the definitions lie side by side: one read.
  namespace hdr = layout::hdr;
  static_assert(hdr::kFieldCount == hdr::kRecordLength + 4 && hdr::kFirstDefPage == hdr::kRecordLength + 8 &&
                hdr::kDefPageCount == hdr::kRecordLength + 12);
  uint8_t values[16] = {};
  if (const Code rc = ReadBytes(db, kHeaderPage, hdr::kRecordLength, values, 16); !rc.ok()) return rc;
  stored.recordLength = bytes::GetLong(values, 0);
  stored.count = bytes::GetWord(values, hdr::kFieldCount - hdr::kRecordLength);
  const int32_t firstDefPage = bytes::GetLong(values, hdr::kFirstDefPage - hdr::kRecordLength);
  const int32_t defPages = bytes::GetLong(values, hdr::kDefPageCount - hdr::kRecordLength);
  if (stored.recordLength <= 0 || stored.count <= 0) return QnOk;
  const Code rc =
      defPages == 0 ? GatherFromHeader(db, stored) : GatherFromDefPages(db, firstDefPage, stored);
  if (!rc.ok()) return rc;
  // The counters go apart: they change with every numbered insert, the
  // rest of a definition never after creation.
  for (size_t j = 0; j < stored.positions.size(); ++j) {
    uint8_t* entry = stored.entries.data() + j * lf::kSize;
    stored.counters.push_back(bytes::GetLong(entry, lf::kAutoValue));
    bytes::PutLong(entry, lf::kAutoValue, 0);
  }
  return QnOk;
}

// The table of the gathered definitions, counters aside. -11 for a length
// that is negative or runs past the record: the offsets are sums of the
// stored lengths, and such a field would lie outside the record buffer.
Code Decode(const StoredFieldDefs& stored, FieldTable& fields) {
  fields.clear();
  int64_t recordOffset = 0;
  for (size_t j = 0; j < stored.positions.size(); ++j) {
    const FieldEntry decoded = FieldEntry::Decode(stored.entries.data() + j * lf::kSize);
    QnFieldEntry entry;
    entry.name = decoded.name;
    entry.length = decoded.length;
    entry.type = decoded.type;
    // A damaged length may push the running offset past any record; such
    // a table is refused below, so the offset only has to stay in range.
    entry.offset = static_cast<int32_t>(recordOffset < INT32_MAX ? recordOffset : INT32_MAX);
    entry.definitionPosition = stored.positions[j];
    recordOffset += entry.length;
    fields.push_back(std::move(entry));
  }
  // An auto-increment number is read and written as 4 bytes whatever the
  // stored length says: another length is a damaged definition.
  for (const QnFieldEntry& f : fields)
    if (f.length < 0 || f.offset < 0 || f.offset + static_cast<int64_t>(f.length) > stored.recordLength ||
        (f.type == QnAuto && f.length != FieldSize(QnAuto, f.length))) {
      fields.clear();
      return QnErrBadPageKind;
    }
  return QnOk;
}

void PutCounters(const StoredFieldDefs& stored, FieldTable& fields) {
  for (size_t j = 0; j < fields.size() && j < stored.counters.size(); ++j)
    fields[j].autoValue = stored.counters[j];
}

// A new definition as creation stores it. The counter holds the last
// number handed out: the first record gets 1.
void PutDefinition(uint8_t* page, int32_t offset, const QnFieldDef& f) {
  FieldEntry{f.name, f.length, f.type, 0}.Encode(page + offset);
}

Code WriteIntoHeader(const Db& db, const std::vector<QnFieldDef>& fields, int16_t count) {
  if (const Code rc = PageIo(db, kHeaderPage, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* page = PageBytes(db, rc);
  if (page == nullptr) return rc;
  for (int16_t j = 0; j < count; ++j)
    PutDefinition(page, layout::hdr::kFieldDefs + lf::kSize * j, fields[static_cast<size_t>(j)]);
  return PageIo(db, kHeaderPage, Transfer::kWrite);
}

// Record-definition pages in definition order: the first becomes the head
// of the chain, each further one is linked after the one before.
Code WriteIntoDefPages(const Db& db, const std::vector<QnFieldDef>& fields, int16_t count) {
  const int32_t perPage = (db.pageSize - layout::recdef::kEntries) / lf::kSize;
  int32_t previous = 0;
  for (int16_t first = 0; first < count; first = static_cast<int16_t>(first + perPage)) {
    int32_t page = 0;
    if (!AllocPage(db, page).ok()) return QnErrNoDefPage;
    const int16_t inPage = static_cast<int16_t>(count - first < perPage ? count - first : perPage);
    Code rc = QnOk;
    uint8_t* buffer = PageBytes(db, rc);
    if (buffer == nullptr) return rc;
    std::memset(buffer, 0, static_cast<size_t>(db.pageSize));
    bytes::PutWord(buffer, layout::page::kKind, layout::kind::kRecordDef);
    bytes::PutLong(buffer, layout::page::kLink, previous == 0 ? page : 0);
    bytes::PutLong(buffer, layout::recdef::kFreeBytes,
                   db.pageSize - layout::recdef::kEntries - lf::kSize * inPage);
    for (int16_t j = 0; j < inPage; ++j)
      PutDefinition(buffer, layout::recdef::kEntries + lf::kSize * j,
                    fields[static_cast<size_t>(first + j)]);
    if (rc = PageIo(db, page, Transfer::kWrite); !rc.ok()) return rc;
    if (previous == 0) {
      rc = PageList(db, page, layout::kind::kRecordDef, true, PageLockMode::kNone);
    } else {
      rc = WriteLong(db, previous, layout::page::kLink, page);
      if (rc.ok()) rc = AddHeaderLong(db, layout::hdr::kDefPageCount, 1);
    }
    if (!rc.ok()) return rc;
    previous = page;
  }
  return QnOk;
}

}  // namespace

int32_t FieldSize(int16_t type, int32_t length) {
  switch (type) {
    case QnVariable:
      return 0;
    case QnInteger:
      return 2;
    case QnAuto:
    case QnLong:
    case QnSingle:
    case QnMBFs:
      return 4;
    case QnDouble:
    case QnPBBCDFixed:
    case QnMBFd:
    case QnCurrency:
      return 8;
    case IEEEx:
    case QnPBBCDFloat:
      return 10;
    default:
      return length >= 1 ? length : -1;
  }
}

int16_t CountFieldDefs(const std::vector<QnFieldDef>& fields) {
  int16_t count = 0;
  for (const QnFieldDef& f : fields) {
    if (f.name.empty() || static_cast<unsigned char>(f.name[0]) <= ' ') break;
    if (count == INT16_MAX) break;
    ++count;
  }
  return count;
}

Code LayoutFields(std::vector<QnFieldDef>& fields, int16_t& count, int32_t& recordLength,
                  int16_t& varFlag) {
  count = CountFieldDefs(fields);
  recordLength = 0;
  varFlag = 0;
  if (count == 0) return QnErrBadFieldDef;
  int64_t offset = 0;
  for (int16_t i = 0; i < count; ++i) {
    QnFieldDef& f = fields[static_cast<size_t>(i)];
    const int32_t size = FieldSize(f.type, f.length);
    if (size < 0) return QnErrFieldLength;
    if (f.type == QnVariable && i != count - 1) return QnErrBadFieldDef;
    f.length = size;
    f.offset = static_cast<int32_t>(offset);
    offset += size;
    // Beyond this no page size fits; stopping here keeps the sum in range.
    if (offset > layout::kPageBoundLimit) return QnErrNoPageSize;
  }
  recordLength = static_cast<int32_t>(offset);
  varFlag = fields[static_cast<size_t>(count) - 1].type == QnVariable ? -1 : 0;
  return QnOk;
}

bool StoredFieldDefs::SameDefinitions(const StoredFieldDefs& other) const {
  return recordLength == other.recordLength && count == other.count && entries == other.entries &&
         positions == other.positions;
}

Code LoadFieldDefs(const Db& db, FieldTable& fields) { return FieldDefsCache().Load(db, fields); }

Code FieldDefsCache::Load(const Db& db, FieldTable& fields) {
  fields.clear();
  HeaderLock header(db);
  if (!header.held()) return header.code();
  Code rc = GatherLocked(db, gathered_);
  if (rc.ok() && !(decoded_ && gathered_.SameDefinitions(stored_))) {
    decoded_ = false;
    rc = Decode(gathered_, table_);
    decoded_ = rc.ok();
  }
  if (rc.ok()) {
    std::swap(stored_, gathered_);
    fields = table_;
    PutCounters(stored_, fields);
  }
  return header.Finish(rc);
}

Code WriteFieldDefs(const Db& db, const std::vector<QnFieldDef>& fields, int16_t count,
                    int32_t recordLength, int16_t varFlag) {
  const Code rc = count <= EntriesInHeader(db.pageSize) ? WriteIntoHeader(db, fields, count)
                                                        : WriteIntoDefPages(db, fields, count);
  if (!rc.ok()) return rc;
  if (const Code r = WriteHeaderLong(db, layout::hdr::kRecordLength, recordLength); !r.ok()) return r;
  if (const Code r = WriteHeaderWord(db, layout::hdr::kFieldCount, count); !r.ok()) return r;
  return WriteHeaderWord(db, layout::hdr::kVarFlag, varFlag);
}

int FindField(const FieldTable& fields, const std::string& name) {
  const std::string wanted = NameKey(name);
  if (wanted.size() > static_cast<size_t>(lf::kNameLen)) return -1;
  for (size_t i = 0; i < fields.size(); ++i)
    if (NameKey(fields[i].name) == wanted) return static_cast<int>(i);
  return -1;
}

}  // namespace quarn::detail
