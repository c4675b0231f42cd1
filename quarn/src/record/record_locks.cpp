#include "record/record_locks.h"

#include <sys/stat.h>

#include <algorithm>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"
#include "record/slots.h"

namespace {

// The current handle's slot; nullptr when no open handle is current.
eng::HandleSlot* Current() { return QnOpenSlot(eng::Engine().currentHandle); }

// The file position of a record's lock count, or -1 when the address is no
// slot of a page of the file.
int64_t LockCountPosition(int32_t address) {
  const int32_t page = layout::AddressPage(address);
  const int32_t slot = layout::AddressOffset(address);
  if (!QnPageInFile(page) || !QnSlotOffsetValid(slot)) return -1;
  return QnPagePosition(page) + slot + layout::slot::kLockCount;
}

int16_t File() { return eng::Engine().work.fileHandle; }

// Subtracts one lock from the stored count; a count of 0 or less is taken
// as 1, so the result is never below 0.
int16_t DecrementCount(int64_t position) {
  int16_t count = 0;
  if (const int16_t rc = QnReadFileWord(File(), position, count); rc != QnOk) return rc;
  if (count <= 0) count = 1;
  return QnWriteFileWord(File(), position, static_cast<int16_t>(count - 1));
}

}  // namespace

int16_t QnTakeRecordLock(int32_t address) {
  if (address == 0) return QnErrNoRecord;
  eng::HandleSlot* current = Current();
  if (current == nullptr) return QnErrBadHandle;
  eng::HandleSlot& slot = *current;
  const auto entry = std::find(slot.held.begin(), slot.held.end(), 0);
  if (entry == slot.held.end() || slot.heldCount >= static_cast<int16_t>(eng::kHeldRecords))
    return QnErrLockTableFull;
  const int64_t position = LockCountPosition(address);
  if (position < 0) return QnErrNotDataPage;
  int16_t count = 0;
  if (const int16_t rc = QnReadFileWord(File(), position, count); rc != QnOk) return rc;
  if (count < 0) count = 0;
  if (const int16_t rc = QnWriteFileWord(File(), position, static_cast<int16_t>(count + 1));
      rc != QnOk)
    return rc;
  // Entered only once the count is raised, so that a failed take can never
  // be dropped later against another program's lock.
  *entry = address;
  slot.heldCount++;
  return QnOk;
}

int16_t QnDropRecordLock(int32_t address) {
  if (address == 0) return QnErrNoRecord;
  eng::HandleSlot* current = Current();
  if (current == nullptr) return QnErrBadHandle;
  eng::HandleSlot& slot = *current;
  const auto entry = std::find(slot.held.begin(), slot.held.end(), address);
  if (entry == slot.held.end()) return QnErrNotLocked;
  *entry = 0;
  if (slot.heldCount > 0) slot.heldCount--;
  const int64_t position = LockCountPosition(address);
  if (position < 0) return QnErrNotDataPage;
  return DecrementCount(position);
}

int16_t QnReleaseRecordLocks() {
  eng::HandleSlot* current = Current();
  if (current == nullptr) return QnErrBadHandle;
  eng::HandleSlot& slot = *current;
  slot.heldCount = 0;
  for (int32_t& address : slot.held) {
    if (address == 0) continue;
    const int64_t position = LockCountPosition(address);
    address = 0;
    if (position < 0) continue;
    int32_t wait = QnWaitUntilCancel;
    const int64_t length = eng::Engine().work.pageSize;
    if (const int16_t rc = QnLockRange(File(), position, length, wait); rc != QnOk) return rc;
    const int16_t rc = DecrementCount(position);
    QnUnlockRange(File(), position, length);
    if (rc != QnOk) return rc;
  }
  return QnOk;
}

bool QnHoldsRecordLock(int32_t address) {
  const eng::HandleSlot* slot = Current();
  return slot != nullptr && address != 0 &&
         std::find(slot->held.begin(), slot->held.end(), address) != slot->held.end();
}

namespace {

bool SameFile(int16_t a, int16_t b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int32_t QnOwnRecordLocks(int32_t address) {
  if (address == 0) return 0;
  int32_t own = 0;
  for (const eng::HandleSlot& slot : eng::Engine().handles) {
    if (!slot.open || !SameFile(slot.saved.fileHandle, File())) continue;
    own += static_cast<int32_t>(std::count(slot.held.begin(), slot.held.end(), address));
  }
  return own;
}
