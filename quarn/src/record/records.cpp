// Record operations: insert, update, read, delete and record locks.
//
// Every operation holds the header-page lock from start to end, which
// serialises the changes of all programs sharing the file, and the record's
// page lock while it reads or writes the slot. Each record carries the
// CRC-32 of its bytes (slot offset 12): a read that finds another CRC
// reports a damaged record (-32); an update or delete whose remembered CRC
// differs from the stored one reports that another program changed the
// record meanwhile (-37).
//
// Record locks are counts in the slots (offset 4) plus this handle's table
// of held records; they stop other programs' updates, locking reads and
// deletes, not their plain reads.
#include "record/records.h"

#include <cstring>
#include <vector>

#include "record/auto_values.h"
#include "format/bytes.h"
#include "api/cursor.h"
#include "api/engine_state.h"
#include "record/fields.h"
#include "api/handles.h"
#include "record/heap.h"
#include "index/index_directory.h"
#include "index/index_maintenance.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/pages.h"
#include "record/record_locks.h"
#include "os/record_wait.h"
#include "pager/scoped_locks.h"
#include "record/slots.h"

namespace {

eng::State& E() { return eng::Engine(); }
QnDatabaseState& Db() { return E().work; }

int16_t BusyFlag() {
  int16_t busy = 0;
  if (const int16_t rc = QnReadHeaderWord(layout::hdr::kBusyFlag, busy); rc != QnOk) return rc;
  return busy != 0 ? QnErrBusy : QnOk;
}

// A record's slot with its data page read into the page buffer, the page
// locked while the object lives.
class LockedSlot {
 public:
  LockedSlot() = default;
  ~LockedSlot() {
    if (locked_) QnUnlockPage(page_);
  }
  LockedSlot(const LockedSlot&) = delete;
  LockedSlot& operator=(const LockedSlot&) = delete;

  // Locks the page (waiting until cancelled, or the lock timeout when
  // timed), reads it and checks that address names a used slot of a data
  // page: -34 no data page slot, -254 a free slot, -19 a broken free list.
  int16_t Open(int32_t address, bool timed) {
    page_ = layout::AddressPage(address);
    offset_ = layout::AddressOffset(address);
    if (page_ < 1 || page_ > layout::kMaxPageNumber || !QnSlotOffsetValid(offset_)) return QnErrNotDataPage;
    if (QnLockPage(page_, timed ? E().lockTimeout : QnWaitUntilCancel) != QnOk) return QnErrLockFailed;
    locked_ = true;
    return Reread();
  }

  // Reads the page again (the buffer served other pages meanwhile).
  int16_t Reread() {
    // A page past the end of the file reads short: no data page there.
    if (const int16_t rc = QnPageIo(page_, QnPageRead, pagelock::kNone); rc != QnOk)
      return rc == QnErrShortPage ? QnErrNotDataPage : rc;
    int16_t rc = QnOk;
    buffer_ = QnPageBuffer(rc);
    if (buffer_ == nullptr) return rc;
    if (bytes::GetWord(buffer_, layout::page::kKind) != layout::kind::kData) return QnErrNotDataPage;
    int16_t slots = 0, freeSlots = 0, unused = 0;
    if (QnFreeSlotMap(slots, freeSlots, unused) == 0) return QnErrNotInChain;
    if (QnSlotIsFree(offset_) != 0) return QnErrNoRecord;
    return QnOk;
  }

  int16_t Write() { return QnPageIo(page_, QnPageWrite, pagelock::kNone); }

  int16_t lockCount() const { return bytes::GetWord(buffer_, offset_ + layout::slot::kLockCount); }
  int32_t storedCrc() const { return bytes::GetLong(buffer_, offset_ + layout::slot::kCrc); }
  int32_t portion() const { return bytes::GetLong(buffer_, offset_ + layout::slot::kVarAddress); }
  uint8_t* data() const { return buffer_ + offset_ + layout::slot::kData; }
  void StoreCrc(int32_t crc) { bytes::PutLong(buffer_, offset_ + layout::slot::kCrc, crc); }

