// QnNextAutoValue and QnSetAutoValue: the counters of QnAuto fields
// (record/auto_values.h) of the database the last operation worked on.
#include <string>

#include "api/engine_state.h"
#include "api/handles.h"
#include "pager/header_lock.h"
#include "record/auto_values.h"

using namespace quarn::detail;

namespace {

// Selects the database the last operation worked on again, with its field
// definitions, so that a counter is never looked up in another database's
// table; then runs body on the field under the header-page lock.
template <typename Body>
Code WithAutoField(const std::string& fieldName, Body body) {
  if (const Code rc = SelectHandle(Engine().currentHandle, "", false, true); !rc.ok()) return rc;
  const Db db = CurrentDb();
  size_t index = 0;
  if (const Code rc = FindAutoField(db, Engine().fields, fieldName, index); !rc.ok()) return rc;
  HeaderLock header(db);
  if (!header.held()) return header.code();
  return header.Finish(body(db, Engine().fields[index]));
}

}  // namespace

int16_t QnNextAutoValue(const std::string& fieldName, int32_t& value) {
  return WithAutoField(fieldName, [&](const Db& db, const QnFieldEntry& field) {
    return TakeNextAutoValue(db, field, value);
  });
}

int16_t QnSetAutoValue(const std::string& fieldName, int32_t value) {
  return WithAutoField(fieldName, [&](const Db& db, const QnFieldEntry& field) {
    return StoreAutoValue(db, field, value);
  });
}
