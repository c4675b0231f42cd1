// The name list built under the progress form, ABORT, and picking a card.
#include "palomet_fixture.h"

namespace pal {
namespace {

constexpr FormId kList = FormId::Namelist;
constexpr FormId kBar = FormId::PerBar;

TEST_F(PalometTest, TheNameListShowsEveryCardWithAGrowingBar) {
  Start();
  AddNamed({"charlie", "alpha", "bravo"});
  std::vector<size_t> bars;
  ui.onPendingEvents = [&](int) {
    bars.push_back(Box("Label1", kBar).Caption().size());
    EXPECT_EQ(Box("Command7").Caption(), "WAIT");
    EXPECT_EQ(ui.FocusControl(), &Box("Command1", kBar));
  };
  ui.Click(kMain, "Command7");
  Form& list = ui.GetForm(kList);
  EXPECT_TRUE(list.IsVisible());
  EXPECT_EQ(list.Caption(), "Palomet NAMES * 3 records");
  Control& names = Box("NAMES", kList);
  ASSERT_EQ(names.ItemCount(), 3);
  EXPECT_EQ(names.Item(0), PadOrCut("ALPHA", 25));
  EXPECT_EQ(names.Item(2), PadOrCut("CHARLIE", 25));
  // Events are processed before each card; the bar then shows the cards
  // read so far: 0 (the first blank caption), 10, 20 cells.
  EXPECT_EQ(bars, (std::vector<size_t>{1, 10, 20}));
  EXPECT_EQ(Box("Label1", kBar).Caption(), std::string(30, '\xdf'));
  EXPECT_FALSE(ui.GetForm(kBar).IsVisible());
  EXPECT_EQ(Box("Command7").Caption(), "NAME LIST ");
}

TEST_F(PalometTest, DuplicateNamesBothAppearAndPickTheFirst) {
  Start();
  // The form looks a typed name up before saving, so the second card of
  // one name comes from another program.
  AddCard({"twin", "first street", "", "", "", "", "", "", {}});
  Card second{};
  second.fill(' ');
  SetField(second, field::rName, "TWIN");
  SetField(second, field::add1, "second street");
  int16_t err = 0;
  QnInsert(app.handle, second.data(), QnLockModeFailBusy, err);
  ASSERT_EQ(err, 0);
  ui.Click(kMain, "Command7");
  ASSERT_EQ(Box("NAMES", kList).ItemCount(), 2);
  ui.Select(kList, "NAMES", 1);
  ui.Click(kList, "Command1");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text2")), "first street");
  EXPECT_EQ(app.cardState, kCardRead);
  EXPECT_FALSE(ui.GetForm(kList).IsLoaded());
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
}

TEST_F(PalometTest, AbortDuringTheBuildClosesBothForms) {
  Start();
  AddNamed({"a", "b", "c", "d", "e"});
  ui.onPendingEvents = [&](int round) {
    if (round == 3) ui.Click(kBar, "Command1");
  };
  ui.Click(kMain, "Command7");
  EXPECT_FALSE(ui.GetForm(kList).IsLoaded());
  EXPECT_FALSE(ui.GetForm(kBar).IsLoaded());
  EXPECT_EQ(ui.pendingEventRounds, 3);
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
  EXPECT_EQ(Box("Command7").Caption(), "NAME LIST ");
  // The next build starts afresh.
  ui.onPendingEvents = nullptr;
  ui.Click(kMain, "Command7");
  EXPECT_EQ(Box("NAMES", kList).ItemCount(), 5);
}

TEST_F(PalometTest, TheNameListOfAnEmptyCardFileSaysSo) {
  Start();
  app.GetForm(kList).Show();
  EXPECT_EQ(LastMessage(), "Error in PICK NAME|No Records found");
  EXPECT_FALSE(ui.GetForm(kList).IsVisible());
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
}

TEST_F(PalometTest, CancelLeavesTheCardOnScreen) {
  Start();
  AddNamed({"alpha", "bravo"});
  LookUp("bravo");
  ui.Click(kMain, "Command7");
  ui.Click(kList, "Command2");
  EXPECT_FALSE(ui.GetForm(kList).IsLoaded());
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "BRAVO");
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
}

}  // namespace
}  // namespace pal
