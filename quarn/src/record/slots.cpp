#include "record/slots.h"

#include <cstring>

#include "format/bytes.h"
#include "pager/chains.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

namespace dp = layout::datapage;

// The slot bitmap: one bit per slot of a page, in the first 512 bytes of
// the record work block.
inline constexpr int32_t kBitmapBytes = layout::kSectorSize;

const QnDatabaseState& W() { return eng::Engine().work; }

int32_t SlotIndex(int32_t offset) { return (offset - dp::kSlots) / QnSlotSize(); }

uint8_t* Bitmap() {
  int16_t rc = QnOk;
  return QnWorkBlock(W().recordLength, rc);
}

int16_t WritePage(int32_t page) { return QnPageIo(page, QnPageWrite, pagelock::kNone); }
int16_t ReadPage(int32_t page) { return QnPageIo(page, QnPageRead, pagelock::kNone); }

// Lays out the slots of a new data page in the page buffer, every one free
// and listed in offset order.
void FormatSlots(uint8_t* page) {
  const int32_t slots = QnSlotsPerPage();
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t at = dp::kSlots + i * QnSlotSize();
    const int32_t next = i + 1 < slots ? at + QnSlotSize() : layout::slot::kEndOfList;
    bytes::PutLong(page, at + layout::slot::kFreeNext, next);
    bytes::PutLong(page, at + layout::slot::kFreeMark, layout::slot::kEndOfList);
  }
  bytes::PutLong(page, dp::kFirstFree, dp::kSlots);
}

// Unhooks the first free slot of the page in the buffer from its list.
int32_t PopFreeSlot(uint8_t* page) {
  const int32_t slot = bytes::GetLong(page, dp::kFirstFree);
  bytes::PutLong(page, dp::kFirstFree, bytes::GetLong(page, slot + layout::slot::kFreeNext));
  return slot;
}

// Stores the record in the slot of the page in the buffer, writes the page
// and counts the record.
int16_t StoreRecord(uint8_t* buffer, int32_t page, int32_t slot, const uint8_t* record,
                    int32_t& address) {
  const int32_t length = W().recordLength;
  std::memcpy(buffer + slot + layout::slot::kData, record, static_cast<size_t>(length));
  std::memset(buffer + slot, 0, layout::slot::kCrc);
  int32_t crc = 0;
  bytes::PutLong(buffer, slot + layout::slot::kCrc, QnCrc32(record, length, crc));
  if (const int16_t rc = WritePage(page); rc != QnOk) return rc;
  if (const int16_t rc = QnAddHeaderLong(layout::hdr::kActiveRecords, 1); rc != QnOk) return rc;
  address = layout::MakeAddress(page, slot);
  return QnOk;
}

// A page that had no record in use joins the data-page chain again when it
// gets one, unless it is still a member: a page is never linked twice.
int16_t LinkIfAbsent(int32_t page) {
  bool linked = false;
  if (const int16_t rc = QnDataPageLinked(page, linked); rc != QnOk) return rc;
  if (linked) return QnOk;
  return QnPageList(page, layout::kind::kData, 1, pagelock::kNone);
}

// Takes the first free slot of the slot chain's head page, which the caller
// has locked. taken stays false when the page has no free slot after all
// (it then leaves the slot chain).
int16_t TakeFromHead(int32_t page, int32_t chainCount, const uint8_t* record, int32_t& address,
                     bool& taken) {
  taken = false;
  if (const int16_t rc = ReadPage(page); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kData) return QnErrNotInChain;
  int16_t slots = 0, freeSlots = 0, unused = 0;
  if (QnFreeSlotMap(slots, freeSlots, unused) == 0) return QnErrNotInChain;
  const int32_t nextOnChain = bytes::GetLong(buffer, dp::kSlotNext);
  const auto leaveSlotChain = [&]() -> int16_t {
    if (const int16_t r = QnWriteHeaderLong(layout::hdr::kFirstSlotPage, nextOnChain); r != QnOk)
      return r;
    return QnWriteHeaderLong(layout::hdr::kSlotPageCount, chainCount > 1 ? chainCount - 1 : 0);
  };
  if (freeSlots == 0) return leaveSlotChain();
  const bool wasEmpty = freeSlots == slots;
  const int32_t slot = PopFreeSlot(buffer);
  if (bytes::GetLong(buffer, dp::kFirstFree) == dp::kNoSlot) {
    if (const int16_t r = leaveSlotChain(); r != QnOk) return r;
  }
  if (wasEmpty) {
    if (const int16_t r = WritePage(page); r != QnOk) return r;
    if (const int16_t r = LinkIfAbsent(page); r != QnOk) return r;
    if (const int16_t r = ReadPage(page); r != QnOk) return r;
  }
  taken = true;
  return StoreRecord(buffer, page, slot, record, address);
}

