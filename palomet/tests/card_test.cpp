// The card layout and the text routines the save and show routines use.
#include <gtest/gtest.h>

#include "card.h"
#include "pal.h"

namespace pal {
namespace {

// Walks the item list with a running offset: the fields lie end to end, so each one must start
// where the lengths before it add up to.
TEST(CardLayout, TheItemsGiveTheNineFieldsAtTheirOffsets) {
  const CardField expected[] = {field::rName, field::add1, field::add2,
                                field::city,  field::state, field::zip,
                                field::commodities, field::phone, field::info};
  const char* names[] = {"rName", "add1", "add2", "city", "state", "zip", "commodities",
                         "phone", "info"};
  int offset = 0;
  for (size_t i = 0; i < kFieldItems.size(); ++i) {
    std::vector<std::string> parts = SplitItem(kFieldItems[i]);
    // Stops here on a malformed item, since the lines below index three parts.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], names[i]);
    EXPECT_EQ(parts[1], "15");
    EXPECT_EQ(std::stoi(parts[2]), expected[i].length) << names[i];
    EXPECT_EQ(offset, expected[i].offset) << names[i];
    offset += expected[i].length;
  }
  // The lengths must fill the card exactly, with no bytes left over after the last field.
  EXPECT_EQ(offset, kCardLength);
  EXPECT_EQ(SplitItem(kIndexItems[1]),
            (std::vector<std::string>{"city", "0", "2", "city", "rname"}));
}

TEST(CardText, CommoditiesArePackedSortedAndReadBackWordByWord) {
  struct Case {
    std::vector<std::string> boxes;
    std::string stored;  // without the padding blanks
  };
  // The lengths are passed explicitly because a plain literal would end at its first NUL: BOLTS
  // and NAILS with one NUL each make 12 bytes.
  const Case cases[] = {
      {{"nails", "bolts", "", ""}, std::string("BOLTS\0NAILS\0", 12)},
      {{"", "  ", "", ""}, ""},
      // Sorted as capitals, whatever case was typed.
      {{"zinc", "Brass", "axle", "Cable"}, std::string("AXLE\0BRASS\0CABLE\0ZINC\0", 22)},
      // A word shown back keeps its NUL; saving it again adds no second one.
      {{std::string("BOLTS\0", 6), "nuts", "", ""}, std::string("BOLTS\0NUTS\0", 11)},
  };
  for (const Case& c : cases) {
    const std::string packed = PackCommodities(c.boxes);
    ASSERT_EQ(packed.size(), 43u);
    EXPECT_EQ(packed, PadOrCut(c.stored, 43));
    // Packing the words read back must give the same bytes, or saving an unchanged card would
    // alter it.
    std::vector<std::string> words = CommodityWords(packed);
    EXPECT_EQ(PackCommodities(words), packed) << "shown and saved again";
  }
  // Eleven-letter words overflow the 43 bytes: what fits is kept.
  const std::string full = PackCommodities({"aaaaaaaaaaa", "bbbbbbbbbbb", "ccccccccccc", "ddddddddddd"});
  // Each word takes 12 bytes with its NUL, so three use 36 and the fourth does not fit in the 7
  // left.
  EXPECT_EQ(full.size(), 43u);
  EXPECT_EQ(CommodityWords(full).size(), 3u);
}

TEST(CardText, SortTextsOrdersBytesWithCapitalsFirst) {
  // The byte 0xE9 must sort last, so bytes compare as unsigned; as a signed char it would be
  // negative and come first.
  std::vector<std::string> list = {"pear", "Apple", "apple", "", "Zebra", "banana", "\xe9t\xe9"};
  SortTexts(list, list.size());
  EXPECT_EQ(list, (std::vector<std::string>{"", "Apple", "Zebra", "apple", "banana", "pear",
                                            "\xe9t\xe9"}));
  std::vector<std::string> partly = {"c", "b", "a"};
  // The count limits the sort to the first two entries, so "a" stays at the end.
  SortTexts(partly, 2);
  EXPECT_EQ(partly, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(CardText, PaddingCapitalsAndBlanks) {
  EXPECT_EQ(PadOrCut("acme", 6), "acme  ");
  EXPECT_EQ(PadOrCut("toolongname", 4), "tool");
  // Only a to z are raised; the byte 0xE9 passes through unchanged.
  EXPECT_EQ(Capitals("Smith & co. \xe9"), "SMITH & CO. \xe9");
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_TRUE(IsEmptyOrBlank(""));
  EXPECT_TRUE(IsEmptyOrBlank("   "));
  // A NUL is not a blank, so a text holding just one counts as filled.
  EXPECT_FALSE(IsEmptyOrBlank(std::string("\0", 1)));
}

TEST(ProgressBarTest, GrowsInThirtiethsRoundedToTheNearestCell) {
  struct Case {
    int32_t done, total;
    size_t cells;
  };
  // 1 of 7 is 4.29 cells and gives 4; 1 of 60 is exactly half a cell and rounds up to 1; 1 of 61
  // falls just below and gives 0. A total of 0 gives an empty bar.
  for (Case c : {Case{1, 3, 10}, Case{2, 3, 20}, Case{3, 3, 30}, Case{1, 7, 4}, Case{1, 60, 1},
                 Case{1, 61, 0}, Case{0, 0, 0}}) {
    const std::string bar = ProgressBar(c.done, c.total);
    EXPECT_EQ(bar, std::string(c.cells, '\xdf')) << c.done << "/" << c.total;
  }
}

}  // namespace
}  // namespace pal
