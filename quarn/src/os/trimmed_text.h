// How much of a text QnTrimText keeps: at most its first 128 characters,
// less the blanks and NULs at their end. Names are compared by it without
// building the trimmed copies.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::detail {

size_t TrimmedLength(std::string_view text);

}  // namespace quarn::detail
