// palomet on a real screen: the program runs in tmux in a scratch directory
// and the tests use it as a user would, with keys and mouse clicks, reading
// the screen back.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "../named_case.h"
#include "screen_fixture.h"

namespace pal {
namespace {

TEST_F(PalometScreenTest, SetThePathEnterCardsAndStepThroughThem) {
  TmuxScreen screen(dir_.path(), PALOMET_BINARY);
  ASSERT_TRUE(screen.WaitFor("SET DATA PATH")) << screen.Capture();
  ASSERT_TRUE(screen.WaitFor("Example: /pathname/"));
  screen.Type("./");
  screen.Keys({"Enter", "Enter"});  // to OK, and OK
  ASSERT_TRUE(screen.WaitForGone("SET DATA PATH")) << screen.Capture();
  EXPECT_EQ(ReadWholeFile(kDataPathFile), PadOrCut("./", 25));

  // A card typed box by box, saved with the SAVE button.
  screen.Type("acme");
  screen.Keys({"Enter"});
  screen.Type("1 Main St");
  screen.Keys({"Tab", "Tab"});
  screen.Type("boston");
  screen.Keys({"Tab"});
  screen.Type("ma");
  screen.Keys({"Tab"});
  screen.Type("02101");
  screen.Keys({"Tab"});
  screen.Type("555-0100");
  screen.Keys({"Tab"});
  screen.Type("nails");
  screen.Keys({"Tab"});
  screen.Type("bolts");
  screen.Keys({"Tab", "Tab", "Tab"});
  screen.Type("first line");
  screen.Keys({"Enter"});
  screen.Type("second line");
  ClickOn(screen, kMain, "Command1");
  ASSERT_TRUE(screen.WaitForGone("ACME")) << screen.Capture();

  // A second card, saved by Enter in an address box.
  screen.Type("zenith");
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitFor("ZENITH"));
  screen.Type("9 Elm St");
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitForGone("ZENITH")) << screen.Capture();

  ClickOn(screen, kMain, "Command8");  // CLEAR
  screen.Type("acme");
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitFor("BOSTON")) << screen.Capture();
  const std::string card = screen.Capture();
  for (const char* shown : {"ACME", "1 Main St", "MA", "02101", "555-0100", "BOLTS", "NAILS",
                            "first line", "second line"}) {
    EXPECT_NE(card.find(shown), std::string::npos) << shown << "\n" << card;
  }

  ClickOn(screen, kMain, "Command2");  // NEXT
  ASSERT_TRUE(screen.WaitFor("ZENITH")) << screen.Capture();
  EXPECT_TRUE(screen.WaitForGone("BOSTON")) << screen.Capture();
  ClickOn(screen, kMain, "Command2");
  ASSERT_TRUE(screen.WaitFor("At last record")) << screen.Capture();
  EXPECT_TRUE(screen.WaitFor("END - No. of Records :  2")) << screen.Capture();
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitForGone("At last record"));
  EXPECT_NE(screen.Capture().find("ZENITH"), std::string::npos);
  ClickOn(screen, kMain, "Command3");  // PREVIOUS
  ASSERT_TRUE(screen.WaitFor("BOSTON")) << screen.Capture();

  ClickOn(screen, kMain, "Command5");  // EXIT
  EXPECT_EQ(screen.WaitForExit(), 0);
  ExpectNoLockLeft({"ACME", "ZENITH"});
}

TEST_F(PalometScreenTest, ASecondProgramFindsTheCardInUse) {
  SeedAcme();
  auto first = Launch();
  auto second = Launch();
  first->Type("acme");
  first->Keys({"Enter"});
  ASSERT_TRUE(first->WaitFor("BOSTON")) << first->Capture();
  second->Type("acme");
  second->Keys({"Enter"});
  ASSERT_TRUE(second->WaitFor("RECORD ALREADY IN USE")) << second->Capture();
  EXPECT_TRUE(second->WaitFor("RECORD LOCK"));
  second->Keys({"Enter"});
  ASSERT_TRUE(second->WaitForGone("RECORD ALREADY IN USE"));
  EXPECT_EQ(second->Capture().find("BOSTON"), std::string::npos);
  for (TmuxScreen* screen : {first.get(), second.get()}) {
    ClickOn(*screen, kMain, "Command5");
    EXPECT_EQ(screen->WaitForExit(), 0) << screen->Capture();
  }
  ExpectNoLockLeft({"ACME"});
}

