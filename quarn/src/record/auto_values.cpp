#include "record/auto_values.h"

#include "format/bytes.h"
#include "api/engine_state.h"
#include "record/fields.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

eng::State& E() { return eng::Engine(); }

constexpr int32_t kLastValue = 2147483647;

int64_t CounterPosition(const QnFieldEntry& field) {
  return field.definitionPosition + layout::fielddef::kAutoValue;
}

// The QnAuto field of that name in the loaded field table: -7 for none.
int16_t FindAutoField(const std::string& fieldName, size_t& index) {
  if (QnTrimText(fieldName).empty() || E().work.recordLength <= 0 || E().fields.empty())
    return QnErrBadFieldDef;
  const int found = QnFindField(fieldName);
  if (found < 0 || E().fields[static_cast<size_t>(found)].type != QnAuto) return QnErrBadFieldDef;
  index = static_cast<size_t>(found);
  return QnOk;
}

// Next number of a field: the stored counter plus one, 0 after the largest.
// The caller holds the header-page lock.
int16_t TakeNext(const QnFieldEntry& field, int32_t& value) {
  int32_t counter = 0;
  if (const int16_t rc = QnReadFileLong(E().work.fileHandle, CounterPosition(field), counter); rc != QnOk)
    return rc;
  value = counter < kLastValue ? counter + 1 : 0;
  return QnWriteFileLong(E().work.fileHandle, CounterPosition(field), value);
}

int16_t Store(const QnFieldEntry& field, int32_t value) {
  return QnWriteFileLong(E().work.fileHandle, CounterPosition(field), value);
}

// Selects the database the last operation worked on again, with its field
// definitions, so that a counter is never looked up in another database's
// table.
int16_t ReselectWithFields() { return QnSelectHandle(E().currentHandle, "", false, true); }

template <typename Body>
int16_t WithAutoField(const std::string& fieldName, Body body) {
  if (const int16_t rc = ReselectWithFields(); rc != QnOk) return rc;
  size_t index = 0;
  if (const int16_t rc = FindAutoField(fieldName, index); rc != QnOk) return rc;
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  const int16_t rc = body(E().fields[index]);
  QnUnlockHeader();
  return rc;
}

}  // namespace

namespace autovalues {

int16_t AssignOnInsert(uint8_t* record, Assigned& assigned) {
  assigned.clear();
  for (size_t i = 0; i < E().fields.size(); ++i) {
    const QnFieldEntry& field = E().fields[i];
    if (field.type != QnAuto) continue;
    if (bytes::GetLong(record, field.offset) != 0) continue;  // the caller's own number
    int32_t value = 0;
    if (const int16_t rc = TakeNext(field, value); rc != QnOk) {
      TakeBack(record, assigned);
      return rc;
    }
    bytes::PutLong(record, field.offset, value);
    assigned.push_back({i, value});
  }
  return QnOk;
}

void TakeBack(uint8_t* record, const Assigned& assigned) {
  for (const Assignment& a : assigned) {
    const QnFieldEntry& field = E().fields[a.field];
    Store(field, a.value == 0 ? kLastValue : a.value - 1);
    bytes::PutLong(record, field.offset, 0);
  }
}

}  // namespace autovalues

int16_t QnNextAutoValue(const std::string& fieldName, int32_t& value) {
  return WithAutoField(fieldName, [&](const QnFieldEntry& field) { return TakeNext(field, value); });
}

int16_t QnSetAutoValue(const std::string& fieldName, int32_t value) {
  return WithAutoField(fieldName, [&](const QnFieldEntry& field) { return Store(field, value); });
}
