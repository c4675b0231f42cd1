#include "record/records.h"

#include <cstring>

#include "format/layout.h"
#include "os/backoff.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "pager/unlocked_read.h"
#include "record/data_page_read.h"
#include "record/heap.h"
#include "record/slots.h"

namespace quarn::detail {

namespace {

// A read of mode QnLockModeNone outside any hold of the header-page lock
// takes no lock at all where the journal vouches for it (pager/
// unlocked_read.h): the page is read first (or served as an earlier such
// read left it), the journal's header after, and the record is taken only
// if no change of the file began or ended since this program last looked
// under the header-page lock, so the page read is one that the last change
// to finish before then left, whole. The read looks at the record's bytes,
// CRC and slot list only, never at its lock count. Otherwise, or when the
// read finds anything amiss, it answers kNotKept and the read is done under
// the header-page lock, which reports what it finds.
Code TryReadWithoutLocks(const Db& db, int32_t address, uint8_t* buffer, int32_t& crc) {
  if (HoldsHeaderLock(db)) return kNotKept;
  UnlockedRead read(db);
  if (!read.possible()) return kNotKept;
  LockedSlot slot;
  if (!slot.Open(db, address).ok()) return kNotKept;
  const int32_t found = RecordCrc(db, slot.data());
  if (found != slot.storedCrc() || !read.Confirm()) return kNotKept;
  std::memcpy(buffer, slot.data(), static_cast<size_t>(db.recordLength));
  crc = found;
  return QnOk;
}

// One attempt at a read; kRetry when the record is busy and the mode waits:
// the attempt then gives back the page and header locks before the pause.
// QnLockModeNone needs no record locks (locks may be nullptr).
Code TryRead(const Db& db, const RecordLocks* locks, int32_t address, uint8_t* buffer,
             int16_t lockMode, int32_t& crc) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  LockedSlot slot;
  if (const Code rc = slot.Open(db, address); !rc.ok()) return rc;
  if (TakesLock(lockMode) && slot.lockCount() != 0)
    return WaitCanEnd(*locks, lockMode, address, slot.lockCount()) ? kRetry : QnErrBusy;
  crc = RecordCrc(db, slot.data());
  if (crc != slot.storedCrc()) return QnErrBadCrc;
  std::memcpy(buffer, slot.data(), static_cast<size_t>(db.recordLength));
  if (lockMode == QnLockModeNone) return header.Finish(QnOk);
  return header.Finish(ApplyLockMode(db, *locks, lockMode, address));
}

Code ReadWithRetries(const Db& db, const RecordLocks* locks, int32_t address, uint8_t* buffer,
                     int16_t lockMode, int32_t& crc) {
  if (!ValidLockMode(lockMode)) return QnErrInvalid;
  if (lockMode == QnLockModeNone)
    if (const Code rc = TryReadWithoutLocks(db, address, buffer, crc); rc != kNotKept) return rc;
  Backoff wait;
  for (;;) {
    const Code rc = TryRead(db, locks, address, buffer, lockMode, crc);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

}  // namespace

bool ValidLockMode(int16_t lockMode) { return lockMode >= 0 && lockMode < kLockModes; }

bool TakesLock(int16_t lockMode) {
  return lockMode == QnLockModeWaitAndLock || lockMode == QnLockModeFailOrLock;
}

bool FailsWhenBusy(int16_t lockMode) {
  return lockMode == QnLockModeFailBusy || lockMode == QnLockModeFailOrLock;
}

bool ReleasesLock(int16_t lockMode) { return lockMode == QnLockModeRelease; }

bool UpdateFindsBusy(int16_t lockMode, int16_t lockCount) {
  // These two modes take one lock to be the caller's own.
  if (lockMode == QnLockModeNone || lockMode == QnLockModeRelease) return lockCount > 1;
  return lockCount != 0;
}

bool WaitCanEnd(const RecordLocks& locks, int16_t lockMode, int32_t address, int16_t lockCount) {
  return !FailsWhenBusy(lockMode) && lockCount > locks.ownLocks(address);
}

Code ApplyLockMode(const Db& db, const RecordLocks& locks, int16_t lockMode, int32_t address) {
  if (TakesLock(lockMode)) return TakeRecordLock(db, locks.held, address);
  if (ReleasesLock(lockMode)) return DropRecordLock(db, locks.held, address);
  return QnOk;
}

Code LockedSlot::Place(const Db& db, int32_t address) {
  db_ = &db;
  page_number_ = layout::AddressPage(address);
  offset_ = layout::AddressOffset(address);
  if (page_number_ < 1 || page_number_ > layout::kMaxPageNumber || !db.Slots().OffsetValid(offset_))
    return QnErrNotDataPage;
  return QnOk;
}

Code LockedSlot::Open(const Db& db, int32_t address) {
  if (const Code rc = Place(db, address); !rc.ok()) return rc;
  return Reread();
}

Code LockedSlot::Reread() {
  DataPageRead read;
  // A page wholly past the end of the file is no data page; one that the
  // end of the file cuts short reads short (-16).
  if (const Code rc = read.Load(*db_, page_number_); !rc.ok()) {
    const bool pastTheEnd = PagePosition(*db_, page_number_) >= QnFileSize(db_->file);
    return rc == QnErrShortPage && pastTheEnd ? Code(QnErrNotDataPage) : rc;
  }
  if (const Code rc = read.Check(QnErrNotDataPage, QnErrNotInChain); !rc.ok()) return rc;
  if (read.slots().IsFree(offset_)) return QnErrNoRecord;
  page_ = read.page();
  return QnOk;
}

Code LockedSlot::Write() { return PageIo(*db_, page_number_, Transfer::kWrite); }

Code ReadRecord(const Db& db, const RecordLocks& locks, int32_t address, uint8_t* buffer,
                int16_t lockMode, int32_t& crc) {
  return ReadWithRetries(db, &locks, address, buffer, lockMode, crc);
}

Code ReadRecordBytes(const Db& db, int32_t address, uint8_t* buffer) {
  int32_t crc = 0;
  return ReadWithRetries(db, nullptr, address, buffer, QnLockModeNone, crc);
}

Code RemoveStoredRecord(const Db& db, int32_t address, int32_t expectedCrc,
                        std::vector<uint8_t>& removed) {
  LockedSlot slot;
  if (const Code rc = slot.Open(db, address); !rc.ok()) return rc;
  if (slot.lockCount() != 0) return QnErrBusy;
  if (expectedCrc != 0 && slot.storedCrc() != expectedCrc) return QnErrChanged;
  removed.assign(slot.data(), slot.data() + db.recordLength);
  const int32_t portion = slot.portion();
  // The portion goes first: once the slot is free another record may take
  // it, and its portion address with it.
  if (portion != 0) {
    if (const Code rc = FreeHeapChain(db, portion); !rc.ok()) return rc;
  }
  return ReleaseSlot(db, address);
}

Code CheckBusyFlag(const Db& db) {
  int16_t busy = 0;
  if (const Code rc = ReadHeaderWord(db, layout::hdr::kBusyFlag, busy); !rc.ok()) return rc;
  return busy != 0 ? Code(QnErrBusy) : Code(QnOk);
}

}  // namespace quarn::detail
