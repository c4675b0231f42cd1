// Stored field definitions (48 bytes each), in the header page from offset
// 192 while defPageCount is 0, else in record-definition pages (kind 1)
// from offset 32, chained from firstDefPage:
//   0  30 bytes  name, NUL-padded     30  long  length
//   34 word      type code            36  long  auto-increment counter
#pragma once

#include <cstdint>
#include <string>

namespace quarn::detail {

struct FieldEntry {
  std::string name;  // trailing blanks and NULs cut
  int32_t length = 0;
  int16_t type = 0;
  int32_t autoValue = 0;

  static FieldEntry Decode(const uint8_t* entry);
  // Writes all 48 bytes; the name is cut to 30 characters.
  void Encode(uint8_t* entry) const;
};

}  // namespace quarn::detail
