/*
 * Keeps a page's free slots as a list threaded through the slots themselves, and turns that list
 * into a bitmap for scans. Slots are taken and given back at the head, so the slot freed last is
 * reused first. The page edits take their slot offsets as given, while SlotMap::Read checks each
 * link before it follows it.
 */
#include "format/data_page.h"

#include <cstring>

namespace quarn::detail {

namespace dp = layout::datapage;

bool SlotGeometry::OffsetValid(int32_t offset) const {
  // With 84-byte records a slot takes 100 bytes, so a 512-byte page has slots at 20, 120, 220 and
  // 320; 420 fits the spacing but is index 4 and is refused.
  return offset >= dp::kSlots && (offset - dp::kSlots) % SlotSize() == 0 &&
         Index(offset) < SlotsPerPage();
}

void DataPageView::FormatSlots() {
  std::memset(p_ + dp::kSlotNext, 0, static_cast<size_t>(g_.pageSize - dp::kSlotNext));
  const int32_t slots = g_.SlotsPerPage();
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t at = g_.Offset(i);
    const int32_t next = i + 1 < slots ? g_.Offset(i + 1) : layout::slot::kEndOfList;
    bytes::PutLong(p_, at + layout::slot::kFreeNext, next);
    bytes::PutLong(p_, at + layout::slot::kFreeMark, layout::slot::kEndOfList);
  }
  bytes::PutLong(p_, dp::kFirstFree, dp::kSlots);
}

int32_t DataPageView::PopFreeSlot() {
  // The page must not be full: a head of -1 is no slot to read a link from.
  const int32_t slot = firstFree();
  bytes::PutLong(p_, dp::kFirstFree, bytes::GetLong(p_, slot + layout::slot::kFreeNext));
  return slot;
}

void DataPageView::PushFreeSlot(int32_t slot) {
  const int32_t head = firstFree();
  std::memset(p_ + slot, 0, static_cast<size_t>(g_.SlotSize()));
  bytes::PutLong(p_, slot + layout::slot::kFreeNext, head);
  bytes::PutLong(p_, slot + layout::slot::kFreeMark, layout::slot::kEndOfList);
  bytes::PutLong(p_, dp::kFirstFree, slot);
}

void DataPageView::StoreRecord(int32_t slot, const uint8_t* record, int32_t crc) {
  std::memcpy(data(slot), record, static_cast<size_t>(g_.recordLength));
  // Clears the 12 bytes before the CRC, which also wipes the free-list link and mark.
  std::memset(p_ + slot, 0, layout::slot::kCrc);
  setCrc(slot, crc);
}

bool SlotMap::Read(const uint8_t* page) {
  const int32_t slots = g_.SlotsPerPage();
  freeSlots_ = 0;
  std::memset(bits_, 0, kBytes);
  int32_t offset = bytes::GetLong(page, dp::kFirstFree);
  while (offset != dp::kNoSlot) {
    if (!g_.OffsetValid(offset) || freeSlots_ >= slots) return false;
    const int32_t i = g_.Index(offset);
    if (Bit(i)) return false;
    bits_[i / 8] = static_cast<uint8_t>(bits_[i / 8] | (1u << (i % 8)));
    ++freeSlots_;
    offset = bytes::GetLong(page, offset + layout::slot::kFreeNext);
  }
  return true;
}

bool SlotMap::IsFree(int32_t slot) const { return g_.OffsetValid(slot) && Bit(g_.Index(slot)); }

int32_t SlotMap::FirstUsed(int32_t from, bool forward) const {
  const int32_t slots = g_.SlotsPerPage();
  if (freeSlots_ >= slots) return 0;
  for (int32_t i = from; i >= 0 && i < slots; i += forward ? 1 : -1)
    if (!Bit(i)) return g_.Offset(i);
  return 0;
}

}  // namespace quarn::detail
