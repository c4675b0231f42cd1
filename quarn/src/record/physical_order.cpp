#include "record/physical_order.h"

#include "format/bytes.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/pages.h"
#include "record/slots.h"

namespace {

// The lowest slot in use of the data page in the page buffer, 0 for none.
int16_t FirstUsedSlot(int32_t& offset) {
  offset = 0;
  int16_t slots = 0, freeSlots = 0, unused = 0;
  if (QnFreeSlotMap(slots, freeSlots, unused) == 0) return QnErrNotInChain;
  if (freeSlots >= slots) return QnOk;
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t candidate = layout::datapage::kSlots + i * QnSlotSize();
    if (QnSlotIsFree(candidate) == 0) {
      offset = candidate;
      return QnOk;
    }
  }
  return QnOk;
}

int16_t FindFirst(int32_t& address) {
  address = 0;
  int32_t page = 0;
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kLastDataPage, page); rc != QnOk) return rc;
  int16_t rc = QnOk;
  const int32_t limit = QnChainStepLimit();
  for (int32_t steps = 0; page != 0; ++steps) {
    if (steps > limit || !QnPageInFile(page)) return QnErrNotInChain;
    if (const int16_t io = QnPageIo(page, QnPageRead, pagelock::kWaitUnlock); io != QnOk) return io;
    const uint8_t* buffer = QnPageBuffer(rc);
    if (buffer == nullptr) return rc;
    if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kData) return QnErrNotInChain;
    const int32_t previous = bytes::GetLong(buffer, layout::datapage::kPrev);
    int32_t offset = 0;
    if (const int16_t found = FirstUsedSlot(offset); found != QnOk) return found;
    if (offset != 0) {
      address = layout::MakeAddress(page, offset);
      return QnOk;
    }
    if (previous == page) return QnErrNotInChain;
    page = previous;
  }
  return QnOk;
}

}  // namespace

int16_t QnPhysicalFirst() {
  QnDatabaseState& w = eng::Engine().work;
  int32_t address = 0;
  const int16_t rc = w.recordLength > 0 ? FindFirst(address) : QnOk;
  w.currentRecord = rc == QnOk ? address : 0;
  w.currentCrc = 0;
  w.varAddress = 0;
  w.varLength = 0;
  w.bof = w.eof = static_cast<int16_t>(w.currentRecord == 0 ? -1 : 0);
  return rc;
}
