/*
 * Converts a stored 48-byte field definition to a FieldEntry and back, trimming the name both
 * ways.
 */
#include "format/field_entry.h"

#include <cstring>

#include "format/bytes.h"
#include "format/layout.h"
#include "quarn/quarn.h"

namespace quarn::detail {

namespace lf = layout::fielddef;

FieldEntry FieldEntry::Decode(const uint8_t* entry) {
  FieldEntry f;
  f.name = QnTrimText(std::string(reinterpret_cast<const char*>(entry + lf::kName), lf::kNameLen));
  f.length = bytes::GetLong(entry, lf::kLength);
  f.type = bytes::GetWord(entry, lf::kType);
  f.autoValue = bytes::GetLong(entry, lf::kAutoValue);
  return f;
}

void FieldEntry::Encode(uint8_t* entry) const {
  // Zeroing first pads a short name with NULs and clears bytes no field covers; a name of 30
  // characters is stored without a terminator.
  std::memset(entry, 0, lf::kSize);
  const std::string stored = QnTrimText(name).substr(0, lf::kNameLen);
  std::memcpy(entry + lf::kName, stored.data(), stored.size());
  bytes::PutLong(entry, lf::kLength, length);
  bytes::PutWord(entry, lf::kType, type);
  bytes::PutLong(entry, lf::kAutoValue, autoValue);
}

}  // namespace quarn::detail
