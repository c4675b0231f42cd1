// The PC character set (code page 437) that card texts are stored in, and
// its Unicode characters for the screen.
#pragma once

#include <string>

namespace pal {

// The Unicode character of a PC character; code 0 shows as a blank.
wchar_t PcToUnicode(unsigned char code);
// The PC character of a Unicode one; false when the set has none.
bool UnicodeToPc(wchar_t ch, char& code);

std::wstring PcToUnicode(const std::string& text);
// Characters the PC set lacks are left out.
std::string UnicodeToPc(const std::wstring& text);

}  // namespace pal
