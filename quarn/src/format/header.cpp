/*
 * Builds the first header of a new file, decides whether a stored header can be worked with, and
 * copies header fields out as an array. CheckHeader starts with Recognise and then settles the
 * page size, because the later limits are computed from it. The functions work on header bytes the
 * caller already holds and do no file access.
 */
#include "format/header.h"

#include <algorithm>
#include <cstring>

namespace quarn::detail {

namespace {

// Page 0 is the header itself, so a link of 0 is never a valid target here.
bool PageNumberValid(int32_t page) { return page >= 1 && page <= layout::kMaxPageNumber; }

// The header fields in offset order, as the header array holds them
// (words widened with their sign).
struct HeaderField {
  int32_t offset;
  bool word;
};

// The position in this table is the element number callers see, so reordering changes the array's
// meaning. An entry too few would still compile and leave a last element that reads offset 0.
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

std::string HeaderView::databaseId() const {
  return std::string(reinterpret_cast<const char*>(p_ + layout::hdr::kDatabaseId),
                     layout::hdr::kDatabaseIdLen);
}

bool PageSizeValid(int32_t pageSize) {
  return pageSize >= layout::kMinPageSize && pageSize <= layout::kMaxPageSize &&
         pageSize % layout::kSectorSize == 0;
}

InitialHeader MakeInitialHeader(const std::string& databaseId) {
  InitialHeader header{};
  bytes::PutLong(header.data(), layout::hdr::kPageSize, layout::hdr::kInitialSize);
  // A longer ID is cut; a shorter one keeps NULs behind it, which IdAccepted trims off again.
  const size_t idLength = std::min<size_t>(databaseId.size(), layout::hdr::kDatabaseIdLen);
  std::memcpy(header.data() + layout::hdr::kDatabaseId, databaseId.data(), idLength);
  return header;
}

Code Recognise(const uint8_t* header) {
  if (bytes::GetWord(header, layout::hdr::kKind) != 0) return QnErrBadPageKind;
  if (bytes::GetLong(header, layout::hdr::kLink) != 0) return QnErrBadPageKind;
  return QnOk;
}

Code CheckHeader(const uint8_t* header) {
  if (const Code rc = Recognise(header); !rc.ok()) return rc;
  const HeaderView h(header);
  const int32_t pageSize = h.pageSize();
  if (!PageSizeValid(pageSize)) return QnErrBadPageKind;
  // The sum is taken in 64 bits so that a damaged length near the 32-bit limit cannot overflow. In
  // a 512-byte page the longest record is 512 - 20 - 16 = 476 bytes.
  if (h.recordLength() < 0 ||
      int64_t{h.recordLength()} + layout::slot::kOverhead > pageSize - layout::datapage::kSlots)
    return QnErrBadPageKind;
  const int16_t fieldCount = h.fieldCount();
  const int32_t defPages = h.defPageCount();
  if (fieldCount < 0 || defPages < 0 || defPages > layout::kMaxPageNumber) return QnErrBadPageKind;
  // Without definition pages the fields must fit behind offset 192 of this page: 320 / 48 gives 6
  // fields at page size 512.
  if (defPages == 0 && fieldCount > (pageSize - layout::hdr::kFieldDefs) / layout::fielddef::kSize)
    return QnErrBadPageKind;
  if (defPages > 0 && !PageNumberValid(h.firstDefPage())) return QnErrBadPageKind;
  const int16_t indexCount = h.indexCount();
  if (indexCount < 0) return QnErrBadPageKind;
  // Counts only the fixed part of each entry, so this is a lower bound; WalkIndexEntries checks
  // the real sizes with their segments.
  if (indexCount > 0 &&
      (!PageNumberValid(h.indexDefPage()) ||
       layout::idxpage::kEntries + layout::idxdef::kFixedSize * indexCount > pageSize))
    return QnErrBadPageKind;
  const int32_t heapDir = h.heapDirEntries();
  // A 512-byte page allows (512 - 14) / 32 = 15 entries. Zero passes here, although
  // HeapGeometry::Valid asks for at least one.
  if (heapDir < 0 || heapDir > (pageSize - layout::heap::kDirectory) / layout::heap::kEntrySize)
    return QnErrBadPageKind;
  return QnOk;
}

bool IdAccepted(const uint8_t* header, const std::string& programId) {
  if (programId == " ") return true;
  // Only the stored text is trimmed, so a programId ending in a blank does not match.
  return QnTrimText(HeaderView(header).databaseId()) == programId;
}

void FillHeaderArray(const uint8_t* page, std::vector<int32_t>& header,
                     std::vector<std::string>& texts) {
  for (size_t k = 0; k < layout::hdr::kArrayElements; ++k) {
    const HeaderField& f = kHeaderFields[k];
    header[k] = f.word ? bytes::GetWord(page, f.offset) : bytes::GetLong(page, f.offset);
  }
  if (texts.size() < 2) texts.resize(2);
  const char* raw = reinterpret_cast<const char*>(page);
  texts[0] = std::string(raw + layout::hdr::kReserved14, layout::hdr::kReserved14Len);
  texts[1] = HeaderView(page).databaseId();
}

}  // namespace quarn::detail
