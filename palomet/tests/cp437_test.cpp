/*
 * Checks that PC character codes survive conversion to Unicode and back, and that text conversion
 * drops a character the set lacks.
 */
#include <gtest/gtest.h>

#include "cp437.h"

namespace pal {
namespace {

TEST(Cp437Test, EveryPcCharacterRoundTripsThroughUnicode) {
  // Code 0 is left out of the round trip.
  for (int code = 1; code < 256; ++code) {
    char back = 0;
    ASSERT_TRUE(UnicodeToPc(PcToUnicode(static_cast<unsigned char>(code)), back)) << code;
    EXPECT_EQ(static_cast<unsigned char>(back), code);
  }
  EXPECT_EQ(PcToUnicode(static_cast<unsigned char>(223)), L'\u2580');
  EXPECT_EQ(PcToUnicode(static_cast<unsigned char>(130)), L'\u00e9');
  EXPECT_EQ(PcToUnicode(std::string("Caf\x82", 4)), L"Caf\u00e9");
  EXPECT_EQ(UnicodeToPc(L"na\u00efve \u20ac!"), "na\x8bve !") << "no euro sign in the set";
}

}  // namespace
}  // namespace pal
