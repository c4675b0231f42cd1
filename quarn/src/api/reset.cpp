// QnReset and QnResetRecord: the stored lock state of the current database
// put back to that of a database that only the resetting program has open,
// with every record's CRC-32 stamped afresh. Meant for a database that no
// other program is using; the whole file is locked while it runs.
#include <functional>

#include "format/bytes.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "index/index_directory.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"
#include "record/slots.h"

namespace {

int16_t File() { return eng::Engine().work.fileHandle; }

// Runs work with [0, file size) locked, waiting until cancelled.
int16_t WithWholeFileLocked(const std::function<int16_t()>& work) {
  if (eng::Engine().status != eng::kRunning) return QnErrNotRunning;
  if (QnOpenSlot(eng::Engine().currentHandle) == nullptr) return QnErrBadHandle;
  const int64_t size = QnFileSize(File());
  if (size < 0) return QnLastError();
  int32_t wait = QnWaitUntilCancel;
  if (const int16_t rc = QnLockRange(File(), 0, size, wait); rc != QnOk) return rc;
  const int16_t rc = work();
  QnUnlockRange(File(), 0, size);
  return rc;
}

void RestampSlot(uint8_t* page, int32_t slot) {
  const int32_t length = eng::Engine().work.recordLength;
  bytes::PutWord(page, slot + layout::slot::kLockCount, 0);
  int32_t crc = 0;
  bytes::PutLong(page, slot + layout::slot::kCrc,
                 QnCrc32(page + slot + layout::slot::kData, length, crc));
}

// Reads a data page and re-stamps the slots in use that pick chooses (all
// of them when pick is empty); pages of other kinds are left alone.
int16_t ResetDataPage(int32_t page, const std::function<bool(int32_t slot)>& pick) {
  if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kData) return QnOk;
  int16_t slots = 0, freeSlots = 0, unused = 0;
  if (QnFreeSlotMap(slots, freeSlots, unused) == 0) return QnErrNotInChain;
  if (freeSlots >= slots) return QnOk;
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t slot = layout::datapage::kSlots + i * QnSlotSize();
    if (QnSlotIsFree(slot) == 0 && (!pick || pick(slot))) RestampSlot(buffer, slot);
  }
  return QnPageIo(page, QnPageWrite, pagelock::kNone);
}

int16_t ResetHeader() {
  for (const int32_t offset : {layout::hdr::kKind, layout::hdr::kBusyFlag})
    if (const int16_t rc = QnWriteHeaderWord(offset, 0); rc != QnOk) return rc;
  if (const int16_t rc = QnWriteHeaderLong(layout::hdr::kLink, 0); rc != QnOk) return rc;
  return QnWriteHeaderWord(layout::hdr::kOpenCount, 1);
}

int16_t ResetIndexUseCounts() {
  int32_t page = 0;
  int16_t count = 0;
  if (const int16_t rc = QnReadIndexDirectoryHead(page, count); rc != QnOk) return rc;
  if (page == 0 || count == 0) return QnOk;
  if (!QnPageInFile(page) || count < 0) return QnErrBadPageKind;
  if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  rc = QnWalkIndexEntries(count, [&](int32_t offset, int32_t) {
    bytes::PutWord(buffer, offset + layout::idxdef::kUseCount, 0);
    return true;
  });
  if (rc != QnOk) return rc;
  return QnPageIo(page, QnPageWrite, pagelock::kNone);
}

int16_t ResetAll() {
  if (const int16_t rc = ResetHeader(); rc != QnOk) return rc;
  if (const int16_t rc = ResetIndexUseCounts(); rc != QnOk) return rc;
  if (eng::Engine().work.recordLength <= 0) return QnOk;
  const int64_t pages = QnFilePages();
  for (int64_t page = 1; page < pages && page <= layout::kMaxPageNumber; ++page) {
    int16_t kind = 0;
    if (const int16_t rc = QnReadFileWord(File(), QnPagePosition(static_cast<int32_t>(page)), kind);
        rc != QnOk)
      return rc;
    if (kind != layout::kind::kData) continue;
    if (const int16_t rc = ResetDataPage(static_cast<int32_t>(page), {}); rc != QnOk) return rc;
  }
  return QnOk;
}

}  // namespace

int16_t QnReset() { return WithWholeFileLocked(ResetAll); }

int16_t QnResetRecord(int32_t address) {
  return WithWholeFileLocked([address]() -> int16_t {
    const int32_t page = layout::AddressPage(address);
    const int32_t slot = layout::AddressOffset(address);
    if (eng::Engine().work.recordLength <= 0) return QnErrNoRecord;
    if (!QnPageInFile(page) || !QnSlotOffsetValid(slot)) return QnErrNotDataPage;
    return ResetDataPage(page, [slot](int32_t s) { return s == slot; });
  });
}
