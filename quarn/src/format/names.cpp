/*
 * Brings names into a form where letter case and trailing padding do not matter, and orders text
 * without regard to case. Key building, equality and ordering share one fold, so they agree on
 * case.
 */
#include "format/names.h"

#include "format/layout.h"
#include "os/trimmed_text.h"
#include "quarn/quarn.h"

namespace quarn::detail {

namespace {

// Only a-z change; bytes from 128 up pass through, whatever the locale.
unsigned char FoldCase(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string NameKey(const std::string& name) {
  std::string key = QnTrimText(name);
  for (char& c : key) c = static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
  return key;
}

bool SameName(std::string_view a, std::string_view b) {
  // NameKey(a) == NameKey(b), without building either key. The names an
  // operation compares are most often the same padded bytes.
  if (a == b) return true;
  const size_t length = TrimmedLength(a);
  if (TrimmedLength(b) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string PadIndexName(const std::string& name) {
  std::string padded = name;
  if (padded.size() < static_cast<size_t>(layout::idxdef::kNameLen))
    padded.resize(layout::idxdef::kNameLen, ' ');
  return padded;
}

}  // namespace quarn::detail

// Unlike SameName, nothing is trimmed: "ab" against "AB " matches over two characters, then
// returns -1 because it is shorter.
int16_t QnCompareText(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    // Unsigned bytes sort 128 and above after ASCII; folding upward puts 'a' (as 65) before '_'
    // (95).
    const unsigned char x = quarn::detail::FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char y = quarn::detail::FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