// A name typed and SAVE clicked at once, the focus still in the name box:
// the click moves the focus to the button first, so the name is looked up
// (a new card) before the save, as when the name box is left by a key.
TEST_F(PalometScreenTest, ANameTypedAndSavedWithAClickIsANewCard) {
  Seed({});
  auto screen = Launch();
  screen->Type("harbor supply");
  ASSERT_TRUE(screen->WaitFor("harbor supply")) << screen->Capture();
  ClickOn(*screen, kMain, "Command1");  // SAVE
  ASSERT_TRUE(screen->WaitForGone("harbor supply")) << screen->Capture();
  ClickOn(*screen, kMain, "Command5");
  ASSERT_EQ(screen->WaitForExit(), 0) << screen->Capture();
  int16_t h = 0, err = 0;
  QnOpen(kDatabaseFile, h, err);
  QnSetIndex(h, "rname", err);
  const std::string key = PadOrCut("HARBOR SUPPLY", 25);
  QnSeekEqual(h, key.data(), err);
  EXPECT_FALSE(QnEof(h));
  QnCloseAll();
}

TEST_F(PalometScreenTest, KeysTypedAheadGoWhereTheFocusHasMoved) {
  Seed({});
  auto screen = Launch();
  // The look-up moves the focus on to the address box, and Tab moves it on:
  // the keys after them belong to the boxes the focus moved to.
  screen->Burst({"z", "o", "e", "Enter", "1", " ", "E", "l", "m", "Tab", "Tab", "r", "o", "m", "e"});
  ASSERT_TRUE(screen->WaitFor("rome")) << screen->Capture();
  ClickOn(*screen, kMain, "Command1");  // SAVE
  ASSERT_TRUE(screen->WaitForGone("ZOE")) << screen->Capture();
  ClickOn(*screen, kMain, "Command5");
  ASSERT_EQ(screen->WaitForExit(), 0);
  int16_t h = 0, err = 0;
  QnOpen(kDatabaseFile, h, err);
  QnSetIndex(h, "rname", err);
  const std::string key = PadOrCut("ZOE", 25);
  QnSeekEqual(h, key.data(), err);
  ASSERT_FALSE(QnEof(h));
  Card card{};
  QnGetRecord(h, card.data(), QnLockModeFailBusy, err);
  EXPECT_EQ(FieldText(card, field::add1), PadOrCut("1 Elm", 25));
  EXPECT_EQ(FieldText(card, field::city), PadOrCut("ROME", 25));
  QnCloseAll();
}

// A program ended from outside, the card it shows locked: the window
// closed, or a signal sent to it. With a message box open, the box's own
// round of events notices the signal.
struct OutsideEnd {
  const char* name;
  int signal;       // sent to the program; 0: its pane is closed instead
  bool messageBox;  // DELETE's question is on the screen when it comes
  friend void PrintTo(const OutsideEnd& c, std::ostream* out) { *out << c.name; }
};

class OutsideEndTest : public PalometScreenTest,
                       public ::testing::WithParamInterface<OutsideEnd> {};

TEST_P(OutsideEndTest, LeavesTheCardFileAsExitDoes) {
  const OutsideEnd& end = GetParam();
  SeedAcme();
  auto screen = Launch();
  screen->Type("acme");
  screen->Keys({"Enter"});
  ASSERT_TRUE(screen->WaitFor("BOSTON")) << screen->Capture();
  // The card shown is locked against every other program.
  EXPECT_EQ(LockCard(OpenCardFile(), "ACME"), QnErrBusy);
  QnCloseAll();
  if (end.messageBox) {
    ClickOn(*screen, kMain, "Command6");  // DELETE
    ASSERT_TRUE(screen->WaitFor("This DELETES current record")) << screen->Capture();
  }
  const int pid = screen->ProgramPid();
  ASSERT_GT(pid, 0);
  if (end.signal == 0) {
    screen->ClosePane();
  } else {
    ASSERT_EQ(kill(pid, end.signal), 0);
  }
  ASSERT_TRUE(TmuxScreen::WaitForProcessEnd(pid)) << screen->Capture();
  if (end.signal != 0) {
    // The terminal is given back as after EXIT, and the shell learns which
    // signal ended the program.
    EXPECT_EQ(screen->WaitForExit(), 128 + end.signal) << screen->Capture();
    const std::string after = screen->Capture();
    EXPECT_EQ(after.find("COMMODITES"), std::string::npos) << after;
    EXPECT_EQ(after.find("Program stopped"), std::string::npos) << after;
  }
  // The card is still there (the question was never answered), free.
  ExpectNoLockLeft({"ACME"});
}

