// Record reads and deletes shared by the record operations, navigation and
// index building. All work on the current database (the handle is current).
#pragma once

#include <cstdint>

namespace records {

// Record lock modes of QnInsert, QnUpdate, QnGetRecord and QnGetRecordAt:
//
//   mode  a read                          an update finds the record busy  when busy     afterwards
//   0     no check                        lock count above 1               wait          nothing
//   1     no check                        lock count not 0                 wait          nothing
//   2     busy when the lock count is     lock count not 0                 wait          lock the record
//         not 0
//   3     no check                        lock count not 0                 fail, -12     nothing
//   4     busy when the lock count is     lock count not 0                 fail, -12     lock the record
//         not 0
//   5     no check                        lock count above 1               wait          release one lock
//
// To wait is to give back the page and header locks, ask the cancel test,
// pause and try again from the start; a cancelled wait fails with -12.
inline constexpr int16_t kLockModes = 6;

// Reads the record at address into buffer (recordLength bytes) with the
// lock mode's busy check and lock action, under the header-page lock and
// the record's page lock. -34 when the address leads to no data page slot,
// -254 when the slot is free, -32 when the bytes do not match their CRC-32.
int16_t ReadRecord(int32_t address, uint8_t* buffer, int16_t lockMode);

// A plain read (lock mode 0).
inline int16_t ReadRecordBytes(int32_t address, uint8_t* buffer) {
  return ReadRecord(address, buffer, 0);
}

// Deletes the record at address: -12 when the database is busy or the
// record is locked at all; -37 when expectedCrc is not 0 and the stored
// record no longer has it. Its portion is freed, its slot released and its
// keys removed from every index.
int16_t DeleteRecord(int32_t address, int32_t expectedCrc);

// The CRC-32 the engine stores beside a record's bytes.
int32_t RecordCrc(const uint8_t* record);

}  // namespace records
