// Record locks: a record's lock count in its slot (word at slot offset 4),
// which all programs share, plus the held-record table of the handle
// through which this program took the lock. They last across operations
// until they are dropped, the handle is closed or the database is reset.
#pragma once

#include <cstdint>

// Enters the address in the current handle's held-record table and adds 1
// to the record's lock count. 0; -254 address 0; -34 an address that is no
// slot of the file; -30 the table is full; file errors.
int16_t QnTakeRecordLock(int32_t address);

// Removes the address from the table and subtracts 1 from the lock count
// (never below 0). 0; -254 address 0; -31 not held through this handle
// (nothing written); file errors.
int16_t QnDropRecordLock(int32_t address);

// Drops every record lock held through the current handle, each under the
// lock of [slot + 4, slot + 4 + pageSize).
int16_t QnReleaseRecordLocks();

// Whether the current handle holds a lock on the record.
bool QnHoldsRecordLock(int32_t address);

// How many locks on the record this program holds through all its handles
// on the current database's file. A wait for a record whose every lock is
// this program's own could never end: the program cannot release them
// while it waits.
int32_t QnOwnRecordLocks(int32_t address);
