// Record navigation on the current database: the moves that record
// operations and index building make on the handle that is already current
// (SelectHandle has run). Each sets the current record and both end flags
// of the working copy; the caller saves the handle.
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Seek and step modes of the index-order cursor.
inline constexpr int16_t kSeekEqual = 0;
inline constexpr int16_t kSeekGreaterOrEqual = 1;
inline constexpr int16_t kSeekGreater = 2;
inline constexpr int16_t kSeekLessOrEqual = 3;
inline constexpr int16_t kSeekLess = 4;
inline constexpr int16_t kStepNext = 5;
inline constexpr int16_t kStepPrev = 6;

// The saved counter that no index's change counter matches once the index
// has changed at all: a cursor holding it finds its record again by key.
inline constexpr int32_t kUntrusted = INT32_MIN;

// First or last record of the current index (or physical order).
Code MoveFirst(const Db& db);
Code MoveLast(const Db& db);
// Next or previous record; -254 without a current record. A walk of steps
// that has met more records than the file has slots goes round a cycle of
// a damaged chain or tree and ends with -19 (physical order) or -36.
Code MoveNext(const Db& db);
Code MovePrev(const Db& db);

// The first record in physical order becomes current (none on an empty
// database), both end flags -1 when there is none and 0 otherwise; the
// remembered CRC and portion details are cleared. Errors: -19 for a chain
// that leaves the file, meets a page that is no data page or does not end;
// page I/O errors. On an error there is no current record and both flags
// are set.
Code MoveFirstPhysical(const Db& db);
// The record after the current one in physical order (there is one); -19
// as for MoveNext once the walk has met more records than the file holds.
Code MoveNextPhysical(const Db& db);

// Clears the current record and what the handle remembers of it.
void ForgetCurrentRecord();

// Makes the next step in index order find the current record by its key.
void ForgetPosition();

}  // namespace quarn::detail
