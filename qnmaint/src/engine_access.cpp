/*
 * Wraps the engine's maintenance calls, so that callers get plain index definitions, field sizes
 * and auto values.
 */
#include "engine_access.h"

#include "numbers.h"

namespace qnm {

void LoadedIndexDefinition(int16_t& unique, std::vector<QnSegmentDef>& segments) {
  const QnLoadedIndex index = QnGetWorkingState().index;
  unique = index.unique ? -1 : 0;
  segments = index.segments;
}

int32_t TypeSize(const QnFieldDef& field) { return QnFieldSize(field.type, field.length); }

int16_t PeekAutoValue(int16_t handle, const std::string& name, int32_t& next) {
  if (const int16_t rc = QnSelectDatabase(handle, "", true, true); rc != 0) return rc;
  const QnHeaderHold hold;
  if (hold.rc() != 0) return hold.rc();
  int16_t rc = QnNextAutoValue(name, next);
  // Stores the counter that comes before the number just drawn, so the next insert draws it again.
  if (rc == 0) rc = QnSetAutoValue(name, CounterBefore(next));
  return rc;
}

}  // namespace qnm
