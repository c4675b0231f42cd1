/*
 * Walks the data pages of an image slot by slot and hands the caller what each non-empty slot
 * holds, going by page kinds and slot bytes instead of chains or free lists. The heap pages are
 * gathered first, so that a record's portion can be looked up as its slot is read. A slot whose
 * CRC does not match is handed over too, with intact false.
 */
#include "record/salvage_scan.h"

#include "record/verify_heap.h"
#include "record/verify_records.h"

namespace quarn::detail::verify {
namespace {

// Every page whose kind says heap page, on the heap-page chain or not: a
// damaged chain must not hide the portions its lost pages hold.
void AddEveryHeapPage(const Image& image, HeapPieces& heap) {
  for (int32_t n = 1; n < image.pageCount(); ++n)
    if (image.Kind(n) == layout::kind::kHeap) heap.AddPage(n, layout::kind::kHeap);
}

QnSalvagedRecord SalvageSlot(const Image& image, const HeapPieces& heap, int32_t page,
                             int32_t offset, int32_t recordLength) {
  const uint8_t* slot = image.Page(page) + offset;
  QnSalvagedRecord record;
  record.address = layout::MakeAddress(page, offset);
  record.intact = SlotCrcMatches(slot, recordLength);
  record.record.assign(reinterpret_cast<const char*>(slot + layout::slot::kData),
                       static_cast<size_t>(recordLength));
  const int32_t varAddress = bytes::GetLong(slot, layout::slot::kVarAddress);
  // The portion address is followed only from a slot whose CRC matches; otherwise portion and
  // portionCut keep their defaults.
  if (record.intact && varAddress != 0 && image.HeaderWord(layout::hdr::kVarFlag) != 0) {
    bool whole = false;
    record.portion = heap.IntactPortion(varAddress, record.address, whole);
    record.portionCut = !whole;
  }
  return record;
}

}  // namespace

bool ScanRecords(const Image& image, const std::function<bool(const QnSalvagedRecord&)>& found) {
  const int32_t recordLength = image.Header(layout::hdr::kRecordLength);
  // False is kept for a caller that stops the scan, so an image with nothing to scan answers true.
  if (!image.usable() || recordLength <= 0) return true;
  const int32_t slots = SlotsPerPage(image.pageSize(), recordLength);
  HeapPieces heap(image);
  AddEveryHeapPage(image, heap);
  for (int32_t page = 1; page < image.pageCount(); ++page) {
    if (image.Kind(page) != layout::kind::kData) continue;
    for (int32_t i = 0; i < slots; ++i) {
      const int32_t offset = SlotOffset(i, recordLength);
      if (HoldsNothing(image.Page(page) + offset, recordLength)) continue;
      if (!found(SalvageSlot(image, heap, page, offset, recordLength))) return false;
    }
  }
  return true;
}

}  // namespace quarn::detail::verify