INSTANTIATE_TEST_SUITE_P(
    , OutsideEndTest,
    ::testing::Values(OutsideEnd{"WindowClosed", 0, false}, OutsideEnd{"Hangup", SIGHUP, false},
                      OutsideEnd{"Terminate", SIGTERM, false}, OutsideEnd{"Interrupt", SIGINT, false},
                      OutsideEnd{"Quit", SIGQUIT, false},
                      OutsideEnd{"TerminateDuringAQuestion", SIGTERM, true}),
    CaseName{});

TEST_F(SeededScreenTest, ACitySearchThenNextStepsInCityOrder) {
  auto screen = Launch();
  ClickOn(*screen, kMain, "Command4");  // SEARCH
  ASSERT_TRUE(screen->WaitFor("Sort Options")) << screen->Capture();
  screen->Type("bos");
  ClickOn(*screen, kSearch, "Option2");  // CITY
  ClickOn(*screen, kSearch, "Command1");  // SKIP
  ASSERT_TRUE(screen->WaitFor("ADAMS")) << screen->Capture();
  EXPECT_TRUE(screen->WaitFor("BOSTON"));
  EXPECT_TRUE(screen->WaitForGone("Sort Options"));
  ClickOn(*screen, kMain, "Command2");  // NEXT
  ASSERT_TRUE(screen->WaitFor("BOSWORTH")) << screen->Capture();
  EXPECT_TRUE(screen->WaitFor("BAKER"));
  ClickOn(*screen, kMain, "Command2");
  EXPECT_TRUE(screen->WaitFor("CHICAGO")) << screen->Capture();
  ClickOn(*screen, kMain, "Command5");
  EXPECT_EQ(screen->WaitForExit(), 0);
}

TEST_F(SeededScreenTest, NextAndPreviousAfterAnUnknownNameKeepTheProgramRunning) {
  auto screen = Launch();
  screen->Type("nobody");
  screen->Keys({"Enter"});
  ASSERT_TRUE(screen->WaitFor("NOBODY")) << screen->Capture();
  ClickOn(*screen, kMain, "Command2");  // NEXT
  ClickOn(*screen, kMain, "Command3");  // PREVIOUS
  // The program is still there and takes the next look-up and step.
  ClickOn(*screen, kMain, "Command8");  // CLEAR
  screen->Type("adams");
  screen->Keys({"Enter"});
  ASSERT_TRUE(screen->WaitFor("BOSTON")) << screen->Capture();
  ClickOn(*screen, kMain, "Command2");
  ASSERT_TRUE(screen->WaitFor("BOSWORTH")) << screen->Capture();
  EXPECT_EQ(screen->Capture().find("error"), std::string::npos) << screen->Capture();
  ClickOn(*screen, kMain, "Command5");  // EXIT
  EXPECT_EQ(screen->WaitForExit(), 0);
  ExpectNoLockLeft({"ADAMS", "BAKER"});
}

TEST_F(SeededScreenTest, ANamePickedFromTheNameListIsShown) {
  auto screen = Launch();
  ClickOn(*screen, kMain, "Command7");  // NAME LIST
  ASSERT_TRUE(screen->WaitFor("Palomet NAMES * 4 records")) << screen->Capture();
  ASSERT_TRUE(screen->WaitFor("MILLER"));
  screen->Keys({"Down", "Down"});  // ADAMS, BAKER, CLARK
  ClickOn(*screen, kList, "Command1");  // OK
  ASSERT_TRUE(screen->WaitForGone("Palomet NAMES")) << screen->Capture();
  ASSERT_TRUE(screen->WaitFor("ALBANY")) << screen->Capture();
  EXPECT_TRUE(screen->WaitFor("CLARK"));
  ClickOn(*screen, kMain, "Command5");
  EXPECT_EQ(screen->WaitForExit(), 0);
}

