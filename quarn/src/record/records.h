// Reading a record and removing a stored one, and the record lock modes of
// the record operations. The header-page lock serialises the changes of all
// programs, and every program reads and writes a data page only while it
// holds it: inserts, updates, deletes, portion work, record lock counts,
// moves in physical order and locked reads all do, and a reset holds the
// lock of the whole file. So a data page's own lock, taken inside the
// header-page lock, would keep no program out, and none is taken. A read
// that takes no lock at all (pager/unlocked_read.h) looks only at what the
// journal vouches for. Each record carries the CRC-32 of its bytes (slot offset 12): a
// read that finds another CRC reports a damaged record (-32); an update or
// delete whose remembered CRC differs from the stored one reports that
// another program changed the record meanwhile (-37).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/data_page.h"
#include "os/code.h"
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
bool UpdateFindsBusy(int16_t lockMode, int16_t lockCount);
// A busy record is waited for in the waiting modes, unless every lock on it
// is this program's own: nothing could free it during the wait.
bool WaitCanEnd(const RecordLocks& locks, int16_t lockMode, int32_t address, int16_t lockCount);

// What the lock mode does once the operation has succeeded: lock the
// record, release one lock, or nothing (the record lock functions take the
// header-page lock, nested when it is held). Its result is the operation's.
Code ApplyLockMode(const Db& db, const RecordLocks& locks, int16_t lockMode, int32_t address);

// One attempt of an operation that waits for a busy record.
inline constexpr int16_t kRetry = 1;

// A record's slot with its data page read into the page buffer, under the
// header-page lock (or, for a read that takes no lock, vouched for by the
// journal afterwards).
class LockedSlot {
 public:
  // Reads the page and checks that address names a used slot of a data
  // page: -34 no data page slot, -254 a free slot, -19 a broken free list.
  Code Open(const Db& db, int32_t address);
  // Reads the page again (the buffer served other pages meanwhile).
  Code Reread();
  Code Write();

  int16_t lockCount() const { return page_->lockCount(offset_); }
  int32_t storedCrc() const { return page_->crc(offset_); }
  int32_t portion() const { return page_->portion(offset_); }
  uint8_t* data() const { return page_->data(offset_); }
  void StoreCrc(int32_t crc) { page_->setCrc(offset_, crc); }
  // One lock fewer in the page's copy (never below 0), as DropRecordLock
  // writes it.
  void LowerLockCount() { page_->setLockCount(offset_, LoweredLockCount(lockCount())); }

 private:
  // Takes the slot's place from address: -34 for no slot of a data page.
  Code Place(const Db& db, int32_t address);

  const Db* db_ = nullptr;
  int32_t page_number_ = 0;
  int32_t offset_ = 0;
  std::optional<DataPageView> page_;
};

// Reads the record at address into buffer (recordLength bytes) with the
// lock mode's busy check and lock action, under the header-page lock (a
// plain read takes none where the journal vouches for it). -34 when the
// address leads to no data page slot,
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