// A new data page at the head of the data-page chain. When it has a slot
// left after this record it also goes to the head of the slot chain, above
// the pages that were there (they stay reachable even when the old head
// could not be locked).
int16_t TakeFromNewPage(const uint8_t* record, int32_t& address) {
  int32_t page = 0;
  if (const int16_t rc = QnAllocPage(page); rc != QnOk) return rc;
  int32_t wait = QnWaitOnce;
  if (const int16_t rc = QnLockPage(page, wait); rc != QnOk) return rc;
  int16_t rc = QnPageList(page, layout::kind::kData, 1, pagelock::kNone);
  if (rc == QnOk) rc = ReadPage(page);
  uint8_t* buffer = rc == QnOk ? QnPageBuffer(rc) : nullptr;
  if (buffer != nullptr) {
    int32_t head = 0, count = 0;
    rc = QnReadHeaderLong(layout::hdr::kFirstSlotPage, head);
    if (rc == QnOk) rc = QnReadHeaderLong(layout::hdr::kSlotPageCount, count);
    if (count <= 0) head = 0;
    std::memset(buffer + dp::kSlotNext, 0, static_cast<size_t>(W().pageSize - dp::kSlotNext));
    FormatSlots(buffer);
    const int32_t slot = PopFreeSlot(buffer);
    if (rc == QnOk && bytes::GetLong(buffer, dp::kFirstFree) != dp::kNoSlot) {
      bytes::PutLong(buffer, dp::kSlotNext, head);
      rc = QnWriteHeaderLong(layout::hdr::kFirstSlotPage, page);
      if (rc == QnOk) rc = QnWriteHeaderLong(layout::hdr::kSlotPageCount, (count > 0 ? count : 0) + 1);
    }
    if (rc == QnOk) rc = StoreRecord(buffer, page, slot, record, address);
  }
  QnUnlockPage(page);
  return rc;
}

}  // namespace

int32_t QnSlotSize() { return W().recordLength + layout::slot::kOverhead; }

int32_t QnSlotsPerPage() { return (W().pageSize - dp::kSlots) / QnSlotSize(); }

bool QnSlotOffsetValid(int32_t offset) {
  return offset >= dp::kSlots && (offset - dp::kSlots) % QnSlotSize() == 0 &&
         SlotIndex(offset) < QnSlotsPerPage();
}

int16_t QnFreeSlotMap(int16_t& slots, int16_t& freeSlots, int16_t& unusedBytes) {
  slots = static_cast<int16_t>(QnSlotsPerPage());
  unusedBytes = static_cast<int16_t>((W().pageSize - dp::kSlots) % QnSlotSize());
  freeSlots = 0;
  uint8_t* bitmap = Bitmap();
  int16_t rc = QnOk;
  const uint8_t* page = QnPageBuffer(rc);
  if (bitmap == nullptr || page == nullptr) return 0;
  std::memset(bitmap, 0, kBitmapBytes);
  int32_t offset = bytes::GetLong(page, dp::kFirstFree);
  while (offset != dp::kNoSlot) {
    if (!QnSlotOffsetValid(offset) || freeSlots >= slots) return 0;
    const int32_t i = SlotIndex(offset);
    if (bitmap[i / 8] & (1u << (i % 8))) return 0;
    bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (1u << (i % 8)));
    ++freeSlots;
    offset = bytes::GetLong(page, offset + layout::slot::kFreeNext);
  }
  return -1;
}

