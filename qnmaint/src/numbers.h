// Numbers in the utility's texts: the message format of whole numbers and
// the reading of decimal numbers typed on the command line or written in
// description and import files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qnm {

// E and D (either case) start the exponent of a number.
inline bool IsExponentLetter(char c) { return std::string_view("EeDd").find(c) != std::string_view::npos; }

// A whole number inside a message: a blank (or the minus sign), the digits
// and one trailing blank, so "Error" + Num(-5) + "occurred." reads
// "Error-5 occurred.".
std::string Num(int64_t value);

// The decimal number at the start of text (after leading blanks): an
// optional sign, digits with an optional decimal point and an optional
// exponent (E or D). Text that does not start with a number reads as 0.
double ReadNumber(std::string_view text);

// ReadNumber rounded to the nearest whole number (ties to even), or nothing
// when that does not fit between low and high (bounds within +-2^53).
std::optional<int64_t> ReadWhole(std::string_view text, int64_t low, int64_t high);

// The stored counter that makes an auto-increment field hand out next.
inline int32_t CounterBefore(int32_t next) { return static_cast<int32_t>(int64_t{next} - 1); }

}  // namespace qnm
