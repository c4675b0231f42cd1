// Names of fields and indexes as the file stores them (30 bytes, fields
// NUL-padded, indexes blank-padded) and as lookups compare them: trailing
// blanks and NULs cut, a-z equal to A-Z.
#pragma once

#include <string>
#include <string_view>

namespace quarn::detail {

// The form two names are compared in: trimmed, a-z folded to A-Z.
std::string NameKey(const std::string& name);

bool SameName(std::string_view a, std::string_view b);

// A 30-character blank-padded index name; a longer name is kept whole, so
// that a lookup can refuse it.
std::string PadIndexName(const std::string& name);

}  // namespace quarn::detail
