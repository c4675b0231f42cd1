#include "record/record_locks.h"

#include <algorithm>

#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

// Where a record's lock count lies, or page 0 when the address is no slot
// of a page of the file.
struct CountPlace {
  int32_t page = 0;
  int32_t offset = 0;
};

CountPlace LockCountPlace(const Db& db, int32_t address) {
  const int32_t page = layout::AddressPage(address);
  const int32_t slot = layout::AddressOffset(address);
  if (!PageInFile(db, page) || !db.Slots().OffsetValid(slot)) return {};
  return {page, slot + layout::slot::kLockCount};
}

// Subtracts one lock from the stored count; a count of 0 or less is taken
// as 1, so the result is never below 0. A slot that is free (its -1 mark
// where the count stands) holds no lock to drop.
Code DecrementCount(const Db& db, CountPlace at) {
  int32_t mark = 0;
  if (const Code rc = ReadLong(db, at.page, at.offset, mark); !rc.ok()) return rc;
  if (mark == -1) return QnOk;
  return WriteCounterWord(db, at.page, at.offset, LoweredLockCount(static_cast<int16_t>(mark & 0xFFFF)));
}

// Raises the lock count of the record's slot by one (a stored count below
// zero counts as zero). The caller holds the header-page lock.
Code RaiseCount(const Db& db, const CountPlace& at) {
  int16_t count = 0;
  if (const Code rc = ReadWord(db, at.page, at.offset, count); !rc.ok()) return rc;
  if (count < 0) count = 0;
  return WriteCounterWord(db, at.page, at.offset, static_cast<int16_t>(count + 1));
}

}  // namespace

bool HeldRecords::Holds(int32_t address) const {
  return address != 0 && std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

int32_t HeldRecords::Count(int32_t address) const {
  return static_cast<int32_t>(std::count(addresses_.begin(), addresses_.end(), address));
}

Code TakeRecordLock(const Db& db, HeldRecords& held, int32_t address) {
  if (address == 0) return QnErrNoRecord;
  const auto entry = std::find(held.addresses_.begin(), held.addresses_.end(), 0);
  if (entry == held.addresses_.end() || held.count_ >= static_cast<int16_t>(HeldRecords::kCapacity))
    return QnErrLockTableFull;
  const CountPlace at = LockCountPlace(db, address);
  if (at.page == 0) return QnErrNotDataPage;
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const Code rc = RaiseCount(db, at);
  // Entered only once the count is raised, so that a failed take can never
  // be dropped later against another program's lock.
  if (rc.ok()) {
    *entry = address;
    held.count_++;
  }
  return header.Finish(rc);
}

int16_t LoweredLockCount(int16_t count) { return static_cast<int16_t>(count <= 0 ? 0 : count - 1); }

bool ForgetRecordLock(HeldRecords& held, int32_t address) {
  const auto entry = std::find(held.addresses_.begin(), held.addresses_.end(), address);
  if (address == 0 || entry == held.addresses_.end()) return false;
  *entry = 0;
  if (held.count_ > 0) held.count_--;
  return true;
}

Code DropRecordLock(const Db& db, HeldRecords& held, int32_t address) {
  if (address == 0) return QnErrNoRecord;
  if (!ForgetRecordLock(held, address)) return QnErrNotLocked;
  const CountPlace at = LockCountPlace(db, address);
  if (at.page == 0) return QnErrNotDataPage;
  HeaderLock header(db);
  if (!header.held()) return header.code();
  return header.Finish(DecrementCount(db, at));
}

Code ReleaseRecordLocks(const Db& db, HeldRecords& held) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  held.count_ = 0;
  Code rc = QnOk;
  for (int32_t& address : held.addresses_) {
    if (address == 0) continue;
    const CountPlace at = LockCountPlace(db, address);
    address = 0;
    if (at.page == 0) continue;
    rc = DecrementCount(db, at);
    if (!rc.ok()) break;
  }
  return header.Finish(rc);
}

}  // namespace quarn::detail