int16_t QnSlotIsFree(int32_t slotOffset) {
  const uint8_t* bitmap = Bitmap();
  if (bitmap == nullptr || !QnSlotOffsetValid(slotOffset)) return 0;
  const int32_t i = SlotIndex(slotOffset);
  return (bitmap[i / 8] & (1u << (i % 8))) ? -1 : 0;
}

int16_t QnTakeSlot(const uint8_t* record, int32_t& address) {
  address = 0;
  // The slot chain's head and count lie side by side: one read.
  static_assert(layout::hdr::kSlotPageCount == layout::hdr::kFirstSlotPage + 4);
  uint8_t chain[8] = {};
  if (const int16_t rc = QnReadBytes(W().fileHandle, layout::hdr::kFirstSlotPage, chain, 8); rc != QnOk)
    return rc;
  const int32_t head = bytes::GetLong(chain, 0);
  const int32_t count = bytes::GetLong(chain, 4);
  if (count > 0 && head != 0) {
    if (!QnPageInFile(head)) return QnErrNotInChain;
    if (QnLockPage(head, eng::Engine().lockTimeout) == QnOk) {
      bool taken = false;
      const int16_t rc = TakeFromHead(head, count, record, address, taken);
      QnUnlockPage(head);
      if (rc != QnOk || taken) return rc;
    }
  }
  return TakeFromNewPage(record, address);
}

int16_t QnReleaseSlot(int32_t address) {
  const int32_t page = layout::AddressPage(address);
  const int32_t slot = layout::AddressOffset(address);
  if (!QnPageInFile(page) || !QnSlotOffsetValid(slot)) return QnErrNotDataPage;
  if (const int16_t rc = ReadPage(page); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kData) return QnErrNotDataPage;
  int16_t slots = 0, freeSlots = 0, unused = 0;
  if (QnFreeSlotMap(slots, freeSlots, unused) == 0) return QnErrNotInChain;
  // Freeing a slot twice would list it twice.
  if (QnSlotIsFree(slot) != 0) return QnErrNotDataPage;
  const int32_t firstFree = bytes::GetLong(buffer, dp::kFirstFree);
  std::memset(buffer + slot, 0, static_cast<size_t>(QnSlotSize()));
  bytes::PutLong(buffer, slot + layout::slot::kFreeNext, firstFree);
  bytes::PutLong(buffer, slot + layout::slot::kFreeMark, layout::slot::kEndOfList);
  bytes::PutLong(buffer, dp::kFirstFree, slot);
  if (firstFree == dp::kNoSlot) {
    int32_t head = 0;
    if (const int16_t r = QnReadHeaderLong(layout::hdr::kFirstSlotPage, head); r != QnOk) return r;
    bytes::PutLong(buffer, dp::kSlotNext, head);
    if (const int16_t r = QnWriteHeaderLong(layout::hdr::kFirstSlotPage, page); r != QnOk) return r;
    if (const int16_t r = QnAddHeaderLong(layout::hdr::kSlotPageCount, 1); r != QnOk) return r;
  }
  if (const int16_t r = WritePage(page); r != QnOk) return r;
  int32_t active = 0;
  if (const int16_t r = QnReadHeaderLong(layout::hdr::kActiveRecords, active); r != QnOk) return r;
  active = active > 1 ? active - 1 : 0;
  if (const int16_t r = QnWriteHeaderLong(layout::hdr::kActiveRecords, active); r != QnOk) return r;
  if (active > 0) return QnOk;
  // The last record is gone: the data-page chain is emptied (its pages stay
  // on the slot chain with every slot free).
  for (const int32_t field : {layout::hdr::kFirstDataPage, layout::hdr::kLastDataPage,
                              layout::hdr::kDataPageCount})
    if (const int16_t r = QnWriteHeaderLong(field, 0); r != QnOk) return r;
  return QnOk;
}
