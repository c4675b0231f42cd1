// Variable-length portions of records: a byte string of up to 32767 bytes
// per record, kept outside the slot as a chain of pieces in heap pages
// (kind 5). The slot's long at offset 0 holds the first piece's address.
// For a portion, the first piece's back link is the owning record's
// address, every piece's total-length field holds the whole portion's
// length, and the sequence numbers run 0, 1, 2 ... along the chain.
//
// A portion write is one change: the new chain, the slot switched to it and
// the old chain freed, or (after any failure) none of these.
#pragma once

#include <cstdint>
#include <string>

#include "os/code.h"
#include "pager/db.h"
#include "record/record_locks.h"

namespace quarn::detail {

// The longest portion a reader can take back.
inline constexpr int32_t kLongestPortion = 32767;

// Reads the portion of the record at owner into text's storage (its size is
// the room): total receives the portion's length, -2 when it does not fit.
// The lock modes are those of the record operations (quarn/quarn.h).
Code ReadPortion(const Db& db, const RecordLocks& locks, int32_t owner, std::string& text,
                 int16_t lockMode, int32_t& total);

// Where the record's slot points once a write switched it to a new chain.
struct PortionSwitch {
  bool done = false;
  int32_t first = 0;  // the new chain's first piece, 0 for an empty text
};

// Makes text the portion of the record at owner. -37 when currentCrc (the
// CRC this handle remembers, 0 for none) differs from the stored one; a
// busy record is waited for, or fails with -12 in the modes that fail at
// once. switched tells whether the slot was switched: the portion is stored
// even when the lock mode's step after it fails (-30).
Code WritePortion(const Db& db, const RecordLocks& locks, int32_t owner, int32_t currentCrc,
                  const std::string& text, int16_t lockMode, PortionSwitch& switched);

}  // namespace quarn::detail
