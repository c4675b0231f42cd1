// Data pages (kind 3) and their record slots.
//
//   page offset 0   word  3
//               2   long  next page of the data-page chain, 0 at the tail
//               6   long  previous page of the data-page chain, 0 at the head
//              10   long  next page of the slot chain (pages with free slots)
//              14   long  offset of the first free slot, -1 when the page is full
//              20         slots of recordLength + 16 bytes; the rest is unused
//
// A slot in use holds its portion address (0), lock count (4), CRC-32 of the
// record (12) and the record (16). A free slot holds the offset of the next
// free slot of its page (-1 at the end) and -1 at 4.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/layout.h"

namespace quarn::detail {

// Where the slots of a data page lie for one page size and record length.
struct SlotGeometry {
  int32_t pageSize = 0;
  int32_t recordLength = 0;

  int32_t SlotSize() const { return recordLength + layout::slot::kOverhead; }
  int32_t SlotsPerPage() const { return (pageSize - layout::datapage::kSlots) / SlotSize(); }
  // Bytes at the end of a page that no slot uses.
  int32_t UnusedBytes() const { return (pageSize - layout::datapage::kSlots) % SlotSize(); }
  int32_t Offset(int32_t index) const { return layout::datapage::kSlots + index * SlotSize(); }
  int32_t Index(int32_t offset) const { return (offset - layout::datapage::kSlots) / SlotSize(); }
  // True when offset is the start of slot i for some i < SlotsPerPage().
  bool OffsetValid(int32_t offset) const;
};

// A data page in a buffer of one page.
class DataPageView {
 public:
  DataPageView(uint8_t* page, const SlotGeometry& geometry) : p_(page), g_(geometry) {}

  bool IsDataPage() const { return bytes::GetWord(p_, layout::page::kKind) == layout::kind::kData; }
  int32_t next() const { return bytes::GetLong(p_, layout::datapage::kNext); }
  int32_t prev() const { return bytes::GetLong(p_, layout::datapage::kPrev); }
  int32_t slotNext() const { return bytes::GetLong(p_, layout::datapage::kSlotNext); }
  void setSlotNext(int32_t page) { bytes::PutLong(p_, layout::datapage::kSlotNext, page); }
  int32_t firstFree() const { return bytes::GetLong(p_, layout::datapage::kFirstFree); }
  bool full() const { return firstFree() == layout::datapage::kNoSlot; }

  // Fields of the slot at offset.
  int32_t portion(int32_t slot) const { return bytes::GetLong(p_, slot + layout::slot::kVarAddress); }
  int16_t lockCount(int32_t slot) const { return bytes::GetWord(p_, slot + layout::slot::kLockCount); }
  void setLockCount(int32_t slot, int16_t count) { bytes::PutWord(p_, slot + layout::slot::kLockCount, count); }
  int32_t crc(int32_t slot) const { return bytes::GetLong(p_, slot + layout::slot::kCrc); }
  void setCrc(int32_t slot, int32_t crc) { bytes::PutLong(p_, slot + layout::slot::kCrc, crc); }
  void setLockCount(int32_t slot, int32_t count) {
    bytes::PutWord(p_, slot + layout::slot::kLockCount, count);
  }
  uint8_t* data(int32_t slot) const { return p_ + slot + layout::slot::kData; }

  // Clears everything after the page's chain links and lays out its slots,
  // every one free and listed in offset order.
  void FormatSlots();
  // Unhooks the first free slot from the free-slot list; its offset.
  int32_t PopFreeSlot();
  // Clears the slot and puts it at the head of the free-slot list.
  void PushFreeSlot(int32_t slot);
  // Stores a record (recordLength bytes) in a slot with its CRC-32 and no
  // portion or lock.
  void StoreRecord(int32_t slot, const uint8_t* record, int32_t crc);

 private:
  uint8_t* p_;
  SlotGeometry g_;
};

// Which slots of a data page are free, one bit a slot, in storage of 512
// bytes that the caller provides (the engine's record work block): no page
// has more than 4096 slots.
class SlotMap {
 public:
  static constexpr int32_t kBytes = layout::kSectorSize;

  SlotMap(uint8_t* bits, const SlotGeometry& geometry) : bits_(bits), g_(geometry) {}

  // Maps the free-slot list of the page. False when the walk meets an
  // offset that is no slot, a slot twice, or more links than slots: the map
  // then holds the slots found before it.
  bool Read(const uint8_t* page);

  int16_t freeSlots() const { return freeSlots_; }
  bool IsFree(int32_t slot) const;
  // The offset of the first slot in use from slot index `from` on, upward
  // (forward) or downward; 0 when there is none.
  int32_t FirstUsed(int32_t from, bool forward) const;

 private:
  bool Bit(int32_t index) const { return (bits_[index / 8] & (1u << (index % 8))) != 0; }

  uint8_t* bits_;
  SlotGeometry g_;
  int16_t freeSlots_ = 0;
};

}  // namespace quarn::detail
