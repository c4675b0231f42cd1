// Record operations: insert, update, read, delete and record locks.
//
// Every operation holds the header-page lock from start to end, which
// serialises the changes of all programs sharing the file and keeps every
// other program away from the record's page (record/records.h). Record
// locks are counts in the slots (offset 4) plus this handle's table of held
// records; they stop other programs' updates, locking reads and deletes,
// not their plain reads.
#include <cstring>
#include <vector>

#include "api/cursor.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "format/names.h"
#include "index/index_directory.h"
#include "index/index_maintenance.h"
#include "os/backoff.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/auto_values.h"
#include "record/fields.h"
#include "record/records.h"
#include "record/slots.h"

using namespace quarn::detail;

namespace {

EngineState& E() { return Engine(); }
QnDatabaseState& Work() { return E().work; }

// The keys the handle's batch keeps back instead of inserting them, or
// nullptr.
DeferredKeys* KeptKeys() {
  HandleSlot* slot = OpenSlot(E().currentHandle);
  if (slot == nullptr || !slot->batch || !slot->batch->deferred.active()) return nullptr;
  return &slot->batch->deferred;
}

Code Insert(uint8_t* record, int16_t lockMode) {
  if (Work().recordLength <= 0) return QnErrNoRecord;
  if (!ValidLockMode(lockMode)) return QnErrInvalid;
  const Db db = CurrentDb();
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (const Code rc = CheckBusyFlag(db); !rc.ok()) return rc;
  // Keys kept back by the batch need no index directory: it read the
  // indexes when it began, and no index changes before they are built.
  DeferredKeys* const kept = KeptKeys();
  if (kept == nullptr) {
    if (const Code rc = LoadIndexDirectory(db, E().indexNames); !rc.ok()) return rc;
  }
  if (const Code rc = E().fieldDefs.Load(db, E().fields); !rc.ok()) return rc;
  AutoAssignments assigned;
  if (const Code rc = AssignAutoValues(db, E().fields, record, assigned); !rc.ok()) return rc;
  const int32_t crc = RecordCrc(db, record);
  int32_t address = 0;
  Code rc = TakeSlot(db, record, crc, address);
  if (rc.ok())
    rc = kept != nullptr ? kept->Add(record, address)
                         : IndexAddRecord(db, E().indexNames, E().index, record, address);
  // A failed insert leaves nothing in the file (its change is taken back),
  // and the numbers it wrote into the buffer go too, so that a retry gets
  // fresh ones.
  if (rc = header.Finish(rc); !rc.ok()) {
    ForgetAutoValues(E().fields, record, assigned);
    return rc;
  }
  ForgetCurrentRecord();
  Work().currentRecord = address;
  Work().currentCrc = crc;
  Work().bof = 0;
  Work().eof = 0;
  // The next step in index order starts from the new record, found by its
  // key.
  ForgetPosition();
  SaveHandle();
  // The record is stored: a lock that cannot be taken now is reported, and
  // the record stays.
  return ApplyLockMode(db, CurrentRecordLocks(), lockMode, address);
}

// The handle's cursor finds its record again by key once an update changed
// any index; it follows the new key when its own index was re-keyed.
void FollowRekeyedIndexes(Code rc, const std::vector<RekeyedIndex>& rekeyed) {
  if (rekeyed.empty()) return;
  IndexState& cursor = E().currentIndex;
  cursor.savedCounter = kUntrusted;
  if (!rc.ok()) return;
  for (const RekeyedIndex& index : rekeyed)
    if (SameName(cursor.name, index.name)) cursor.key = index.newKey;
}

// One attempt at an update; kRetry when the record is busy and the mode
// waits.
Code TryUpdate(const uint8_t* record, int16_t lockMode) {
  const Db db = CurrentDb();
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (const Code rc = CheckBusyFlag(db); !rc.ok()) return rc;
  if (const Code rc = LoadIndexDirectory(db, E().indexNames); !rc.ok()) return rc;
  const int32_t address = Work().currentRecord;
  const RecordLocks locks = CurrentRecordLocks();
  LockedSlot slot;
  if (const Code rc = slot.Open(db, address); !rc.ok()) return rc;
  if (UpdateFindsBusy(lockMode, slot.lockCount()))
    return WaitCanEnd(locks, lockMode, address, slot.lockCount()) ? Code(kRetry) : Code(QnErrBusy);
  const int32_t stored = slot.storedCrc();
  if (Work().currentCrc != 0 && stored != Work().currentCrc) return QnErrChanged;
  const int32_t crc = RecordCrc(db, record);
  // A lock this handle gives back with the update is lowered in the page
  // the update writes, in the same change: taken back with it if the
  // update fails, as a release after it would never have come.
  bool releasedInChange = false;
  if (crc != stored) {
    const int32_t length = Work().recordLength;
    const std::vector<uint8_t> old(slot.data(), slot.data() + length);
    std::vector<RekeyedIndex> rekeyed;
    Code rc = IndexUpdateRecord(db, E().indexNames, E().index, old.data(), record, address, rekeyed);
    if (rc.ok()) rc = slot.Reread();
    if (rc.ok()) {
      std::memcpy(slot.data(), record, static_cast<size_t>(length));
      slot.StoreCrc(crc);
      releasedInChange = ReleasesLock(lockMode) && locks.held.Holds(address);
      if (releasedInChange) slot.LowerLockCount();
      rc = slot.Write();
    }
    // A failed update leaves the record and every index as they were.
    rc = header.Finish(rc);
    FollowRekeyedIndexes(rc, rekeyed);
    if (!rc.ok()) return rc;
  } else if (const Code rc = header.Finish(QnOk); !rc.ok()) {
    return rc;
  }
  Work().currentCrc = crc;
  SaveHandle();
  if (releasedInChange) {
    ForgetRecordLock(locks.held, address);
    return QnOk;
  }
  // The record is rewritten: a lock that cannot be taken or given back now
  // is reported, and the update stays.
  return ApplyLockMode(db, locks, lockMode, address);
}

Code Update(const uint8_t* record, int16_t lockMode) {
  if (Work().recordLength <= 0 || Work().currentRecord == 0) return QnErrNoRecord;
  if (!ValidLockMode(lockMode)) return QnErrInvalid;
  Backoff wait;
  for (;;) {
    const Code rc = TryUpdate(record, lockMode);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

// Reads the record at address, then makes it current with its CRC.
Code ReadAndRemember(int32_t address, uint8_t* buffer, int16_t lockMode) {
  if (Work().recordLength <= 0) return QnErrNoRecord;
  if (address == 0) return QnErrNoRecord;
  const Db db = CurrentDb();
  int32_t crc = 0;
  const Code rc = ReadRecord(db, CurrentRecordLocks(), address, buffer, lockMode, crc);
  // A release that finds no lock of this handle (-31) still read the record.
  if (!rc.ok() && rc != QnErrNotLocked) return rc;
  Work().currentRecord = address;
  Work().currentCrc = crc;
  return rc;
}

// Deletes the record at address: -12 when the database is busy or the
// record is locked at all; -37 when expectedCrc is not 0 and the stored
// record no longer has it. Its portion is freed, its slot released and its
// keys removed from every index.
Code DeleteRecord(const Db& db, int32_t address, int32_t expectedCrc) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (const Code rc = CheckBusyFlag(db); !rc.ok()) return rc;
  std::vector<uint8_t> removed;
  if (const Code rc = RemoveStoredRecord(db, address, expectedCrc, removed); !rc.ok()) return rc;
  return header.Finish(IndexRemoveRecord(db, E().indexNames, E().index, removed.data(), address));
}

// Deletes the current record; the record after it (in the handle's order)
// becomes current, or none when the delete or that step fails.
Code Delete(const Db& db) {
  if (Work().currentRecord == 0) return QnErrNoRecord;
  const QnDatabaseState keptDb = Work();
  const IndexState keptIndex = E().currentIndex;
  const Code moved = MoveNext(db);
  const QnDatabaseState nextDb = Work();
  const IndexState nextIndex = E().currentIndex;
  Work() = keptDb;
  E().currentIndex = keptIndex;
  const Code rc = DeleteRecord(db, keptDb.currentRecord, keptDb.currentCrc);
  if (!rc.ok() || !moved.ok()) {
    ForgetCurrentRecord();
    Work().bof = -1;
    Work().eof = -1;
    const std::string name = E().currentIndex.name;
    E().currentIndex = IndexState{};
    E().currentIndex.name = name;
  } else {
    Work() = nextDb;
    E().currentIndex = nextIndex;
  }
  return rc;
}

// Loads what a delete needs once the header page is locked (the loads'
// own header locks then only nest): the index directory and the handle's
// current index, in which the record after the deleted one is found.
Code LoadForDelete(const Db& db) {
  if (const Code rc = LoadIndexDirectory(db, E().indexNames); !rc.ok()) return rc;
  return UseHandleIndex();
}

}  // namespace

void QnInsert(int16_t handle, void* record, int16_t lockMode, int16_t& err) {
  err = SelectHandleKeepingKeys(handle);
  if (err == QnOk) err = Insert(static_cast<uint8_t*>(record), lockMode);
}

void QnUpdate(int16_t handle, const void* record, int16_t lockMode, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err == QnOk) err = Update(static_cast<const uint8_t*>(record), lockMode);
}

