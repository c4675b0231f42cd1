/*
 * Converts between the fixed-width card record and ordinary strings, and holds the item texts for
 * its fields and indexes. Fields are read with FieldText, and CommodityWords then splits the
 * commodities. PackCommodities builds that field, and SetField writes text into a card. Both rely
 * on PadOrCut for exact widths.
 */
#include "card.h"

#include <algorithm>

namespace pal {

// The lengths must agree with the field constants in card.h; together they make up kCardLength.
const std::array<const char*, 9> kFieldItems = {
    " rName ,15, 25",   " add1 , 15, 25",        " add2 , 15, 25",
    " city , 15, 25",   " state , 15, 2",        " zip , 15, 10",
    " commodities , 15, 43", " phone,15,25",     " info , 15, 512"};

const std::array<const char*, 4> kIndexItems = {
    " rname,0,1,rname", " city,0,2,city,rname", " state,0,2,state,rname",
    " zip,0,2,zip,rname"};

std::vector<std::string> SplitItem(const std::string& item) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = item.find(',', start);
    // After the last comma the count runs past the end and substr stops there. Empty parts are
    // kept, so "a,,b" gives three.
    parts.push_back(TrimBlanks(item.substr(start, comma - start)));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string FieldText(const Card& card, CardField f) {
  return std::string(card.data() + f.offset, f.length);
}

void SetField(Card& card, CardField f, const std::string& text) {
  // Exactly f.length characters are copied, so no old text stays behind and the next field is not
  // touched.
  std::string padded = PadOrCut(text, f.length);
  std::copy(padded.begin(), padded.end(), card.begin() + f.offset);
}

std::string PadOrCut(const std::string& text, size_t length) {
  std::string out = text.substr(0, length);
  out.resize(length, ' ');
  return out;
}

std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // For "  a b " first is 2 and the last non-blank is 4, so 3 characters are kept.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string TrimTrailingBlanks(const std::string& text) {
  size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? "" : text.substr(0, last + 1);
}

bool IsEmptyOrBlank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

std::vector<std::string> CommodityWords(const std::string& stored) {
  // Each run up to and including a NUL is a word; the blanks after the last
  // NUL are padding, not a word.
  std::vector<std::string> words;
  std::string word;
  for (char c : stored) {
    if (words.size() == kMaxCommodities) break;
    word += c;
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// For example, "wheat", "" and "Corn" become CORN, NUL, WHEAT, NUL and 32 blanks.
std::string PackCommodities(std::vector<std::string> boxes) {
  // Capitals first, so that the stored words are in ascending byte order
  // whatever case they were typed in.
  for (std::string& box : boxes) box = Capitals(box);
  SortTexts(boxes, boxes.size());
  std::string packed;
  for (std::string word : boxes) {
    if (IsEmptyOrBlank(word)) continue;
    // Words from CommodityWords still carry their NUL; dropping it avoids storing two.
    if (word.back() == '\0') word.pop_back();
    packed += word;
    packed += '\0';
  }
  return PadOrCut(packed, field::commodities.length);
}

void SortTexts(std::vector<std::string>& list, size_t count) {
  count = std::min(count, list.size());
  // Four texts are sorted with gap 2, then gap 1; the last pass finishes the order.
  for (size_t gap = count / 2; gap > 0; gap /= 2) {
    for (size_t i = gap; i < count; ++i) {
      // std::string compares as unsigned bytes, which is the byte order.
      for (size_t j = i; j >= gap && list[j - gap] > list[j]; j -= gap) {
        std::swap(list[j - gap], list[j]);
      }
    }
  }
}

}  // namespace pal
