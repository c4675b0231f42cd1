// Reading a record and removing a stored one, and the record lock modes of
// the record operations. The header-page lock serialises the changes of all
// programs; the record's page lock is held while its slot is read or
// written. Each record carries the CRC-32 of its bytes (slot offset 12): a
// read that finds another CRC reports a damaged record (-32); an update or
// delete whose remembered CRC differs from the stored one reports that
// another program changed the record meanwhile (-37).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/data_page.h"
#include "os/code.h"
#include "os/range_lock.h"
#include "pager/db.h"
#include "record/record_locks.h"

namespace quarn::detail {

// The record lock modes (QnLockMode... in quarn/quarn.h, with the table of
// what each does).
inline constexpr int16_t kLockModes = 6;

bool ValidLockMode(int16_t lockMode);
// The modes that lock the record afterwards (and find a read busy), the
// ones that fail at once on a busy record, and the one that releases a lock.
bool TakesLock(int16_t lockMode);
bool FailsWhenBusy(int16_t lockMode);
bool ReleasesLock(int16_t lockMode);
// Lock modes 3 to 5 wait at most the lock timeout for the page; 0 to 2
// wait until cancelled.
bool TimedPageLock(int16_t lockMode);
bool UpdateFindsBusy(int16_t lockMode, int16_t lockCount);
// A busy record is waited for in the waiting modes, unless every lock on it
// is this program's own: nothing could free it during the wait.
bool WaitCanEnd(const RecordLocks& locks, int16_t lockMode, int32_t address, int16_t lockCount);

// What the lock mode does once the operation has succeeded: lock the
// record, release one lock, or nothing; the record's page is locked. Its
// result is the operation's.
Code ApplyLockMode(const Db& db, const RecordLocks& locks, int16_t lockMode, int32_t address);
// The same for a record whose page is not locked yet.
Code ApplyLockModeOnPage(const Db& db, const RecordLocks& locks, int16_t lockMode, int32_t address);

// One attempt of an operation that waits for a busy record.
inline constexpr int16_t kRetry = 1;

// A record's slot with its data page read into the page buffer, the page
// locked while the object lives.
class LockedSlot {
 public:
  // Locks the page (waiting until cancelled, or the lock timeout when
  // timed), reads it and checks that address names a used slot of a data
  // page: -34 no data page slot, -254 a free slot, -19 a broken free list.
  Code Open(const Db& db, int32_t address, bool timed);
  // The same without the page lock, for a reader that holds the header-page
  // lock and neither reads nor writes the record's lock count.
  Code OpenUnlocked(const Db& db, int32_t address);
  // Reads the page again (the buffer served other pages meanwhile).
  Code Reread();
  Code Write();

  int16_t lockCount() const { return page_->lockCount(offset_); }
  int32_t storedCrc() const { return page_->crc(offset_); }
  int32_t portion() const { return page_->portion(offset_); }
  uint8_t* data() const { return page_->data(offset_); }
  void StoreCrc(int32_t crc) { page_->setCrc(offset_, crc); }

 private:
  // Takes the slot's place from address: -34 for no slot of a data page.
  Code Place(const Db& db, int32_t address);

  const Db* db_ = nullptr;
  int32_t page_number_ = 0;
  int32_t offset_ = 0;
  RangeLock lock_ = RangeLock::None();
  std::optional<DataPageView> page_;
};

// Reads the record at address into buffer (recordLength bytes) with the
// lock mode's busy check and lock action, under the header-page lock and,
// for the modes that take or release a record lock, the record's page lock. -34 when the address leads to no data page slot,
// -254 when the slot is free, -32 when the bytes do not match their CRC-32.
// crc receives the CRC-32 of the bytes read.
Code ReadRecord(const Db& db, const RecordLocks& locks, int32_t address, uint8_t* buffer,
                int16_t lockMode, int32_t& crc);
// A plain read (lock mode 0), which takes and checks no record lock.
Code ReadRecordBytes(const Db& db, int32_t address, uint8_t* buffer);

// Takes the record at address out of its slot: -12 when the record is
// locked at all; -37 when expectedCrc is not 0 and the stored record no
// longer has it. Its portion is freed and its slot released; removed gets
// the record's bytes. The caller holds the header-page lock.
Code RemoveStoredRecord(const Db& db, int32_t address, int32_t expectedCrc,
                        std::vector<uint8_t>& removed);

// -12 when the header's busy flag is set.
Code CheckBusyFlag(const Db& db);

}  // namespace quarn::detail
