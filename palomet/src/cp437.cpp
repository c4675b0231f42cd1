/*
 * Maps PC character codes to Unicode through two fixed tables, and back through a hash table built
 * from them on first use.
 */
#include "cp437.h"

#include <array>
#include <unordered_map>

namespace pal {

namespace {

// Codes 1..31 and 127..255 as the PC draws them; 32..126 are ASCII.
constexpr char32_t kLow[33] = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
// The 129 characters for codes 127..255, plus the terminator; code 130 is found at index 3.
constexpr char32_t kHigh[130] =
    U"⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

const std::unordered_map<wchar_t, char>& ReverseTable() {
  static const std::unordered_map<wchar_t, char> table = [] {
    std::unordered_map<wchar_t, char> t;
    // Counting down lets the lowest code win if a character occurred twice. Code 0 is left out, so
    // a NUL shown as a blank comes back as code 32, not as NUL.
    for (int code = 255; code >= 1; --code) {
      t[PcToUnicode(static_cast<unsigned char>(code))] = static_cast<char>(code);
    }
    return t;
  }();
  return table;
}

}  // namespace

wchar_t PcToUnicode(unsigned char code) {
  if (code < 32) return static_cast<wchar_t>(kLow[code]);
  if (code < 127) return static_cast<wchar_t>(code);
  return static_cast<wchar_t>(kHigh[code - 127]);
}

bool UnicodeToPc(wchar_t ch, char& code) {
  if (ch >= 32 && ch < 127) {
    code = static_cast<char>(ch);
    return true;
  }
  const auto& table = ReverseTable();
  auto it = table.find(ch);
  if (it == table.end()) return false;
  code = it->second;
  return true;
}

std::wstring PcToUnicode(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  // Where char is signed, codes above 127 are negative; without the cast they would not reach the
  // right table entry.
  for (char c : text) out += PcToUnicode(static_cast<unsigned char>(c));
  return out;
}

std::string UnicodeToPc(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    if (char code; UnicodeToPc(ch, code)) out += code;
  }
  return out;
}

}  // namespace pal
