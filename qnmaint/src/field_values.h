// The text of a field's value in comma-delimited files, both ways: what
// export writes for the bytes of a record, and what import stores for a
// value it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quarn/quarn.h"

namespace qnm {

// The type of a field-list entry that stands for a column to skip.
inline constexpr int16_t kSkipColumn = -1;

// True for the types whose values export and import can convert.
bool ValueTypeSupported(int16_t type);

// The value text of a fixed-length field (types 3 to 7 and 11 to 15) at
// record + field.offset.
std::string ExportValue(const QnFieldDef& field, const uint8_t* record);
// The same appended to out, without a string of its own for a text field.
void AppendExportValue(std::string& out, const QnFieldDef& field, const uint8_t* record);

// Stores value into the field's bytes at record + field.offset. A text too
// long for its field is cut; text that does not start with a number reads
// as 0. False when the number does not fit the field's type.
bool ImportValue(const QnFieldDef& field, const std::string& value, uint8_t* record);

// Microsoft Binary Format conversions (exposed for tests). The MBF forms
// have 8 bits of exponent: a number beyond their range has no MBF value.
float MbfSingleToFloat(const uint8_t mbf[4]);
bool FloatToMbfSingle(float value, uint8_t mbf[4]);
double MbfDoubleToDouble(const uint8_t mbf[8]);
bool DoubleToMbfDouble(double value, uint8_t mbf[8]);

// Currency amounts: the stored 64-bit count of ten-thousandths as decimal
// text, and decimal text (rounded to four places, ties to even) back.
std::string CurrencyText(int64_t tenThousandths);
std::optional<int64_t> ReadCurrency(const std::string& text);

}  // namespace qnm