TEST_F(PalometScreenTest, EscEndsAWaitForALockThatIsNotLetGo) {
  Seed({{"acme", "", "", "", "", "", "", "", {}}});
  // Another program holds the header of pal.dat locked: opening it waits
  // until the lock is let go or the user presses Esc.
  int16_t file = 0;
  ASSERT_EQ(QnFileOpen(kDatabaseFile, QnShareDenyNone, file), 0);
  ASSERT_EQ(QnRegionLock(file, 0, 512), 0);
  TmuxScreen screen(dir_.path(), PALOMET_BINARY);
  ASSERT_TRUE(screen.WaitFor("COMMODITES")) << screen.Capture();
  screen.Keys({"Escape"});
  EXPECT_EQ(screen.WaitForExit(), 1) << screen.Capture();
  // The open could not lock the header: the program ends with that code.
  EXPECT_TRUE(screen.WaitFor("error : -8")) << screen.Capture();
  QnRegionUnlock(file, 0, 512);
  QnFileClose(file);
  EXPECT_DATABASE_SOUND(kDatabaseFile);
}

TEST_F(PalometScreenTest, TenThousandNamesFillTheListUnderTheProgressBarAndAbortStopsIt) {
  constexpr int kCards = 10000;
  Start();
  for (int i = 0; i < kCards; ++i) {
    Card card{};
    card.fill(' ');
    SetField(card, field::rName, "CARD " + std::to_string(100000 + i));
    int16_t err = 0;
    QnInsert(app.handle, card.data(), QnLockModeFailBusy, err);
    ASSERT_EQ(err, 0);
  }
  QnCloseAll();
  auto screen = Launch();
  const auto start = std::chrono::steady_clock::now();
  ClickOn(*screen, kMain, "Command7");
  ASSERT_TRUE(screen->WaitFor("Palomet NAMES * 10000 records", 3000)) << screen->Capture();
  ASSERT_TRUE(screen->WaitFor("CARD 100000")) << screen->Capture();
  ASSERT_TRUE(screen->WaitForGone("SORTING")) << screen->Capture();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("name_list_seconds", std::to_string(seconds));
  std::printf("name list of %d cards on the screen: %.2f s\n", kCards, seconds);
  ClickOn(*screen, kList, "Command2");  // CANCEL
  ASSERT_TRUE(screen->WaitForGone("Palomet NAMES"));

  // The abort needs a build that lasts well beyond the time a key takes to
  // reach the program, on any machine: another program adds many more
  // cards meanwhile, in one batch.
  constexpr int kMoreCards = 70000;
  int16_t other = 0, err = 0;
  QnOpen(kDatabaseFile, other, err);
  ASSERT_EQ(err, 0);
  QnBeginBatch(other, err);
  ASSERT_EQ(err, 0);
  for (int i = kCards; i < kCards + kMoreCards; ++i) {
    Card card{};
    card.fill(' ');
    SetField(card, field::rName, "CARD " + std::to_string(100000 + i));
    QnInsert(other, card.data(), 0, err);
    ASSERT_EQ(err, 0);
  }
  QnEndBatch(other, err);
  ASSERT_EQ(err, 0);
  QnClose(other);

  // Again, with Enter while the progress form shows: the focus is on ABORT
  // while the list fills, so the build stops, neither form stays, and what is
  // typed next goes into the name box. (Had the build ended first, the
  // list would show and take the keys.) The typing waits for the progress
  // form to go: a key that arrives while the build still runs belongs to
  // the progress form, and on a slow machine the build can take a moment
  // to see the abort.
  ClickOn(*screen, kMain, "Command7");
  ASSERT_TRUE(screen->WaitFor("SORTING")) << screen->Capture();
  screen->Keys({"Enter"});
  ASSERT_TRUE(screen->WaitForGone("SORTING")) << screen->Capture();
  screen->Type("xyz");
  ASSERT_TRUE(screen->WaitFor("xyz")) << screen->Capture();
  const std::string after = screen->Capture();
  EXPECT_EQ(after.find("Palomet NAMES"), std::string::npos) << after;
  EXPECT_EQ(after.find("SORTING"), std::string::npos) << after;
  EXPECT_NE(after.find("NAME LIST"), std::string::npos) << after;
  ClickOn(*screen, kMain, "Command5");
  EXPECT_EQ(screen->WaitForExit(), 0);
}

}  // namespace
}  // namespace pal
