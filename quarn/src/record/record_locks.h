// Record locks: a record's lock count in its slot (word at slot offset 4),
// which all programs share, plus the held-record table of the handle
// through which this program took the lock. They last across operations
// until they are dropped, the handle is closed or the database is reset.
//
// Every count is read and written under the header-page lock (taken here,
// nested when the caller holds it): so no count changes while another
// program's change is open, and none between a writer's death and the
// rollback of its journal, which the next holder of that lock runs first.
// A count is written around the change in progress, never in it: taking a
// change back never takes a lock back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The record locks this program holds through one handle.
class HeldRecords {
 public:
  static constexpr size_t kCapacity = 101;

  bool Holds(int32_t address) const;
  int16_t count() const { return count_; }
  // How many entries hold the address (a record locked twice is entered
  // twice).
  int32_t Count(int32_t address) const;

 private:
  friend Code TakeRecordLock(const Db&, HeldRecords&, int32_t);
  friend bool ForgetRecordLock(HeldRecords&, int32_t);
  friend Code ReleaseRecordLocks(const Db&, HeldRecords&);

  std::array<int32_t, kCapacity> addresses_{};  // 0: free entry
  int16_t count_ = 0;
};

// What a record operation knows of record locks: the handle's table, and
// how many locks on a record this program holds through all its handles on
// the file. A wait for a record whose every lock is this program's own
// could never end: the program cannot release them while it waits.
struct RecordLocks {
  HeldRecords& held;
  std::function<int32_t(int32_t address)> ownLocks;
};

// Enters the address in the table and adds 1 to the record's lock count.
// 0; -254 address 0; -34 an address that is no slot of the file; -30 the
// table is full; file errors.
Code TakeRecordLock(const Db& db, HeldRecords& held, int32_t address);

// Removes the address from the table and subtracts 1 from the lock count
// (never below 0). 0; -254 address 0; -31 not held through this handle
// (nothing written); file errors.
Code DropRecordLock(const Db& db, HeldRecords& held, int32_t address);

// Removes the address from the table only, for a lock whose lowered count
// a change of the record's page writes (LoweredLockCount). false when the
// address is not held through this handle.
bool ForgetRecordLock(HeldRecords& held, int32_t address);

// The stored count after one lock is dropped: one less, never below 0 (a
// count of 0 or less counts as 1).
int16_t LoweredLockCount(int16_t count);

// Drops every record lock in the table.
Code ReleaseRecordLocks(const Db& db, HeldRecords& held);

}  // namespace quarn::detail
