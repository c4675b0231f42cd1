// The search form: key searches through the four indexes, the order they
// leave for NEXT, and the two text scans that fill the name list.
#include "palomet_fixture.h"

#include "dbcheck.h"

namespace pal {
namespace {

constexpr FormId kSearch = FormId::Search;
constexpr FormId kList = FormId::Namelist;

// Gives each test a started palomet and four saved cards whose four index orders all differ: by
// name ADAMS, BAKER, CLARK, MILLER; by city CLARK, ADAMS, BAKER, MILLER; by state MILLER, ADAMS,
// BAKER, CLARK; by zip ADAMS, CLARK, MILLER, BAKER. The card a test lands on therefore tells which
// order was used.
class SearchTest : public PalometTest {
 protected:
  void SetUp() override {
    PalometTest::SetUp();
    Start();
    AddCard({"miller", "", "", "chicago", "il", "60601", "", "Makes bolts to order", {"bolts"}});
    AddCard({"adams", "", "", "boston", "ma", "02101", "", "", {"nails", "screws"}});
    AddCard({"baker", "", "", "bosworth", "mo", "64623", "", "no bolts here", {"paint"}});
    AddCard({"clark", "", "", "albany", "ny", "12207", "", "", {"bolt", "nuts"}});
    // One test expects no message at all after its scan, so whatever was shown while the cards
    // were saved must not count.
    ui.messages.clear();
  }

  // Opens the search form, chooses an option and presses a button.
  void Search(const std::string& option, const std::string& text, const std::string& button) {
    ui.Click(kMain, "Command4");
    ASSERT_TRUE(ui.GetForm(kSearch).IsVisible());
    // An empty option leaves the form with the choice it was loaded with.
    if (!option.empty()) ui.Click(kSearch, option);
    Box("Text1", kSearch).SetText(text);
    ui.Click(kSearch, button);
  }

  std::string Name() { return TrimTrailingBlanks(Text("Text1")); }

  // Keeps the list's own order, so comparing the result with a vector checks the order as well as
  // the names.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    Control& list = Box("NAMES", kList);
    for (int i = 0; i < list.ItemCount(); ++i) names.push_back(TrimTrailingBlanks(list.Item(i)));
    return names;
  }
};

TEST_F(SearchTest, AKeySearchShowsTheFirstCardAtOrAfterTheText) {
  struct Case {
    const char* option;
    const char* text;
    const char* shown;  // "" when every key is smaller
  };
  // Blanks around the text are ignored. "bos" stops at BOSTON, but "boswo" sorts after it and
  // reaches BOSWORTH; "n" passes IL, MA and MO and stops at NY. "zzz" and "9" lie beyond the last
  // key.
  const Case cases[] = {
      {"Option1", " ba ", "BAKER"},  {"Option1", "adams", "ADAMS"}, {"Option1", "zzz", ""},
      {"Option2", "bos", "ADAMS"},   {"Option2", "boswo", "BAKER"}, {"Option3", "n", "CLARK"},
      {"Option4", "6", "MILLER"},    {"Option4", "9", ""},
  };
  for (const Case& c : cases) {
    Search(c.option, c.text, "Command1");
    EXPECT_EQ(Name(), c.shown) << c.option << " " << c.text;
    // The first character of "" is the terminating zero, so a case with no card to show expects
    // the new-card state.
    EXPECT_EQ(app.cardState, *c.shown ? kCardRead : kCardNew) << c.option << " " << c.text;
    EXPECT_FALSE(ui.GetForm(kSearch).IsLoaded());
    EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
  }
}

TEST_F(SearchTest, TheOrderChosenStaysTheOrderOfNextAndPrevious) {
  Search("Option2", "bos", "Command1");
  ASSERT_EQ(Name(), "ADAMS");  // BOSTON
  ui.Click(kMain, "Command2");
  EXPECT_EQ(Name(), "BAKER");  // BOSWORTH
  ui.Click(kMain, "Command2");
  EXPECT_EQ(Name(), "MILLER");  // CHICAGO
  // Three steps back from CHICAGO pass BOSWORTH and BOSTON and end at ALBANY.
  ui.Click(kMain, "Command3");
  ui.Click(kMain, "Command3");
  ui.Click(kMain, "Command3");
  EXPECT_EQ(Name(), "CLARK");  // ALBANY, the first city
}

TEST_F(SearchTest, CancelClosesTheFormAndGivesTheFocusBack) {
  // Puts a card on the main form first; without it the check for an emptied name box would prove
  // nothing.
  LookUp("miller");
  ui.Click(kMain, "Command4");
  EXPECT_TRUE(IsEmptyOrBlank(Text("Text1"))) << "the form's load empties the main form";
  ui.Click(kSearch, "Option4");
  ui.Click(kSearch, "Command4");
  EXPECT_FALSE(ui.GetForm(kSearch).IsLoaded());
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
  EXPECT_EQ(app.sortIndex, "zip") << "the option clicked is kept until the next load";
  ui.Click(kMain, "Command4");
  EXPECT_TRUE(Box("Option1", kSearch).Value());
  EXPECT_EQ(app.sortIndex, "rname");
}

TEST_F(SearchTest, BeginningEndAndAnEmptySkipShowTheEndsOfAnOrder) {
  Search("Option4", "", "Command2");
  EXPECT_EQ(Name(), "ADAMS");  // zip 02101
  Search("Option4", "", "Command3");
  EXPECT_EQ(Name(), "BAKER");  // zip 64623
  EXPECT_EQ(app.cardState, kCardRead);
  // SKIP without a text shows the first card of the current order (zip),
  // whatever option the reloaded form starts with.
  Search("", "  ", "Command1");
  EXPECT_EQ(Name(), "ADAMS");
  // ADAMS comes first by name as well as by zip, so only this step tells the orders apart: by name
  // the next card would be BAKER.
  ui.Click(kMain, "Command2");
  EXPECT_EQ(Name(), "CLARK");  // zip 12207
}

TEST_F(SearchTest, ACommodityScanListsEveryCardContainingTheText) {
  Search("Option5", "bolt", "Command1");
  Form& list = ui.GetForm(kList);
  EXPECT_TRUE(list.IsVisible());
  EXPECT_EQ(list.Caption(), "Palomet NAMES * 2 matching");
  // BAKER is left out because its bolts are in the note, not among its commodities. The names come
  // sorted, although MILLER was saved first.
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"CLARK", "MILLER"}));
  EXPECT_FALSE(app.searchRunning);
  EXPECT_FALSE(ui.GetForm(kSearch).IsLoaded());
  // Picking one shows its card.
  ui.Select(kList, "NAMES", 1);
  ui.Click(kList, "Command1");
  EXPECT_EQ(Name(), "MILLER");
  EXPECT_FALSE(list.IsLoaded());
}

