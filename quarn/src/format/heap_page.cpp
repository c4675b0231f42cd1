/*
 * Handles the directory of a heap page: checks entry offsets, converts entries between bytes and
 * fields, finds a free entry and corrects data offsets. A back link of 0 marks an entry free, and
 * both directory scans rely on that.
 */
#include "format/heap_page.h"

#include <cstring>

namespace quarn::detail {

namespace he = layout::heapentry;

bool HeapGeometry::EntryOffsetValid(int32_t offset) const {
  const int32_t index = (offset - layout::heap::kDirectory) / layout::heap::kEntrySize;
  // With two directory entries only 14 and 46 pass; 78 is aligned but has index 2.
  return Valid() && offset >= layout::heap::kDirectory &&
         (offset - layout::heap::kDirectory) % layout::heap::kEntrySize == 0 && index < dirEntries;
}

HeapEntry HeapEntry::Decode(const uint8_t* e) {
  HeapEntry entry;
  entry.backLink = bytes::GetLong(e, he::kBackLink);
  entry.next = bytes::GetLong(e, he::kNextPiece);
  entry.dataOffset = bytes::GetLong(e, he::kDataOffset);
  entry.length = bytes::GetLong(e, he::kLength);
  entry.crc = bytes::GetLong(e, he::kCrc);
  entry.total = bytes::GetLong(e, he::kTotalLength);
  entry.sequence = bytes::GetWord(e, he::kSequence);
  return entry;
}

void HeapEntry::Encode(uint8_t* e) const {
  std::memset(e, 0, layout::heap::kEntrySize);
  bytes::PutLong(e, he::kBackLink, backLink);
  bytes::PutLong(e, he::kNextPiece, next);
  bytes::PutLong(e, he::kDataOffset, dataOffset);
  bytes::PutLong(e, he::kLength, length);
  bytes::PutLong(e, he::kCrc, crc);
  bytes::PutLong(e, he::kTotalLength, total);
  bytes::PutWord(e, he::kSequence, sequence);
}

int32_t HeapPageView::FirstFreeEntry() const {
  for (int32_t i = 0; i < g_.dirEntries; ++i)
    if (bytes::GetLong(p_, g_.EntryOffset(i) + he::kBackLink) == 0) return g_.EntryOffset(i);
  // 0 cannot be mistaken for an entry, since the directory starts at 14.
  return 0;
}

void HeapPageView::ShiftDataBehind(int32_t position, int32_t delta) {
  for (int32_t i = 0; i < g_.dirEntries; ++i) {
    uint8_t* e = p_ + g_.EntryOffset(i);
    const int32_t offset = bytes::GetLong(e, he::kDataOffset);
    // The comparison is strict, so the piece at position stays: for pieces at 100, 150 and 200,
    // position 100 and delta 20 give 100, 170 and 220. The data bytes themselves are not moved
    // here.
    if (bytes::GetLong(e, he::kBackLink) != 0 && offset > position)
      bytes::PutLong(e, he::kDataOffset, bytes::MovedLong(offset, delta));
  }
}

}  // namespace quarn::detail
