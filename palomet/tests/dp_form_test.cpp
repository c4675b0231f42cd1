// The data-path form: what it accepts, and that only PalDP.dat changes.
#include <sys/stat.h>

#include <optional>

#include "dbcheck.h"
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
      {"/da\x01ta/", false},  // a control character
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

TEST(DataPathFile, TheFirstRecordHoldsADirectoryPathOrNothing) {
  struct Case {
    std::string record;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {PadOrCut("./", 25), "./"},
      {PadOrCut("  /srv/cards/", 25), "/srv/cards/"},
      {"/exactly/twenty-five/byt/", "/exactly/twenty-five/byt/"},
      {"./office/the-cards/\n", "./office/the-cards/"},  // 20 bytes: a line of an editor
      {"/srv/cards/\r\n", "/srv/cards/"},
      {PadOrCut("/data", 25), std::nullopt},
      {"/home/office/shared/cards", std::nullopt},  // the start of a longer path
      {std::string(25, ' '), std::nullopt},
      {"", std::nullopt},
      {PadOrCut("./ca\x01rds/", 25), std::nullopt},
      {PadOrCut("./\n/", 25), std::nullopt},
      {PadOrCut("./\x7f/", 25), std::nullopt},
      {std::string("./\0\0\0", 5), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DataPathFromRecord(c.record), c.path) << c.record;
}

// A PalDP.dat that holds no path is not set: the program asks for one, as on
// a first start, and keeps its cards in the current directory meanwhile.
TEST_F(PalometTest, ADataPathFileOfOtherBytesCountsAsNotSet) {
  for (const std::string& bytes : {NoiseBytes(300), std::string(199, 'a') + "/\n", PadOrCut("./cards", 25)}) {
    WriteWholeFile(kDataPathFile, bytes);
    HeadlessUi screen;
    Palomet program{screen};
    ASSERT_TRUE(program.Start());
    EXPECT_FALSE(program.pathSet);
    EXPECT_EQ(program.databaseName, "pal.dat");
    EXPECT_TRUE(screen.GetForm(kDp).IsVisible());
    EXPECT_EQ(screen.FocusControl(), &screen.GetForm(kDp)["Text1"]);
    EXPECT_EQ(ReadWholeFile(kDataPathFile), bytes);
    QnCloseAll();
  }
}

TEST_F(PalometTest, AShortDataPathFileIsReadAsFarAsItGoes) {
  ASSERT_EQ(mkdir("office", 0755), 0);
  WriteWholeFile(kDataPathFile, "./office/\n");  // 10 bytes: less than half a record
  {
    HeadlessUi screen;
    Palomet program{screen};
    ASSERT_TRUE(program.Start());
    EXPECT_FALSE(program.pathSet);
    QnCloseAll();
  }
  WriteWholeFile(kDataPathFile, "./office/cards/\r\n");  // 17 bytes: one record
  ASSERT_EQ(mkdir("office/cards", 0755), 0);
  ASSERT_TRUE(app.Start());
  EXPECT_TRUE(app.pathSet);
  EXPECT_EQ(app.databaseName, "./office/cards/pal.dat");
  EXPECT_FALSE(ui.GetForm(kDp).IsVisible());
  EXPECT_EQ(Box("Text1", kDp).Text(), "./office/cards/");
  QnCloseAll();
  EXPECT_DATABASE_SOUND("office/cards/pal.dat");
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
