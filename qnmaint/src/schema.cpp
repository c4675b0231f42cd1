/*
 * Brings names to a fixed width for listings and to a trimmed upper-case form for comparisons.
 */
#include "schema.h"

#include "command_line.h"

namespace qnm {

std::string PadName(const std::string& name) {
  std::string padded = name.substr(0, kStoredNameLength);
  padded.resize(kStoredNameLength, ' ');
  return padded;
}

std::string NameKey(const std::string& name) {
  // The length 2 keeps the NUL in the set; without it the literal would end there and only blanks
  // would be trimmed.
  const size_t end = name.find_last_not_of(std::string(" \0", 2));
  return Upper(end == std::string::npos ? std::string() : name.substr(0, end + 1));
}

}  // namespace qnm
