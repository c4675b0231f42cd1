// The result of every engine step: 0 success, a negative engine code or a
// positive operating-system code (the list is in quarn/quarn.h).
//
// Code is [[nodiscard]], and the engine builds with unused results as
// errors: a code cannot be dropped by accident. A caller that goes on
// regardless writes Ignore(...) beside a comment that says why.
#pragma once

#include <cstdint>

#include "quarn/quarn.h"

namespace quarn::detail {

class [[nodiscard]] Code {
 public:
  // Implicit both ways: a code is the 16-bit number every interface carries.
  constexpr Code(int16_t value = QnOk) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator int16_t() const { return value_; }    // NOLINT(google-explicit-constructor)
  constexpr bool ok() const { return value_ == QnOk; }

 private:
  int16_t value_;
};

// The explicit discard of a code whose failure changes nothing for the
// caller; the comment beside each use gives the reason.
constexpr void Ignore(Code) {}

}  // namespace quarn::detail
