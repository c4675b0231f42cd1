#include "dbcheck_keys.h"

#include <cstring>

namespace dbcheck {

void BuildKey(const std::vector<KeySegment>& segments, const uint8_t* record, uint8_t* key) {
  for (const KeySegment& s : segments) {
    std::memcpy(key, record + s.offset, static_cast<size_t>(s.length));
    key += s.length;
  }
}

int CompareKeys(const std::vector<KeySegment>& segments, const uint8_t* a, const uint8_t* b) {
  // Byte order until the engine's key comparison is wired in here.
  int32_t length = 0;
  for (const KeySegment& s : segments) length += s.length;
  return std::memcmp(a, b, static_cast<size_t>(length));
}

}  // namespace dbcheck
