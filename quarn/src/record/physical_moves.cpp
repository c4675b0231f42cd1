// Physical order. Forward runs from a page to the page named by its
// previous link (offset 6) and through a page's slots upward; backward runs
// along the next links (offset 2) and through the slots downward. Free
// slots are passed over; a link that names its own page, leaves the file or
// reaches a page that is no data page answers -19.
#include "record/physical_moves.h"

#include "format/bytes.h"
#include "api/cursor.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/pages.h"
#include "record/physical_order.h"
#include "record/slots.h"

namespace {

QnDatabaseState& Db() { return eng::Engine().work; }

// The first used slot of the data page in the buffer, at or after slot
// index from (forward) or at or before it (backward); 0 when none.
int16_t UsedSlotFrom(int32_t from, bool forward, int32_t& offset) {
  offset = 0;
  int16_t slots = 0, freeSlots = 0, unused = 0;
  if (QnFreeSlotMap(slots, freeSlots, unused) == 0) return QnErrNotInChain;
  if (freeSlots >= slots) return QnOk;
  for (int32_t i = from; i >= 0 && i < slots; i += forward ? 1 : -1) {
    const int32_t candidate = layout::datapage::kSlots + i * QnSlotSize();
    if (QnSlotIsFree(candidate) == 0) {
      offset = candidate;
      return QnOk;
    }
  }
  return QnOk;
}

// Scans from slot index `from` of page onward in the direction given,
// leaving the first used slot found in address (0: ran off the chain).
int16_t Scan(int32_t page, int32_t from, bool forward, int32_t& address) {
  address = 0;
  int16_t rc = QnOk;
  for (int32_t steps = 0; page != 0; ++steps) {
    if (steps > layout::kMaxChainSteps || !QnPageInFile(page)) return QnErrNotInChain;
    if (const int16_t io = QnPageIo(page, QnPageRead, pagelock::kWaitUnlock); io != QnOk) return io;
    const uint8_t* buffer = QnPageBuffer(rc);
    if (buffer == nullptr) return rc;
    if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kData) return QnErrNotInChain;
    const int32_t link = bytes::GetLong(buffer, forward ? layout::datapage::kPrev : layout::datapage::kNext);
    int32_t offset = 0;
    if (const int16_t found = UsedSlotFrom(from, forward, offset); found != QnOk) return found;
    if (offset != 0) {
      address = layout::MakeAddress(page, offset);
      return QnOk;
    }
    if (link == page) return QnErrNotInChain;
    page = link;
    from = forward ? 0 : QnSlotsPerPage() - 1;
  }
  return QnOk;
}

// The current record and end flags after a move; off is the flag that a
// run past this end sets (EOF forward, BOF backward).
int16_t Settle(int16_t rc, int32_t address, int16_t QnDatabaseState::*pastEnd) {
  QnDatabaseState& db = Db();
  cursor::ForgetCurrentRecord();
  db.bof = 0;
  db.eof = 0;
  if (rc == QnOk && address != 0) {
    db.currentRecord = address;
  } else if (rc == QnOk && pastEnd != nullptr) {
    db.*pastEnd = -1;
  } else {
    db.bof = -1;
    db.eof = -1;
  }
  return rc;
}

// The slot index of the current record, -1 when its offset is no slot.
int32_t CurrentSlotIndex() {
  const int32_t offset = layout::AddressOffset(Db().currentRecord);
  if (!QnSlotOffsetValid(offset)) return -1;
  return (offset - layout::datapage::kSlots) / QnSlotSize();
}

int16_t StepFromCurrent(bool forward) {
  const int32_t index = CurrentSlotIndex();
  if (index < 0) return Settle(QnErrNotDataPage, 0, nullptr);
  int32_t address = 0;
  const int16_t rc = Scan(layout::AddressPage(Db().currentRecord), index + (forward ? 1 : -1), forward, address);
  return Settle(rc, address, forward ? &QnDatabaseState::eof : &QnDatabaseState::bof);
}

}  // namespace

namespace physical {

int16_t MoveFirst() { return QnPhysicalFirst(); }

int16_t MoveLast() {
  if (Db().recordLength <= 0) return Settle(QnOk, 0, nullptr);
  int32_t head = 0;
  int16_t rc = QnReadHeaderLong(layout::hdr::kFirstDataPage, head);
  int32_t address = 0;
  if (rc == QnOk) rc = Scan(head, QnSlotsPerPage() - 1, false, address);
  return Settle(rc, address, nullptr);
}

int16_t MoveNext() { return StepFromCurrent(true); }
int16_t MovePrev() { return StepFromCurrent(false); }

}  // namespace physical
