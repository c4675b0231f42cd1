#include "numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qnm {

std::string Num(int64_t value) {
  return (value < 0 ? "" : " ") + std::to_string(value) + " ";
}

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Length of the run of digits at text[pos...].
size_t DigitsAt(std::string_view text, size_t pos) {
  size_t n = 0;
  while (pos + n < text.size() && IsDigit(text[pos + n])) ++n;
  return n;
}

}  // namespace

double ReadNumber(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  std::string number;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) number += text[pos++];
  size_t mantissaDigits = DigitsAt(text, pos);
  number.append(text.substr(pos, mantissaDigits));
  pos += mantissaDigits;
  if (pos < text.size() && text[pos] == '.') {
    const size_t fraction = DigitsAt(text, pos + 1);
    number += '.';
    number.append(text.substr(pos + 1, fraction));
    mantissaDigits += fraction;
    pos += 1 + fraction;
  }
  if (mantissaDigits == 0) return 0.0;
  // An exponent counts only when digits follow it ("12E" is 12).
  if (pos < text.size() && IsExponentLetter(text[pos])) {
    size_t at = pos + 1;
    std::string exponent = "e";
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent += text[at++];
    const size_t digits = DigitsAt(text, at);
    if (digits > 0) number += exponent + std::string(text.substr(at, digits));
  }
  // A number too large for a double reads as an infinity, which every range
  // check refuses.
  return std::strtod(number.c_str(), nullptr);
}

std::optional<int64_t> ReadWhole(std::string_view text, int64_t low, int64_t high) {
  const double rounded = std::nearbyint(ReadNumber(text));
  if (!(rounded >= static_cast<double>(low) && rounded <= static_cast<double>(high)))
    return std::nullopt;
  return static_cast<int64_t>(rounded);
}

}  // namespace qnm
