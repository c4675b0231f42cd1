// Value texts of every supported field type, both ways, and the number
// conversions behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "field_values.h"

using namespace qnm;

namespace {

// Moves value texts through records built in memory and calls the number conversions directly,
// comparing results with fixed tables. FieldOf supplies the field definition; RoundTrip stores a
// text with ImportValue and reads it back with ExportValue from the same record. The tests share
// no state, and each table row names its input in the failure message.
QnFieldDef FieldOf(int16_t type, int32_t length, int32_t offset = 0) {
  return {"F", type, length, offset};
}

// The value text after storing text in a field of the type.
std::string RoundTrip(int16_t type, int32_t length, const std::string& text) {
  // The field starts at offset 2, behind two blanks, and ends at the record's last byte, so length
  // has to be the full size of the type, such as 8 for QnDouble.
  std::vector<uint8_t> record(static_cast<size_t>(length) + 2, ' ');
  const QnFieldDef field = FieldOf(type, length, 2);
  // ASSERT_TRUE needs a void function, so a refused text is reported here and the export still
  // runs.
  EXPECT_TRUE(ImportValue(field, text, record.data())) << text;
  return ExportValue(field, record.data());
}

}  // namespace

TEST(FieldValues, MbfKnownEncodings) {
  // The last byte is the exponent plus 128 and byte 2 holds the sign above the leading mantissa
  // bits, whose top 1 is implied. 10 is 0.625 * 2^4: exponent 0x84, mantissa 0xA0 stored as 0x20.
  // Exponent 0 means zero.
  const struct {
    float value;
    uint8_t single[4];
  } singles[] = {
      {1.0f, {0x00, 0x00, 0x00, 0x81}},  {0.5f, {0x00, 0x00, 0x00, 0x80}},
      {-1.0f, {0x00, 0x00, 0x80, 0x81}}, {10.0f, {0x00, 0x00, 0x20, 0x84}},
      {0.0f, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : singles) {
    uint8_t mbf[4];
    ASSERT_TRUE(FloatToMbfSingle(c.value, mbf));
    EXPECT_EQ(std::memcmp(mbf, c.single, 4), 0) << c.value;
    // Decodes the table's bytes, not the ones just written, so matching errors in both directions
    // cannot cancel out.
    EXPECT_EQ(MbfSingleToFloat(c.single), c.value);
  }
  const uint8_t doubleOne[8] = {0, 0, 0, 0, 0, 0, 0x00, 0x81};
  const uint8_t doubleMinusTen[8] = {0, 0, 0, 0, 0, 0, 0xA0, 0x84};
  EXPECT_EQ(MbfDoubleToDouble(doubleOne), 1.0);
  EXPECT_EQ(MbfDoubleToDouble(doubleMinusTen), -10.0);
  uint8_t mbf[8];
  ASSERT_TRUE(DoubleToMbfDouble(-10.0, mbf));
  EXPECT_EQ(std::memcmp(mbf, doubleMinusTen, 8), 0);
  // Beyond the 8-bit exponent there is no MBF value.
  EXPECT_FALSE(DoubleToMbfDouble(1e300, mbf));
  EXPECT_FALSE(FloatToMbfSingle(std::numeric_limits<float>::infinity(), reinterpret_cast<uint8_t*>(mbf)));
}

TEST(FieldValues, CurrencyIsExactToFourPlaces) {
  // Stored values count ten-thousandths: 1.5E3 becomes 1500 * 10000 = 15000000. A text without a
  // leading number reads as 0, and trailing letters are ignored.
  const struct {
    const char* text;
    std::optional<int64_t> stored;
    const char* shown;
  } cases[] = {
      {"1234.5678", 12345678, "1234.5678"},
      {"1", 10000, "1"},
      {"-0.0005", -5, "-0.0005"},
      {"0.00005", 0, "0"},            // tie: to even
      {"0.00015", 2, "0.0002"},       // tie: to even
      {"0.000051", 1, "0.0001"},
      {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
      {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
      {"922337203685477.5808", std::nullopt, ""},
      {"1.5E3", 15000000, "1500"},
      {"abc", 0, "0"},
      {"12.5abc", 125000, "12.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadCurrency(c.text), c.stored) << c.text;
    // A refused text has no value to dereference, so its shown column is not compared.
    if (c.stored) {
      EXPECT_EQ(CurrencyText(*c.stored), c.shown) << c.text;
    }
  }
}

TEST(FieldValues, NumbersReadBackToTheSameStoredValue) {
  const struct {
    int16_t type;
    int32_t length;
    const char* text;
    const char* exported;
  } cases[] = {
      {QnLong, 4, "-2147483648", "-2147483648"},
      {QnAuto, 4, "17.5", "18"},
      {QnInteger, 2, "-32768", "-32768"},
      {QnInteger, 2, "x12", "0"},
      {QnSingle, 4, "0.1", "0.1"},
      {QnDouble, 8, "0.1", "0.1"},
      {QnDouble, 8, "-1.25e-300", "-1.25e-300"},
      {QnMBFs, 4, "3.25", "3.25"},
      {QnMBFd, 8, "0.1", "0.1"},
      {QnCurrency, 8, "19.99", "19.99"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.type, c.length, c.text), c.exported) << c.text;
}

TEST(FieldValues, NumbersThatDoNotFitAreRefused) {
  // Several rows lie just past a limit, such as -32769 for two bytes. For currency, 1e16 * 10000
  // is 1e20, above the 64-bit maximum of about 9.2e18.
  const struct {
    int16_t type;
    int32_t length;
    const char* text;
  } cases[] = {
      {QnInteger, 2, "70000"},  {QnInteger, 2, "-32769"}, {QnLong, 4, "2147483648"},
      {QnAuto, 4, "1e10"},      {QnSingle, 4, "1e39"},    {QnDouble, 8, "1e999"},
      {QnMBFs, 4, "1e39"},      {QnMBFd, 8, "1e300"},     {QnCurrency, 8, "1e16"},
  };
  for (const auto& c : cases) {
    // Eight bytes hold the longest type here; for shorter ones the comparison also covers the
    // bytes behind the field.
    std::vector<uint8_t> record(8, 0xAA);
    EXPECT_FALSE(ImportValue(FieldOf(c.type, c.length), c.text, record.data())) << c.text;
    EXPECT_EQ(record, std::vector<uint8_t>(8, 0xAA)) << "a refused value stores nothing";
  }
}

TEST(FieldValues, TextIsTrimmedCutAndKeepsTheQuoteCommaRule) {
  // Quotes alone stay as they are; once a text contains the sequence "," its double quotes all
  // become single ones.
  const struct {
    const char* stored;
    const char* exported;
  } cases[] = {
      {"  ACME  ", "ACME"},
      {"say \"hi\" ", "say \"hi\""},
      {"a \"b\",\"c\"", "a 'b','c'"},
  };
  for (const auto& c : cases) {
    std::string record = c.stored;
    EXPECT_EQ(ExportValue(FieldOf(QnString, static_cast<int32_t>(record.size())),
                          reinterpret_cast<const uint8_t*>(record.data())),
              c.exported);
  }
  // Four bytes at offset 1 take "abcd" of the seven letters; the blanks at both ends show that the
  // neighbouring bytes are untouched.
  std::string record(6, ' ');
  ASSERT_TRUE(ImportValue(FieldOf(QnStringCS, 4, 1), "abcdefg",
                          reinterpret_cast<uint8_t*>(record.data())));
  EXPECT_EQ(record, " abcd ");
  EXPECT_FALSE(ValueTypeSupported(QnSigned));
  EXPECT_FALSE(ValueTypeSupported(IEEEx));
  EXPECT_TRUE(ValueTypeSupported(kSkipColumn));
}
