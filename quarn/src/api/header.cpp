// QnGetHeader: a database file's header page as 25 numbers and 2 texts.
#include <string>
#include <vector>

#include "api/header.h"

#include "format/bytes.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/pages.h"

namespace {

// The header fields in offset order, as the header array holds them
// (words widened with their sign).
struct HeaderField {
  int32_t offset;
  bool word;
};

constexpr HeaderField kHeaderFields[layout::hdr::kArrayElements] = {
    {layout::hdr::kKind, true},          {layout::hdr::kLink, false},
    {layout::hdr::kPageSize, false},     {layout::hdr::kBusyFlag, true},
    {layout::hdr::kOpenCount, true},     {layout::hdr::kReserved80, true},
    {layout::hdr::kReserved82, true},    {layout::hdr::kRecordLength, false},
    {layout::hdr::kFieldCount, true},    {layout::hdr::kVarFlag, true},
    {layout::hdr::kFirstDefPage, false}, {layout::hdr::kDefPageCount, false},
    {layout::hdr::kIndexDefPage, false}, {layout::hdr::kIndexCount, true},
    {layout::hdr::kFirstFreePage, false}, {layout::hdr::kFreePageCount, false},
    {layout::hdr::kFirstDataPage, false}, {layout::hdr::kLastDataPage, false},
    {layout::hdr::kDataPageCount, false}, {layout::hdr::kFirstSlotPage, false},
    {layout::hdr::kSlotPageCount, false}, {layout::hdr::kFirstHeapPage, false},
    {layout::hdr::kHeapPageCount, false}, {layout::hdr::kActiveRecords, false},
    {layout::hdr::kHeapDirEntries, false},
};

}  // namespace

void QnFillHeaderArray(const uint8_t* page, std::vector<int32_t>& header,
                       std::vector<std::string>& texts) {
  for (size_t k = 0; k < layout::hdr::kArrayElements; ++k) {
    const HeaderField& f = kHeaderFields[k];
    header[k] = f.word ? bytes::GetWord(page, f.offset) : bytes::GetLong(page, f.offset);
  }
  if (texts.size() < 2) texts.resize(2);
  const char* raw = reinterpret_cast<const char*>(page);
  texts[0] = std::string(raw + layout::hdr::kReserved14, layout::hdr::kReserved14Len);
  texts[1] = std::string(raw + layout::hdr::kDatabaseId, layout::hdr::kDatabaseIdLen);
}

int16_t QnGetHeader(const std::string& fileName, std::vector<int32_t>& header,
                    std::vector<std::string>& texts) {
  if (header.size() < static_cast<size_t>(layout::hdr::kArrayElements)) return QnErrTableFull;
  // Tested first: opening a missing file would create it.
  if (QnFileExists(fileName) == 0) return QnErrCannotOpen;
  int16_t handle = 0, err = QnOk;
  QnOpen(fileName, handle, err);
  if (err != QnOk) return err;
  err = QnSelectHandle(handle, "", false, false);
  if (err == QnOk) err = QnPageIo(0, QnPageRead, pagelock::kNone);
  if (err == QnOk) {
    const uint8_t* page = QnPageBuffer(err);
    if (page != nullptr) QnFillHeaderArray(page, header, texts);
  }
  QnClose(handle);
  return err;
}
