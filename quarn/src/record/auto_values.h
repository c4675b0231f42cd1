// Auto-increment counters of QnAuto fields. A counter is stored in its
// field's definition entry in the file (entry offset 36) and holds the last
// number handed out; it is read and written under the header-page lock, so
// that programs sharing the file never hand out a number twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/code.h"
#include "pager/db.h"
#include "record/fields.h"

namespace quarn::detail {

// The numbers an insert assigned: field table index and value.
struct AutoAssignment {
  size_t field = 0;
  int32_t value = 0;
};
using AutoAssignments = std::vector<AutoAssignment>;

// For every QnAuto field of the field table whose value in record is 0,
// takes the next number and writes it into record; a field the caller
// filled keeps its value.
Code AssignAutoValues(const Db& db, const FieldTable& fields, uint8_t* record,
                      AutoAssignments& assigned);

// Forgets the numbers of a failed insert in record: each field it numbered
// becomes 0 again, so a retry gets a fresh number. (The counters went back
// with the insert's change.)
void ForgetAutoValues(const FieldTable& fields, uint8_t* record, const AutoAssignments& assigned);

// The QnAuto field of that name in the table: -7 for none.
Code FindAutoField(const Db& db, const FieldTable& fields, const std::string& name, size_t& index);

// Next number of a field: the stored counter plus one, 0 after the largest.
// The caller holds the header-page lock.
Code TakeNextAutoValue(const Db& db, const QnFieldEntry& field, int32_t& value);
// Stores the counter of a field (the caller holds the header-page lock).
Code StoreAutoValue(const Db& db, const QnFieldEntry& field, int32_t value);

}  // namespace quarn::detail
