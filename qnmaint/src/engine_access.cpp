#include "engine_access.h"

#include "index/keys.h"
#include "numbers.h"

namespace qnm {

void LoadedIndexDefinition(int16_t& unique, std::vector<QnSegmentDef>& segments) {
  const QnLoadedIndex index = QnGetWorkingState().index;
  unique = index.unique ? -1 : 0;
  segments = index.segments;
}

int16_t PeekAutoValue(int16_t handle, const std::string& name, int32_t& next) {
  if (const int16_t rc = QnSelectHandle(handle, "", true, true); rc != 0) return rc;
  if (const int16_t rc = QnLockHeader(); rc != 0) return rc;
  int16_t rc = QnNextAutoValue(name, next);
  if (rc == 0) rc = QnSetAutoValue(name, CounterBefore(next));
  QnUnlockHeader();
  return rc;
}

}  // namespace qnm
