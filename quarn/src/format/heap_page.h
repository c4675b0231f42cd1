// Heap pages: byte strings of varying length kept as chains of pieces, one
// piece per directory entry. Kind 5 pages hold the variable-length portions
// of records (on the heap-page chain), kind 8 pages the duplicate lists of
// an index (on the index's page chain).
//
//   page offset 0   word  kind (5 or 8)
//               2   long  next page of the page's chain
//               6   long  kind 8: previous page of the index's chain; kind 5: 0
//              10   long  free bytes of the data area
//              14         directory: D = heapDirEntries entries of 32 bytes
//     14 + 32 x D         data area: the pieces' bytes packed from its start
//
//   entry offset 0  long  back link: the owner for the first piece, else
//                         the piece before (0 marks a free entry)
//                6  long  next piece, 0 for the last
//               10  long  offset of the piece's bytes in the page
//               14  long  length of the piece
//               18  long  CRC-32 of the piece's bytes
//               22  long  total length (portions: the whole portion's)
//               26  word  sequence number: 0 for the first piece, then 1, 2 ...
//
// A piece address is a record address: heap page number high, entry offset
// low.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/layout.h"

namespace quarn::detail {

// The directory and data area of a database's heap pages.
struct HeapGeometry {
  int32_t pageSize = 0;
  int32_t dirEntries = 0;  // D, the header's heapDirEntries

  int32_t DataStart() const { return layout::heap::kDirectory + layout::heap::kEntrySize * dirEntries; }
  // The free bytes of a new page: the largest piece a page holds.
  int32_t LargestPiece() const { return pageSize - DataStart(); }
  // The directory must leave a data area: a damaged heapDirEntries is never
  // trusted further.
  bool Valid() const { return dirEntries >= 1 && DataStart() < pageSize; }
  int32_t EntryOffset(int32_t index) const {
    return layout::heap::kDirectory + layout::heap::kEntrySize * index;
  }
  // True when offset is the offset of one of the D directory entries.
  bool EntryOffsetValid(int32_t offset) const;
};

// One directory entry, decoded.
struct HeapEntry {
  int32_t backLink = 0;
  int32_t next = 0;
  int32_t dataOffset = 0;
  int32_t length = 0;
  int32_t crc = 0;
  int32_t total = 0;
  int16_t sequence = 0;

  static HeapEntry Decode(const uint8_t* entry);
  // Writes every field and clears the entry's unused bytes.
  void Encode(uint8_t* entry) const;
  bool InUse() const { return backLink != 0; }
};

// A heap page in a buffer of one page.
class HeapPageView {
 public:
  HeapPageView(uint8_t* page, const HeapGeometry& geometry) : p_(page), g_(geometry) {}

  int16_t kind() const { return bytes::GetWord(p_, layout::page::kKind); }
  bool IsHeapPage() const { return kind() == layout::kind::kHeap || kind() == layout::kind::kIndexHeap; }
  int32_t next() const { return bytes::GetLong(p_, layout::heap::kNext); }
  int32_t freeBytes() const { return bytes::GetLong(p_, layout::heap::kFreeBytes); }
  void setFreeBytes(int32_t n) { bytes::PutLong(p_, layout::heap::kFreeBytes, n); }
  // The free bytes lie at the end of the data area: its used part ends here.
  int32_t UsedEnd() const { return g_.pageSize - freeBytes(); }
  // A free-byte count that leaves the used part inside the data area.
  bool FreeBytesSound() const { return freeBytes() >= 0 && freeBytes() <= g_.pageSize - g_.DataStart(); }

  uint8_t* EntryBytes(int32_t offset) const { return p_ + offset; }
  HeapEntry Entry(int32_t offset) const { return HeapEntry::Decode(p_ + offset); }
  // The offset of the first free directory entry, 0 when all are in use.
  int32_t FirstFreeEntry() const;
  // Adds delta to the data offset of every entry in use whose data starts
  // behind position: the data behind a piece moved when it grew or shrank.
  void ShiftDataBehind(int32_t position, int32_t delta);

 private:
  uint8_t* p_;
  HeapGeometry g_;
};

}  // namespace quarn::detail
