#include "engine_access.h"

#include "keys.h"

namespace qnm {

void LoadedIndexDefinition(int16_t& unique, std::vector<QnSegmentDef>& segments) {
  const eng::IndexDescriptor& index = eng::Engine().index;
  unique = index.unique ? -1 : 0;
  segments = index.segments;
}

}  // namespace qnm
