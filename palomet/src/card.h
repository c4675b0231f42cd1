// The card record of pal.dat: nine blank-padded text fields, 692 bytes.
//
//   rName  0..24   add1  25..49   add2  50..74   city  75..99   state 100..101
//   zip  102..111  commodities 112..154  phone 155..179  info 180..691
//
// rName, city, state and commodities are written in capitals. commodities
// holds up to four words, each followed by one NUL byte, in ascending byte
// order, then blanks.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pal {

inline constexpr int kCardLength = 692;
using Card = std::array<char, kCardLength>;

struct CardField {
  int offset;
  int length;
};

namespace field {
inline constexpr CardField rName{0, 25};
inline constexpr CardField add1{25, 25};
inline constexpr CardField add2{50, 25};
inline constexpr CardField city{75, 25};
inline constexpr CardField state{100, 2};
inline constexpr CardField zip{102, 10};
inline constexpr CardField commodities{112, 43};
inline constexpr CardField phone{155, 25};
inline constexpr CardField info{180, 512};
}  // namespace field

inline constexpr int kMaxCommodities = 4;

// The items the card database is created from: field name, type, length;
// and index name, unique flag, segment count, segment field names.
extern const std::array<const char*, 9> kFieldItems;
extern const std::array<const char*, 4> kIndexItems;

// The comma-separated parts of an item, each without surrounding blanks.
std::vector<std::string> SplitItem(const std::string& item);

std::string FieldText(const Card& card, CardField f);
void SetField(Card& card, CardField f, const std::string& text);  // blank-padded or cut

// Text helpers with the meanings the forms rely on.
std::string PadOrCut(const std::string& text, size_t length);
std::string Capitals(std::string text);  // a-z to A-Z, nothing else
std::string TrimBlanks(const std::string& text);
std::string TrimTrailingBlanks(const std::string& text);
bool IsEmptyOrBlank(const std::string& text);

// The commodity words of a stored field (each with its NUL), at most four,
// and the stored field built from the four boxes.
std::vector<std::string> CommodityWords(const std::string& stored);
std::string PackCommodities(std::vector<std::string> boxes);

// Shell sort in ascending byte order (capitals before small letters).
void SortTexts(std::vector<std::string>& list, size_t count);

}  // namespace pal
