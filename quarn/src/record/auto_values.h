// Auto-increment counters of QnAuto fields. A counter is stored in its
// field's definition entry in the file (entry offset 36) and holds the last
// number handed out; it is read and written under the header-page lock, so
// that programs sharing the file never hand out a number twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace autovalues {

// The numbers an insert assigned: field table index and value.
struct Assignment {
  size_t field = 0;
  int32_t value = 0;
};
using Assigned = std::vector<Assignment>;

// For every QnAuto field of the loaded field table whose value in record is
// 0, takes the next number and writes it into record; a field the caller
// filled keeps its value.
int16_t AssignOnInsert(uint8_t* record, Assigned& assigned);

// Gives back the numbers of a failed insert: each counter is set back by
// one and the field in record becomes 0 again, so a retry gets a fresh
// number instead of storing one the counter will hand out again.
void TakeBack(uint8_t* record, const Assigned& assigned);

}  // namespace autovalues
