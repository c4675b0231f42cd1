// Record slots of data pages (kind 3).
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

// Slot geometry of the current database.
int32_t QnSlotSize();
int32_t QnSlotsPerPage();
// True when offset is the start of slot i for some i < QnSlotsPerPage().
bool QnSlotOffsetValid(int32_t offset);

// For the data page in the page buffer: the number of slots, of free slots
// and of unused bytes at the page's end, and the slot bitmap (the first 512
// bytes of the record work block) with a bit set for every free slot.
// Returns -1 when the page's free-slot list is sound, 0 when the walk met an
// offset that is no slot, a slot twice, or more links than slots (the map
// then holds the slots found before it); the caller reports that as -19.
int16_t QnFreeSlotMap(int16_t& slots, int16_t& freeSlots, int16_t& unusedBytes);

// -1 when the slot at that offset is free in the slot bitmap, else 0.
int16_t QnSlotIsFree(int32_t slotOffset);

// Takes a slot for a new record and stores it there with its CRC-32; the
// caller holds the header-page lock. address receives the record address.
int16_t QnTakeSlot(const uint8_t* record, int32_t& address);

// Frees the slot of a record (cleared and pushed on its page's free-slot
// list); the caller holds the header-page lock and the data page's lock.
int16_t QnReleaseSlot(int32_t address);