TEST_F(SearchTest, AStringSearchLooksInTheNoteAndNothingFoundSaysSo) {
  Search("Option6", "BOLTS", "Command1");
  // The capitals of the search text match the notes typed in small letters. CLARK has "bolt" only
  // as a commodity and is not listed.
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"BAKER", "MILLER"}));

  // Closes the list of the first search, so that the visibility check below speaks of the second
  // one only.
  ui.Click(kList, "Command2");
  Search("Option6", "unicorn", "Command1");
  EXPECT_EQ(LastMessage(), "Error in SEARCH|No Records found");
  EXPECT_FALSE(ui.GetForm(kList).IsVisible());
  EXPECT_FALSE(app.searchRunning);
  // A COMMODITY scan shows the list even with no match.
  Search("Option5", "unicorn", "Command1");
  EXPECT_EQ(ui.GetForm(kList).Caption(), "Palomet NAMES * 0 matching");
  ui.Click(kList, "Command2");
  // The name list built afterwards holds every card.
  ui.Click(kMain, "Command7");
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"ADAMS", "BAKER", "CLARK", "MILLER"}));
}

TEST_F(SearchTest, AScanReadsCardsAnotherProgramHoldsLocked) {
  int16_t other = 0, err = 0;
  QnOpen(kDatabaseFile, other, err);
  QnSetIndex(other, "rname", err);
  // The key is padded to the 25 characters of the name field for the exact seek.
  std::string key = PadOrCut("MILLER", 25);
  QnSeekEqual(other, key.data(), err);
  Card card{};
  QnGetRecord(other, card.data(), QnLockModeFailOrLock, err);
  ASSERT_EQ(err, 0);
  Search("Option5", "bolt", "Command1");
  EXPECT_TRUE(ui.messages.empty()) << LastMessage();
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"CLARK", "MILLER"}));
  // The lock is held until the scan and its checks are over.
  QnUnlockRecord(other);
  QnClose(other);
}

// Built on PalometTest because the set-up of SearchTest would add cards; it therefore calls Start
// itself.
TEST_F(PalometTest, SearchingAnEmptyCardFileSaysThereAreNoRecords) {
  Start();
  for (const char* button : {"Command1", "Command2", "Command3"}) {
    ui.Click(kMain, "Command4");
    ui.Click(kSearch, button);
    EXPECT_EQ(LastMessage(), "Error in SEARCH|No Records found") << button;
    EXPECT_FALSE(ui.GetForm(kSearch).IsLoaded()) << button;
  }
  ui.Click(kMain, "Command7");
  EXPECT_EQ(LastMessage(), "Error in PICK VENDOR|No Records found");
}

TEST_F(SearchTest, ANameSearchBeyondEveryNameLeavesANewCardToSave) {
  Search("Option1", "zzz", "Command1");
  EXPECT_EQ(app.cardState, kCardNew);
  // Sets the box directly instead of using LookUp, so the save depends on the new-card state that
  // the failed search left.
  Box("Text1").SetText("zzz");
  ui.Click(kMain, "Command1");
  EXPECT_EQ(QnRecordCount(app.handle), 5);
  // The engine lets go of the file before the check opens it by name.
  QnCloseAll();
  EXPECT_DATABASE_SOUND(kDatabaseFile);
}

}  // namespace
}  // namespace pal
