/*
 * Hands out auto-increment numbers by reading and rewriting a 4-byte counter inside the field's
 * definition entry in the database file. AssignAutoValues takes one number for each auto field
 * that is 0 in the record, and on a failure sets the fields it already numbered back to 0. The
 * counters it advanced are not put back here; that is left to the rollback of the change.
 */
#include "record/auto_values.h"

#include "format/bytes.h"
#include "format/layout.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

constexpr int32_t kLastValue = 2147483647;

// The counter's place: its definition entry lies at definitionPosition.
struct CounterPlace {
  int32_t page;
  int32_t offset;
};

// Splits the counter's file position into page and offset: with 4096-byte pages, an entry at 4196
// has its counter at 4232, so page 1, offset 136.
CounterPlace CounterOf(const Db& db, const QnFieldEntry& field) {
  const int64_t position = field.definitionPosition + layout::fielddef::kAutoValue;
  return {static_cast<int32_t>(position / db.pageSize), static_cast<int32_t>(position % db.pageSize)};
}

}  // namespace

Code FindAutoField(const Db& db, const FieldTable& fields, const std::string& name, size_t& index) {
  if (QnTrimText(name).empty() || db.recordLength <= 0 || fields.empty()) return QnErrBadFieldDef;
  const int found = FindField(fields, name);
  if (found < 0 || fields[static_cast<size_t>(found)].type != QnAuto) return QnErrBadFieldDef;
  index = static_cast<size_t>(found);
  return QnOk;
}

Code TakeNextAutoValue(const Db& db, const QnFieldEntry& field, int32_t& value) {
  const CounterPlace at = CounterOf(db, field);
  int32_t counter = 0;
  if (const Code rc = ReadLong(db, at.page, at.offset, counter); !rc.ok()) return rc;
  // Comparing before adding keeps the sum from overflowing. At 2147483647 the 0 is also stored, so
  // the call after that gives 1.
  value = counter < kLastValue ? counter + 1 : 0;
  return WriteLong(db, at.page, at.offset, value);
}

Code StoreAutoValue(const Db& db, const QnFieldEntry& field, int32_t value) {
  const CounterPlace at = CounterOf(db, field);
  return WriteLong(db, at.page, at.offset, value);
}

Code AssignAutoValues(const Db& db, const FieldTable& fields, uint8_t* record,
                      AutoAssignments& assigned) {
  assigned.clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    const QnFieldEntry& field = fields[i];
    if (field.type != QnAuto) continue;
    if (bytes::GetLong(record, field.offset) != 0) continue;  // the caller's own number
    int32_t value = 0;
    if (const Code rc = TakeNextAutoValue(db, field, value); !rc.ok()) {
      // The field that failed is not in assigned and still holds 0, so only the earlier ones need
      // resetting.
      ForgetAutoValues(fields, record, assigned);
      return rc;
    }
    bytes::PutLong(record, field.offset, value);
    assigned.push_back({i, value});
  }
  return QnOk;
}

void ForgetAutoValues(const FieldTable& fields, uint8_t* record, const AutoAssignments& assigned) {
  for (const AutoAssignment& a : assigned) bytes::PutLong(record, fields[a.field].offset, 0);
}

}  // namespace quarn::detail
