// The verifier's checks of everything but the indexes: the header and its
// chains, the field definitions, data pages with their slots and free-slot
// lists, the slot chain, heap pages and the portions of records.
#pragma once

#include <cstdint>
#include <vector>

#include "record/verify_heap.h"
#include "record/verify_image.h"

namespace quarn::detail::verify {

// A record found in a data page.
struct Record {
  int32_t address = 0;
  const uint8_t* data = nullptr;  // the record length's bytes inside the image
};

// Slots of a data page: (page size - 20) div (record length + 16).
int32_t SlotsPerPage(int32_t pageSize, int32_t recordLength);
int32_t SlotOffset(int32_t index, int32_t recordLength);
// A slot holds a record when the record's bytes match its stored CRC-32.
bool SlotCrcMatches(const uint8_t* slot, int32_t recordLength);
// A slot that holds no record whatever the free-slot list says: zero from
// its lock count's end on (a free slot keeps only its link and its -1
// marker). A record's slot never is, since the CRC-32 (at 12) of record
// bytes that are all zero is not zero.
bool HoldsNothing(const uint8_t* slot, int32_t recordLength);

// Checks the header, the field definitions, the free-page chain, the heap
// pages, the data pages and the slot chain. Collects the records of the
// data pages and the stored lock state into the report. Returns the record
// length the field definitions add up to, -1 when they are unreadable.
int32_t CheckRecords(const Image& image, Ownership& owners, HeapPieces& heap,
                     std::vector<Record>& records);

// Pages no structure claimed: only never-used zero pages may be left over.
void CheckEveryPageOwned(const Image& image, const Ownership& owners);

// "page 4 slot 20": where a record lies.
std::string RecordName(int32_t address);

}  // namespace quarn::detail::verify
