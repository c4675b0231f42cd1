// Record navigation on the current database: the moves that record
// operations and index building make on the handle that is already current
// (QnSelectHandle has run). Each sets the current record and both end flags
// of the working copy; the caller saves the handle.
#pragma once

#include <cstdint>

namespace cursor {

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
int16_t MoveFirst();
int16_t MoveLast();
// Next or previous record; -254 without a current record.
int16_t MoveNext();
int16_t MovePrev();

// Clears the current record and what the handle remembers of it.
void ForgetCurrentRecord();

// Makes the next step in index order find the current record by its key.
void ForgetPosition();

}  // namespace cursor