 private:
  int32_t page_ = 0;
  int32_t offset_ = 0;
  bool locked_ = false;
  uint8_t* buffer_ = nullptr;
};

// Lock modes 3 to 5 wait at most the lock timeout for the page; 0 to 2
// wait until cancelled.
bool TimedPageLock(int16_t lockMode) { return lockMode >= 3; }

bool ReadTakesLock(int16_t lockMode) { return lockMode == 2 || lockMode == 4; }
bool FailsWhenBusy(int16_t lockMode) { return lockMode == 3 || lockMode == 4; }

// A busy record is waited for in the waiting modes, unless every lock on it
// is this program's own: nothing could free it during the wait.
bool WaitCanEnd(int16_t lockMode, int32_t address, int16_t lockCount) {
  return !FailsWhenBusy(lockMode) && lockCount > QnOwnRecordLocks(address);
}

bool UpdateFindsBusy(int16_t lockMode, int16_t lockCount) {
  // Modes 0 and 5 take one lock to be the caller's own.
  if (lockMode == 0 || lockMode == 5) return lockCount > 1;
  return lockCount != 0;
}

// What the lock mode does once the operation has succeeded: lock the
// record, release one lock, or nothing. Its result is the operation's.
int16_t ApplyLockMode(int16_t lockMode, int32_t address) {
  if (ReadTakesLock(lockMode)) return QnTakeRecordLock(address);
  if (lockMode == 5) return QnDropRecordLock(address);
  return QnOk;
}

// The lock mode's action for a record whose page is not locked yet.
int16_t ApplyLockModeOnPage(int16_t lockMode, int32_t address) {
  if (!ReadTakesLock(lockMode) && lockMode != 5) return QnOk;
  const int32_t page = layout::AddressPage(address);
  if (QnLockPage(page, QnWaitUntilCancel) != QnOk) return QnErrLockFailed;
  const int16_t rc = ApplyLockMode(lockMode, address);
  QnUnlockPage(page);
  return rc;
}

bool ValidLockMode(int16_t lockMode) { return lockMode >= 0 && lockMode < records::kLockModes; }

// Frees the slot of a record just stored, whose keys are in no index.
int16_t ReleaseSlotOf(int32_t address) {
  const int32_t page = layout::AddressPage(address);
  if (QnLockPage(page, QnWaitUntilCancel) != QnOk) return QnErrLockFailed;
  const int16_t rc = QnReleaseSlot(address);
  QnUnlockPage(page);
  return rc;
}

int16_t Insert(uint8_t* record, int16_t lockMode) {
  if (Db().recordLength <= 0) return QnErrNoRecord;
  if (!ValidLockMode(lockMode)) return QnErrInvalid;
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  if (const int16_t rc = BusyFlag(); rc != QnOk) return rc;
  if (const int16_t rc = QnLoadIndexDirectory(); rc != QnOk) return rc;
  if (const int16_t rc = QnLoadFieldDefs(); rc != QnOk) return rc;
  autovalues::Assigned assigned;
  if (const int16_t rc = autovalues::AssignOnInsert(record, assigned); rc != QnOk) return rc;
  int32_t address = 0;
  if (const int16_t rc = QnTakeSlot(record, address); rc != QnOk) return rc;
  if (const int16_t rc = QnIndexAddRecord(record, address); rc != QnOk) {
    // No index holds the record now; take it out of its slot again and
    // give back the numbers it was given, in the file and in the buffer.
    ReleaseSlotOf(address);
    autovalues::TakeBack(record, assigned);
    return rc;
  }
  cursor::ForgetCurrentRecord();
  Db().currentRecord = address;
  Db().currentCrc = records::RecordCrc(record);
  Db().bof = 0;
  Db().eof = 0;
  // The next step in index order starts from the new record, found by its
  // key.
  cursor::ForgetPosition();
  QnSaveHandle();
  return ApplyLockModeOnPage(lockMode, address);
}

// One attempt at an update; kRetry when the record is busy and the mode
// waits.
constexpr int16_t kRetry = 1;

int16_t TryUpdate(const uint8_t* record, int16_t lockMode) {
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  if (const int16_t rc = BusyFlag(); rc != QnOk) return rc;
  if (const int16_t rc = QnLoadIndexDirectory(); rc != QnOk) return rc;
  const int32_t address = Db().currentRecord;
  LockedSlot slot;
  if (const int16_t rc = slot.Open(address, TimedPageLock(lockMode)); rc != QnOk) return rc;
  if (UpdateFindsBusy(lockMode, slot.lockCount()))
    return WaitCanEnd(lockMode, address, slot.lockCount()) ? kRetry : QnErrBusy;
  const int32_t stored = slot.storedCrc();
  if (Db().currentCrc != 0 && stored != Db().currentCrc) return QnErrChanged;
  const int32_t crc = records::RecordCrc(record);
  if (crc != stored) {
    const int32_t length = Db().recordLength;
    std::vector<uint8_t> old(slot.data(), slot.data() + length);
    if (const int16_t rc = QnIndexUpdateRecord(old.data(), record, address); rc != QnOk) return rc;
    if (const int16_t rc = slot.Reread(); rc != QnOk) return rc;
    std::memcpy(slot.data(), record, static_cast<size_t>(length));
    slot.StoreCrc(crc);
    if (const int16_t rc = slot.Write(); rc != QnOk) return rc;
  }
  Db().currentCrc = crc;
  QnSaveHandle();
  return ApplyLockMode(lockMode, address);
}

int16_t Update(const uint8_t* record, int16_t lockMode) {
  if (Db().recordLength <= 0 || Db().currentRecord == 0) return QnErrNoRecord;
  if (!ValidLockMode(lockMode)) return QnErrInvalid;
  waits::RecordWait wait;
  for (;;) {
    const int16_t rc = TryUpdate(record, lockMode);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

int16_t TryRead(int32_t address, uint8_t* buffer, int16_t lockMode) {
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  LockedSlot slot;
  if (const int16_t rc = slot.Open(address, TimedPageLock(lockMode)); rc != QnOk) return rc;
  if (ReadTakesLock(lockMode) && slot.lockCount() != 0)
    return WaitCanEnd(lockMode, address, slot.lockCount()) ? kRetry : QnErrBusy;
  if (records::RecordCrc(slot.data()) != slot.storedCrc()) return QnErrBadCrc;
  std::memcpy(buffer, slot.data(), static_cast<size_t>(Db().recordLength));
  return ApplyLockMode(lockMode, address);
}

// Reads the record at address, then makes it current with its CRC.
int16_t ReadAndRemember(int32_t address, uint8_t* buffer, int16_t lockMode) {
  if (Db().recordLength <= 0) return QnErrNoRecord;
  if (address == 0) return QnErrNoRecord;
  const int16_t rc = records::ReadRecord(address, buffer, lockMode);
  // A release that finds no lock of this handle (-31) still read the record.
  if (rc != QnOk && rc != QnErrNotLocked) return rc;
  Db().currentRecord = address;
  Db().currentCrc = records::RecordCrc(buffer);
  return rc;
}

int16_t Delete() {
  if (Db().currentRecord == 0) return QnErrNoRecord;
  const QnDatabaseState keptDb = Db();
  const eng::IndexState keptIndex = E().currentIndex;
  const int16_t moved = cursor::MoveNext();
  const QnDatabaseState nextDb = Db();
  const eng::IndexState nextIndex = E().currentIndex;
  Db() = keptDb;
  E().currentIndex = keptIndex;
  const int16_t rc = records::DeleteRecord(keptDb.currentRecord, keptDb.currentCrc);
  if (rc != QnOk || moved != QnOk) {
    cursor::ForgetCurrentRecord();
    Db().bof = -1;
    Db().eof = -1;
    const std::string name = E().currentIndex.name;
    E().currentIndex = eng::IndexState{};
    E().currentIndex.name = name;
  } else {
    Db() = nextDb;
    E().currentIndex = nextIndex;
  }
  return rc;
}

// Loads what a delete needs once the header page is locked (the loads'
// own header locks then only nest): the index directory and the handle's
// current index, in which the record after the deleted one is found.
int16_t LoadForDelete() {
  if (const int16_t rc = QnLoadIndexDirectory(); rc != QnOk) return rc;
  const std::string index = QnTrimText(E().currentIndex.name);
  if (index.empty()) return QnOk;
  E().indexWork.name = QnPadIndexName(index);
  return QnLoadIndex();
}

}  // namespace

namespace records {

int32_t RecordCrc(const uint8_t* record) {
  int32_t crc = 0;
  return QnCrc32(record, Db().recordLength, crc);
}

int16_t ReadRecord(int32_t address, uint8_t* buffer, int16_t lockMode) {
  if (!ValidLockMode(lockMode)) return QnErrInvalid;
  waits::RecordWait wait;
  for (;;) {
    const int16_t rc = TryRead(address, buffer, lockMode);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

int16_t DeleteRecord(int32_t address, int32_t expectedCrc) {
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  if (const int16_t rc = BusyFlag(); rc != QnOk) return rc;
  std::vector<uint8_t> copy(static_cast<size_t>(Db().recordLength));
  int32_t portion = 0;
  {
    LockedSlot slot;
    if (const int16_t rc = slot.Open(address, false); rc != QnOk) return rc;
    if (slot.lockCount() != 0) return QnErrBusy;
    if (expectedCrc != 0 && slot.storedCrc() != expectedCrc) return QnErrChanged;
    std::memcpy(copy.data(), slot.data(), copy.size());
    portion = slot.portion();
    // The portion goes first: once the slot is free another record may take
    // it, and its portion address with it.
    if (portion != 0) {
      if (const int16_t rc = QnHeapFreeChain(portion); rc != QnOk) return rc;
    }
    if (const int16_t rc = QnReleaseSlot(address); rc != QnOk) return rc;
  }
  return QnIndexRemoveRecord(copy.data(), address);
}

}  // namespace records

void QnInsert(int16_t handle, void* record, int16_t lockMode, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err == QnOk) err = Insert(static_cast<uint8_t*>(record), lockMode);
}

void QnUpdate(int16_t handle, const void* record, int16_t lockMode, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err == QnOk) err = Update(static_cast<const uint8_t*>(record), lockMode);
}

void QnGetRecord(int16_t handle, void* record, int16_t lockMode, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  if (Db().currentRecord == 0) {
    err = QnErrNoRecord;
    return;
  }
  err = ReadAndRemember(Db().currentRecord, static_cast<uint8_t*>(record), lockMode);
  QnSaveHandle();
  // The portion details of the record just read (a query that saves them).
  QnGetVarAddress(handle);
}

// The record at address becomes current; the index position is not moved,
// and the portion details of the record before are forgotten.
void QnGetRecordAt(int16_t handle, int32_t address, void* record, int16_t lockMode, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const int16_t rc = ReadAndRemember(address, static_cast<uint8_t*>(record), lockMode);
  if (Db().currentRecord == address) {
    Db().varAddress = 0;
    Db().varLength = 0;
    // The index position stays; only the key it was found under no longer
    // belongs to the current record.
    E().currentIndex.key.clear();
  }
  err = rc;
  QnSaveHandle();
}

void QnDelete(int16_t handle, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  HeaderLock header;
  err = header.rc();
  if (err == QnOk) err = LoadForDelete();
  if (err != QnOk) return;
  err = Delete();
  QnSaveHandle();
}

// Releases one lock on the current record. The count is rewritten under
// the record's page lock, so that it never races another program's read
// that takes a lock.
void QnUnlockRecord(int16_t handle) {
  if (QnSelectHandle(handle, "", false, false) != QnOk) return;
  const int32_t address = Db().currentRecord;
  if (address == 0) return;
  ApplyLockModeOnPage(5, address);
}

void QnUnlockAll(int16_t handle) {
  if (QnSelectHandle(handle, "", false, false) != QnOk) return;
  QnReleaseRecordLocks();
}
