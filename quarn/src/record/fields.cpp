#include "record/fields.h"


#include "format/bytes.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/pages.h"

namespace {

std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// Text compared the way names are: trailing blanks and NULs cut, a-z folded.
std::string NameKey(const std::string& name) { return FoldCase(QnTrimText(name)); }

int32_t EntriesInHeader(int32_t pageSize) {
  return (pageSize - layout::hdr::kFieldDefs) / layout::fielddef::kSize;
}

// Appends the stored definition at offset of the page in the buffer.
void TakeDefinition(const uint8_t* page, int32_t offset, int64_t position, int64_t& recordOffset) {
  QnFieldEntry entry;
  const char* name = reinterpret_cast<const char*>(page + offset + layout::fielddef::kName);
  entry.name = QnTrimText(std::string(name, layout::fielddef::kNameLen));
  entry.length = bytes::GetLong(page, offset + layout::fielddef::kLength);
  entry.type = bytes::GetWord(page, offset + layout::fielddef::kType);
  entry.autoValue = bytes::GetLong(page, offset + layout::fielddef::kAutoValue);
  // A damaged length may push the running offset past any record; the
  // caller refuses such a table, so the offset only has to stay in range.
  entry.offset = static_cast<int32_t>(recordOffset < INT32_MAX ? recordOffset : INT32_MAX);
  entry.definitionPosition = position + offset;
  recordOffset += entry.length;
  eng::Engine().fields.push_back(std::move(entry));
}

int16_t LoadFromHeader(int16_t count, int64_t& recordOffset) {
  const QnDatabaseState& w = eng::Engine().work;
  if (count > EntriesInHeader(w.pageSize)) return QnErrBadPageKind;
  if (const int16_t rc = QnPageIo(0, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  int16_t rc = QnOk;
  const uint8_t* page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  for (int16_t j = 0; j < count; ++j)
    TakeDefinition(page, layout::hdr::kFieldDefs + layout::fielddef::kSize * j, 0, recordOffset);
  return QnOk;
}

int16_t LoadFromDefPages(int16_t count, int64_t& recordOffset) {
  const QnDatabaseState& w = eng::Engine().work;
  int32_t page = 0;
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kFirstDefPage, page); rc != QnOk) return rc;
  const int32_t limit = QnChainStepLimit();
  for (int32_t steps = 0; page != 0 && static_cast<int16_t>(eng::Engine().fields.size()) < count;
       ++steps) {
    if (steps > limit || !QnPageInFile(page)) return QnErrNotInChain;
    if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kTimedUnlock); rc != QnOk) return rc;
    int16_t rc = QnOk;
    const uint8_t* buffer = QnPageBuffer(rc);
    if (buffer == nullptr) return rc;
    if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kRecordDef)
      return QnErrBadPageKind;
    const int32_t freeBytes = bytes::GetLong(buffer, layout::recdef::kFreeBytes);
    if (freeBytes < 0 || freeBytes > w.pageSize - layout::recdef::kEntries) return QnErrBadPageKind;
    const int32_t used = w.pageSize - freeBytes - layout::recdef::kEntries;
    for (int32_t j = 0; j < used / layout::fielddef::kSize &&
                        static_cast<int16_t>(eng::Engine().fields.size()) < count;
         ++j)
      TakeDefinition(buffer, layout::recdef::kEntries + layout::fielddef::kSize * j,
                     QnPagePosition(page), recordOffset);
    page = bytes::GetLong(buffer, layout::page::kLink);
  }
  return QnOk;
}

int16_t LoadLocked() {
  int32_t recordLength = 0, defPages = 0;
  int16_t count = 0;
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kRecordLength, recordLength); rc != QnOk)
    return rc;
  if (const int16_t rc = QnReadHeaderWord(layout::hdr::kFieldCount, count); rc != QnOk) return rc;
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kDefPageCount, defPages); rc != QnOk)
    return rc;
  if (recordLength <= 0 || count <= 0) return QnOk;
  int64_t recordOffset = 0;
  const int16_t rc = defPages == 0 ? LoadFromHeader(count, recordOffset)
                                   : LoadFromDefPages(count, recordOffset);
  if (rc != QnOk) return rc;
  // The offsets are sums of stored lengths: a length that is negative or
  // runs past the record would place a field outside the record buffer.
  for (const QnFieldEntry& f : eng::Engine().fields)
    if (f.length < 0 || f.offset < 0 || f.offset + static_cast<int64_t>(f.length) > recordLength)
      return QnErrBadPageKind;
  return QnOk;
}

}  // namespace

int32_t QnFieldSize(int16_t type, int32_t length) {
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

int16_t QnCountFieldDefs(const std::vector<QnFieldDef>& fields) {
  int16_t count = 0;
  for (const QnFieldDef& f : fields) {
    if (f.name.empty() || static_cast<unsigned char>(f.name[0]) <= ' ') break;
    if (count == INT16_MAX) break;
    ++count;
  }
  return count;
}

int16_t QnLayoutFields(std::vector<QnFieldDef>& fields, int16_t& count, int32_t& recordLength,
                       int16_t& varFlag) {
  count = QnCountFieldDefs(fields);
  recordLength = 0;
  varFlag = 0;
  if (count == 0) return QnErrBadFieldDef;
  int64_t offset = 0;
  for (int16_t i = 0; i < count; ++i) {
    QnFieldDef& f = fields[static_cast<size_t>(i)];
    const int32_t size = QnFieldSize(f.type, f.length);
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

int16_t QnLoadFieldDefs() {
  eng::Engine().fields.clear();
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  const int16_t rc = LoadLocked();
  QnUnlockHeader();
  if (rc != QnOk) eng::Engine().fields.clear();
  return rc;
}

int QnFindField(const std::string& name) {
  const std::string wanted = NameKey(name);
  if (wanted.size() > layout::fielddef::kNameLen) return -1;
  const auto& fields = eng::Engine().fields;
  for (size_t i = 0; i < fields.size(); ++i)
    if (NameKey(fields[i].name) == wanted) return static_cast<int>(i);
  return -1;
}

int16_t QnCompareText(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    auto fold = [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
    };
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