void QnGetRecord(int16_t handle, void* record, int16_t lockMode, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  if (Work().currentRecord == 0) {
    err = QnErrNoRecord;
    return;
  }
  err = ReadAndRemember(Work().currentRecord, static_cast<uint8_t*>(record), lockMode);
  SaveHandle();
  // The portion details of the record just read (a query that saves them).
  QnGetVarAddress(handle);
}

// The record at address becomes current; the index position is not moved,
// and the portion details of the record before are forgotten.
void QnGetRecordAt(int16_t handle, int32_t address, void* record, int16_t lockMode, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const Code rc = ReadAndRemember(address, static_cast<uint8_t*>(record), lockMode);
  if (Work().currentRecord == address) {
    Work().varAddress = 0;
    Work().varLength = 0;
    // The index position stays; only the key it was found under no longer
    // belongs to the current record.
    E().currentIndex.key.clear();
  }
  err = rc;
  SaveHandle();
}

void QnDelete(int16_t handle, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const Db db = CurrentDb();
  HeaderLock header(db);
  err = header.code();
  if (err == QnOk) err = LoadForDelete(db);
  if (err != QnOk) return;
  err = header.Finish(Delete(db));
  SaveHandle();
}

// Releases one lock on the current record. The count is rewritten under
// the header-page lock, so that it never races another program's read
// that takes a lock.
void QnUnlockRecord(int16_t handle) {
  if (!SelectHandle(handle, "", false, false).ok()) return;
  const int32_t address = Work().currentRecord;
  if (address == 0) return;
  // The operation reports nothing: a lock this handle does not hold (-31)
  // is the common case of a record read without a lock.
  Ignore(ApplyLockMode(CurrentDb(), CurrentRecordLocks(), QnLockModeRelease, address));
}

void QnUnlockAll(int16_t handle) {
  if (!SelectHandle(handle, "", false, false).ok()) return;
  // The operation reports nothing; a count it cannot give back stays in
  // the file until a reset.
  Ignore(ReleaseRecordLocks(CurrentDb(), OpenSlot(handle)->held));
}
