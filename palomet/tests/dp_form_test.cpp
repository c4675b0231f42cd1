// The data-path form: what it accepts, and that only PalDP.dat changes.
#include "palomet_fixture.h"

namespace pal {
namespace {

constexpr FormId kDp = FormId::Dp;

TEST_F(PalometTest, TheDataPathFormStoresOnlyAPathEndingInASlashThatFits) {
  struct Case {
    const char* typed;
    bool accepted;
  };
  const Case cases[] = {
      {"/data/", true},
      {"  /srv/cards/   ", true},
      {"/data", false},
      {"", false},
      {"     ", false},
      {"/a/very/long/path/to/cards/", false},  // more than the 25 bytes stored
      {"/exactly/twenty-five/byt/", true},
  };
  Start();
  for (const Case& c : cases) {
    WriteWholeFile(kDataPathFile, "");
    ui.beeps = 0;
    ui.GetForm(kDp).Show();
    Box("Text1", kDp).SetText(c.typed);
    ui.Click(kDp, "Command1");
    EXPECT_EQ(ui.beeps, c.accepted ? 0 : 1) << c.typed;
    EXPECT_EQ(ui.GetForm(kDp).IsVisible(), !c.accepted) << c.typed;
    EXPECT_EQ(ReadWholeFile(kDataPathFile), c.accepted ? PadOrCut(c.typed, 25) : "") << c.typed;
    EXPECT_EQ(ui.FocusControl(), c.accepted ? &Box("Text1") : &Box("Text1", kDp)) << c.typed;
  }
  // The database in use stays the one opened at start-up.
  EXPECT_EQ(app.databaseName, "./pal.dat");
  EXPECT_TRUE(Box("Command2", kDp).IsDefault());
}

TEST_F(PalometTest, TheStoredPathIsReadBackAtTheNextStart) {
  Start();
  EXPECT_EQ(Box("Text1", kDp).Text(), "./");
  EXPECT_FALSE(ui.GetForm(kDp).IsVisible());
  EXPECT_TRUE(app.pathSet);
}

TEST_F(PalometTest, EnterOrDownInThePathBoxMovesToOkAndCancelLeavesThePathAlone) {
  ASSERT_TRUE(app.Start());
  for (int key : {kKeyEnter, kKeyDown}) {
    ui.Press(kDp, "Text1", key);
    EXPECT_EQ(ui.FocusControl(), &Box("Command1", kDp));
  }
  Box("Text1", kDp).SetText("/data/");
  ui.Click(kDp, "Command2");
  EXPECT_FALSE(ui.GetForm(kDp).IsVisible());
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));
  EXPECT_EQ(ReadWholeFile(kDataPathFile), "");
}

}  // namespace
}  // namespace pal
