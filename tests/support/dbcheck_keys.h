// Keys as the checker sees them: segments read from an index definition,
// keys built from record data, and the engine's key order.
#pragma once

#include <cstdint>
#include <vector>

namespace dbcheck {

struct KeySegment {
  int32_t offset = 0;
  int32_t length = 0;
  int16_t type = 0;
  bool descending = false;
};

// Concatenates the segments' bytes of a record into key.
void BuildKey(const std::vector<KeySegment>& segments, const uint8_t* record, uint8_t* key);

// Negative, 0 or positive as a sorts before, with or after b.
int CompareKeys(const std::vector<KeySegment>& segments, const uint8_t* a, const uint8_t* b);

}  // namespace dbcheck
