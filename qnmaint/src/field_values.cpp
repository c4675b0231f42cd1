/*
 * Converts between the bytes of one field in a record and its text, in both directions.
 * AppendExportValue and ExportValue pick a conversion by field.type, and ImportValue makes the
 * same choice the other way, parsing with ReadNumber, ReadWhole or ReadCurrency. Numeric imports
 * check the range before they store, so a false result leaves the record's bytes as they were. No
 * function here keeps state between calls.
 */
#include "field_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "command_line.h"
#include "numbers.h"

namespace qnm {

namespace {

template <typename T>
T Load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);  // stored little-endian, as the host
  return value;
}

template <typename T>
void Store(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The shortest decimal text that reads back to the same value.
template <typename T>
std::string Shortest(T value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Appends a text field without its blanks at either end.
void AppendExportText(std::string& out, const uint8_t* at, int32_t length) {
  std::string_view text(reinterpret_cast<const char*>(at), static_cast<size_t>(length));
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  // Marks where this field begins, so that only its own quotes are changed and not those already
  // in out. Every quote in the field becomes an apostrophe, not just the one before the comma:
  // 5",6" turns into 5',6'.
  const size_t from = out.size();
  out += text;
  // A double quote before a comma would end the quoted value early.
  if (text.find("\",") != std::string_view::npos)
    for (size_t i = from; i < out.size(); ++i)
      if (out[i] == '"') out[i] = '\'';
}

template <typename T>
bool ImportWhole(const std::string& value, uint8_t* at) {
  const auto whole = ReadWhole(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!whole) return false;
  Store(at, static_cast<T>(*whole));
  return true;
}

bool ToSingle(double value, float& out) {
  // Written as a negated <= so that NaN, which fails the comparison, is refused along with
  // infinities and numbers beyond the float range.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) return false;
  out = static_cast<float>(value);
  return true;
}

}  // namespace

// kSkipColumn passes here although it has no bytes to convert: ExportValue gives it empty text and
// ImportValue stores nothing for it.
bool ValueTypeSupported(int16_t type) {
  switch (type) {
    case QnVariable: case QnAuto: case QnInteger: case QnLong: case QnSingle:
    case QnDouble: case QnMBFs: case QnMBFd: case QnCurrency: case QnStringCS:
    case QnString: case kSkipColumn:
      return true;
    default:
      return false;
  }
}

float MbfSingleToFloat(const uint8_t mbf[4]) {
  // MBF: exponent byte 3 (bias 129 over a mantissa 1.f), sign bit 7 of
  // byte 2, fraction in the rest; exponent 0 is zero.
  if (mbf[3] <= 2) return 0.0f;  // zero, or below the smallest normal float
  // The IEEE bias is 127, two less than 129. Exponent byte 0x81 with all other bytes 0 gives 127,
  // which is 1.0.
  const uint32_t exponent = mbf[3] - 2u;
  const uint32_t bits = (static_cast<uint32_t>(mbf[2] & 0x80) << 24) | (exponent << 23) |
                        (static_cast<uint32_t>(mbf[2] & 0x7F) << 16) |
                        (static_cast<uint32_t>(mbf[1]) << 8) | mbf[0];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool FloatToMbfSingle(float value, uint8_t mbf[4]) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  // Exponents 254 and 255 have no room once raised by two, so magnitudes from 2^127 up, infinity
  // and NaN are refused before mbf is touched.
  if (exponent + 2 > 0xFF) return false;
  std::memset(mbf, 0, 4);
  if (exponent == 0) return true;  // zero and the tiniest numbers are 0
  mbf[0] = static_cast<uint8_t>(bits);
  mbf[1] = static_cast<uint8_t>(bits >> 8);
  mbf[2] = static_cast<uint8_t>(((bits >> 16) & 0x7F) | ((bits >> 24) & 0x80));
  mbf[3] = static_cast<uint8_t>(exponent + 2);
  return true;
}

double MbfDoubleToDouble(const uint8_t mbf[8]) {
  // MBF double: exponent byte 7 (bias 129), sign bit 7 of byte 6, a 55-bit
  // fraction; a double keeps its top 52 bits.
  if (mbf[7] == 0) return 0.0;
  uint64_t fraction = 0;
  for (int i = 6; i >= 0; --i) fraction = (fraction << 8) | mbf[i];
  const uint64_t sign = (fraction >> 55) & 1;
  fraction &= (uint64_t{1} << 55) - 1;
  // For exponent bytes 1 to 255 this gives 895 to 1149, well inside a double's normal range, so no
  // overflow or subnormal case arises.
  const uint64_t exponent = static_cast<uint64_t>(mbf[7]) - 129 + 1023;
  const uint64_t bits = (sign << 63) | (exponent << 52) | (fraction >> 3);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool DoubleToMbfDouble(double value, uint8_t mbf[8]) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Changes the bias: 1.0 has 1023 here and becomes 129. Infinity and NaN have 2047, become 1153
  // and are refused below.
  const int64_t exponent = static_cast<int64_t>((bits >> 52) & 0x7FF) - 1023 + 129;
  if (exponent > 0xFF) return false;
  std::memset(mbf, 0, 8);
  if (value == 0.0 || exponent < 1) return true;  // too small for MBF: 0
  // Widens 52 fraction bits to 55 with three zero bits, the ones MbfDoubleToDouble shifts out, so
  // a nonzero value in MBF range survives both conversions unchanged.
  const uint64_t fraction = (bits & ((uint64_t{1} << 52) - 1)) << 3;
  const uint64_t stored = fraction | ((bits >> 63) << 55);
  for (int i = 0; i < 7; ++i) mbf[i] = static_cast<uint8_t>(stored >> (8 * i));
  mbf[7] = static_cast<uint8_t>(exponent);
  return true;
}

std::string CurrencyText(int64_t tenThousandths) {
  const bool negative = tenThousandths < 0;
  // Work with the magnitude as unsigned: the lowest value has no positive twin.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(tenThousandths)
                                      : static_cast<uint64_t>(tenThousandths);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  // Restores the zeros to_string leaves out: a remainder of 5 must read 0005, otherwise 0.0005
  // would print as 0.5.
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::optional<int64_t> ReadCurrency(const std::string& text) {
  // Plain decimals are read digit by digit, so that no amount loses cents
  // in a double; a number with an exponent goes through a double.
  size_t pos = text.find_first_not_of(" \t");
  if (pos == std::string::npos) return 0;
  const bool negative = text[pos] == '-';
  if (text[pos] == '+' || text[pos] == '-') ++pos;
  std::string digits, decimals;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
    digits += text[pos++];
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
      decimals += text[pos++];
  }
  if (digits.empty() && decimals.empty()) return 0;
  // Same rule as ReadNumber: the letter counts only when a digit follows, with or without a sign
  // between. For 12E the digits already gathered are used, as for 12.
  if (pos < text.size() && IsExponentLetter(text[pos]) &&
      pos + 1 < text.size() &&
      (std::isdigit(static_cast<unsigned char>(text[pos + 1])) ||
       ((text[pos + 1] == '+' || text[pos + 1] == '-') && pos + 2 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[pos + 2]))))) {
    const double scaled = std::nearbyint(ReadNumber(text) * 10000.0);
    // The bound lies just under 2^63, so the cast below cannot overflow; infinity fails the test
    // too.
    if (!(std::fabs(scaled) < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(scaled);
  }
  // Round to four decimals, ties to even on the digit kept last.
  std::string kept = digits + (decimals + "0000").substr(0, 4);
  const std::string dropped = decimals.size() > 4 ? decimals.substr(4) : std::string();
  // Leading zeros go first so that the length test measures size. For all zeros find_first_not_of
  // gives npos, min turns that into the full length, and the empty text yields 0.
  kept.erase(0, std::min(kept.find_first_not_of('0'), kept.size()));
  if (kept.size() > 19) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (char c : kept) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  if (!dropped.empty()) {
    // True only for an exact tie: 1.23455 keeps 12345, which is odd, and goes up to 12346, while
    // 1.23445 stays at 12344. 1.234451 is past the tie and goes up to 12345.
    const bool half = dropped[0] == '5' && dropped.find_first_not_of('0', 1) == std::string::npos;
    if (dropped[0] > '5' || (dropped[0] == '5' && !half) || (half && magnitude % 2 == 1))
      ++magnitude;
  }
  // The negative side reaches one further, to 2^63, and the unsigned subtraction below turns that
  // into the lowest int64_t without signed overflow.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  const auto value = static_cast<uint64_t>(magnitude);
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

void AppendExportValue(std::string& out, const QnFieldDef& field, const uint8_t* record) {
  if (field.type == QnString || field.type == QnStringCS) {
    AppendExportText(out, record + field.offset, field.length);
    return;
  }
  out += ExportValue(field, record);
}

std::string ExportValue(const QnFieldDef& field, const uint8_t* record) {
  const uint8_t* at = record + field.offset;
  switch (field.type) {
    case QnString:
    case QnStringCS: {
      std::string text;
      AppendExportText(text, at, field.length);
      return text;
    }
    case QnAuto:
    case QnLong:
      return std::to_string(Load<int32_t>(at));
    case QnInteger:
      return std::to_string(Load<int16_t>(at));
    case QnSingle:
      return Shortest(Load<float>(at));
    case QnDouble:
      return Shortest(Load<double>(at));
    case QnMBFs:
      return Shortest(MbfSingleToFloat(at));
    case QnMBFd:
      return Shortest(MbfDoubleToDouble(at));
    case QnCurrency:
      return CurrencyText(Load<int64_t>(at));
    default:
      return {};
  }
}

bool ImportValue(const QnFieldDef& field, const std::string& value, uint8_t* record) {
  uint8_t* at = record + field.offset;
  switch (field.type) {
    case QnString:
    case QnStringCS:
      // Only the value's own bytes are written: AB in a field of 5 changes two bytes, and the
      // other three keep what record held.
      std::memcpy(at, value.data(), std::min(value.size(), static_cast<size_t>(field.length)));
      return true;
    case QnAuto:
    case QnLong:
      return ImportWhole<int32_t>(value, at);
    case QnInteger:
      return ImportWhole<int16_t>(value, at);
    case QnSingle: {
      float single = 0;
      if (!ToSingle(ReadNumber(value), single)) return false;
      Store(at, single);
      return true;
    }
    case QnDouble: {
      const double number = ReadNumber(value);
      if (!std::isfinite(number)) return false;
      Store(at, number);
      return true;
    }
    case QnMBFs: {
      float single = 0;
      // Two range checks in turn: 2e38 fits a float and passes ToSingle, but FloatToMbfSingle
      // refuses it.
      return ToSingle(ReadNumber(value), single) && FloatToMbfSingle(single, at);
    }
    case QnMBFd: {
      const double number = ReadNumber(value);
      return std::isfinite(number) && DoubleToMbfDouble(number, at);
    }
    case QnCurrency: {
      const std::optional<int64_t> amount = ReadCurrency(value);
      if (!amount) return false;
      Store(at, *amount);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace qnm
