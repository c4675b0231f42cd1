// The main card form on a real pal.dat: look-up, save, step, delete, clear,
// and the start-up that creates the card database.
#include "palomet_fixture.h"

#include "dbcheck.h"
#include "format/layout.h"

namespace layout = quarn::detail::layout;

namespace pal {
namespace {

// The stored card of that name, read through a second handle.
Card StoredCard(const std::string& name) {
  int16_t h = 0, err = 0;
  QnOpen(kDatabaseFile, h, err);
  EXPECT_EQ(err, 0);
  QnSetIndex(h, "rname", err);
  // The seek gets just a pointer, so the key must bring all 25 bytes itself: "SMITH" goes in as
  // five letters and 20 blanks. The name has to be given in capitals, as it is stored.
  std::string key = PadOrCut(name, 25);
  QnSeekEqual(h, key.data(), err);
  Card card{};
  // A missing card is reported here by its name; being an EXPECT, it lets the read below go on and
  // the handle still be closed.
  EXPECT_FALSE(QnEof(h)) << name;
  QnGetRecord(h, card.data(), QnLockModeFailBusy, err);
  EXPECT_EQ(err, 0);
  // Closes this handle alone, since the callers go on using app.handle; QnCloseAll would take that
  // one away too.
  QnClose(h);
  return card;
}

TEST_F(PalometTest, FirstStartCreatesTheCardDatabaseAndAsksForTheDataPath) {
  ASSERT_TRUE(app.Start());
  EXPECT_EQ(ReadWholeFile(kDataPathFile), "");
  Form& dp = ui.GetForm(FormId::Dp);
  EXPECT_TRUE(ui.GetForm(kMain).IsVisible());
  EXPECT_TRUE(dp.IsVisible());
  // Controls are compared by address because the main form has a Text1 of its own; the name alone
  // would not tell which form has the focus.
  EXPECT_EQ(ui.FocusControl(), &dp["Text1"]);
  EXPECT_FALSE(dp["Command2"].IsDefault());
  EXPECT_EQ(app.databaseName, "pal.dat");
  EXPECT_EQ(QnGetPageSize(app.handle), 1536);
  EXPECT_EQ(QnGetRecordLength(app.handle), kCardLength);
  // These four names are the indexes that the checker counts at the end of the test.
  for (const char* index : {"rname", "city", "state", "zip"}) {
    int16_t err = 0;
    QnSetIndex(app.handle, index, err);
    EXPECT_EQ(err, 0) << index;
  }
  // The checker reads the file from disk, so the program's handle is closed first.
  QnCloseAll();
  DbCheckReport report = CheckDatabaseFile(kDatabaseFile);
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.indexes, 4);
}

TEST_F(PalometTest, ANewNameGivesANewCardThatSaveStoresInCapitals) {
  Start();
  LookUp("smith");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "SMITH");
  EXPECT_EQ(app.cardState, kCardNew);
  EXPECT_EQ(ui.FocusControl(), &Box("Text2"));
  EXPECT_TRUE(IsEmptyOrBlank(Text("Text2")));
  Box("Text4").SetText("boston");
  Box("Text5").SetText("ma");
  // Mixed case on purpose: the stored bytes then show that the name, city and state are turned
  // into capitals but the address is not.
  Box("Text2").SetText("1 Main st");
  ui.Click(kMain, "Command1");
  EXPECT_TRUE(ui.messages.empty()) << LastMessage();
  EXPECT_EQ(QnRecordCount(app.handle), 1);
  EXPECT_TRUE(IsEmptyOrBlank(Text("Text1")));  // the form is emptied
  EXPECT_EQ(ui.FocusControl(), &Box("Text1"));

  Card stored = StoredCard("SMITH");
  EXPECT_EQ(FieldText(stored, field::rName), "SMITH" + std::string(20, ' '));
  EXPECT_EQ(FieldText(stored, field::city), PadOrCut("BOSTON", 25));
  EXPECT_EQ(FieldText(stored, field::state), "MA");
  EXPECT_EQ(FieldText(stored, field::add1), PadOrCut("1 Main st", 25));  // case kept
  QnCloseAll();
  EXPECT_DATABASE_SOUND(kDatabaseFile);
}

TEST_F(PalometTest, CommoditiesAreStoredSortedWithNulsAndShownBack) {
  Start();
  AddCard({"acme", "", "", "", "", "", "", "", {"nails", "bolts", ""}});
  Card stored = StoredCard("ACME");
  EXPECT_EQ(FieldText(stored, field::rName), "ACME" + std::string(21, ' '));
  // Each word takes its letters and one NUL, so two words of five letters fill 12 bytes, and 31
  // blanks pad the field to 43. The third, empty word leaves no trace. The length 12 must be
  // given, since a string built from the bare literal would end at the first NUL.
  EXPECT_EQ(FieldText(stored, field::commodities),
            std::string("BOLTS\0NAILS\0", 12) + std::string(31, ' '));

  LookUp("acme");
  EXPECT_EQ(app.cardState, kCardRead);
  // The boxes get each word together with its NUL, hence six characters for BOLTS; boxes without a
  // word are empty rather than filled with blanks.
  EXPECT_EQ(Text("Text7"), std::string("BOLTS\0", 6));
  EXPECT_EQ(Text("Text8"), std::string("NAILS\0", 6));
  EXPECT_EQ(Text("Text9"), "");
  EXPECT_EQ(Text("Text10"), "");
  // Saving the card unchanged stores the same words.
  ui.Click(kMain, "Command1");
  // The boxes now hold words that already end in NUL. A save that added a second NUL, or lost one,
  // would shift the bytes after it and show up in this comparison.
  EXPECT_EQ(FieldText(StoredCard("ACME"), field::commodities), FieldText(stored, field::commodities));
}

TEST_F(PalometTest, AKnownCardIsShownLockedAndSavedBackWithItsChanges) {
  Start();
  AddCard({"jones", "2 Elm St", "Suite 4", "albany", "ny", "12207", "555-1234",
           "first line\r\nsecond line", {"paint"}});
  // The name is typed in a different case from the stored JONES, so finding the card also proves
  // that the look-up turns it into capitals.
  LookUp("Jones");
  EXPECT_EQ(app.cardState, kCardRead);
  EXPECT_EQ(TrimTrailingBlanks(Text("Text2")), "2 Elm St");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text4")), "ALBANY");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text13")), "555-1234");
  // Compared without trimming: the note comes back with its CR LF and without padding.
  EXPECT_EQ(Text("Text12"), "first line\r\nsecond line");

  // Another handle cannot lock the card while it is on screen.
  int16_t other = 0, err = 0;
  // Locks count per handle, so a second handle in the same process can play the other program.
  QnOpen(kDatabaseFile, other, err);
  ASSERT_EQ(err, 0);
  QnSetIndex(other, "rname", err);
  std::string key = PadOrCut("JONES", 25);
  QnSeekEqual(other, key.data(), err);
  Card card{};
  QnGetRecord(other, card.data(), QnLockModeFailOrLock, err);
  EXPECT_EQ(err, QnErrBusy);

  Box("Text3").SetText("Suite 5");
  ui.Click(kMain, "Command1");
  // Still one record: the save rewrote the card that was read instead of adding a second JONES.
  EXPECT_EQ(QnRecordCount(app.handle), 1);
  // Saving released the lock.
  QnSeekEqual(other, key.data(), err);
  // The read that takes the lock also fills the buffer again, so the new address line is checked
  // from what the other handle sees.
  QnGetRecord(other, card.data(), QnLockModeFailOrLock, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(FieldText(card, field::add2), PadOrCut("Suite 5", 25));
  QnUnlockRecord(other);
  QnClose(other);
}

TEST_F(PalometTest, ACardAnotherProgramHoldsGivesTheRecordInUseBox) {
  Start();
  AddNamed({"held"});
  int16_t other = 0, err = 0;
  QnOpen(kDatabaseFile, other, err);
  QnSetIndex(other, "rname", err);
  std::string key = PadOrCut("HELD", 25);
  QnSeekEqual(other, key.data(), err);
  Card card{};
  QnGetRecord(other, card.data(), QnLockModeFailOrLock, err);
  // Without this lock the look-up below would simply show the card, so the test stops here if it
  // was not granted.
  ASSERT_EQ(err, 0);

  LookUp("held");
  EXPECT_EQ(LastMessage(), "RECORD ALREADY IN USE|RECORD LOCK");
  // A busy card is an ordinary answer and the program goes on, unlike a damaged card, which ends
  // it.
  EXPECT_FALSE(ui.ended);
  // Nothing of the card is shown, so nothing can be saved over it.
  EXPECT_TRUE(IsEmptyOrBlank(Text("Text1")));
  ui.Click(kMain, "Command1");
  EXPECT_EQ(LastMessage(), "    Retry|Need a name");
  QnUnlockRecord(other);
  QnClose(other);
}

TEST_F(PalometTest, NextAndPreviousStepInNameOrderAndStopAtTheEnds) {
  Start();
  // Added out of name order, so that the two orders can be told apart: after ALPHA comes BRAVO by
  // name, but CHARLIE by time of entry.
  AddNamed({"bravo", "alpha", "charlie"});
  LookUp("alpha");
  ui.Click(kMain, "Command2");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "BRAVO");
  ui.Click(kMain, "Command2");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "CHARLIE");
  EXPECT_TRUE(ui.messages.empty());
  ui.Click(kMain, "Command2");
  EXPECT_EQ(LastMessage(), "      At last record| END - No. of Records :  3 ");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "CHARLIE");
  // BRAVO here shows that the refused NEXT left the position on CHARLIE and did not move past the
  // end.
  ui.Click(kMain, "Command3");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "BRAVO");
  ui.Click(kMain, "Command3");
  // The first of these two clicks goes from BRAVO to ALPHA; the second finds nothing before it and
  // brings up the box.
  ui.Click(kMain, "Command3");
  EXPECT_EQ(LastMessage(), "          At first record| BEGINNING - No. of Records :  3 ");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "ALPHA");
  ui.Click(kMain, "Command2");
  EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "BRAVO");
}

TEST_F(PalometTest, NextAndPreviousDoNothingWhileTheNameBoxIsBlank) {
  Start();
  // With two cards on file a step would have somewhere to go, so it is the blank name box that
  // stops it.
  AddNamed({"alpha", "bravo"});
  ui.Click(kMain, "Command8");  // CLEAR
  for (const char* button : {"Command2", "Command3"}) {
    ui.Click(kMain, button);
    EXPECT_TRUE(IsEmptyOrBlank(Text("Text1"))) << button;
  }
  EXPECT_TRUE(ui.messages.empty());
}

// A name that is not on file leaves no current record: NEXT and PREVIOUS
// beep and keep the new card being typed, in an empty card file as in a
// full one, and the program goes on.
TEST_F(PalometTest, NextAndPreviousAfterAnUnknownNameBeepAndKeepTheNewCard) {
  Start();
  // An ASSERT needs a function that returns void, as this lambda does. When it fails it leaves the
  // lambda alone, and the rest of the test still runs.
  auto stepsBeep = [this](const char* when) {
    LookUp("bravo");
    for (const char* button : {"Command2", "Command3"}) {
      // The count is taken anew before each click, so beeps from earlier steps do not matter and
      // exactly one more is expected.
      const int beeps = ui.beeps;
      ui.Click(kMain, button);
      ASSERT_FALSE(ui.ended) << when << " " << button << ": " << ui.endText;
      EXPECT_EQ(ui.beeps, beeps + 1) << when << " " << button;
      EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "BRAVO") << when << " " << button;
    }
  };
  stepsBeep("empty card file");
  AddNamed({"alpha", "charlie"});
  // BRAVO was looked up before but never saved, so it is still unknown. It now falls between ALPHA
  // and CHARLIE, and a step that wrongly moved would show one of them.
  stepsBeep("two cards");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(PalometTest, DeleteAsksAndClearsTheFormWhateverTheAnswer) {
  struct Case {
    MsgAnswer answer;
    int32_t cardsLeft;
  };
  for (Case c : {Case{MsgAnswer::Cancel, 2}, Case{MsgAnswer::Ok, 1}}) {
    // Each answer gets a directory and a program of its own, so both cases start from the same two
    // cards.
    ScratchDir scratch;
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    HeadlessUi screen;
    Palomet program(screen);
    // Written before the start, so that the program finds its data path named in the file.
    WriteWholeFile(kDataPathFile, "./");
    ASSERT_TRUE(program.Start());
    for (const char* name : {"alpha", "bravo"}) {
      screen.Type(kMain, "Text1", name);
      screen.Press(kMain, "Text1", kKeyEnter);
      screen.Click(kMain, "Command1");
    }
    screen.GetForm(kMain)["Text1"].SetText("");
    screen.Type(kMain, "Text1", "bravo");
    screen.Press(kMain, "Text1", kKeyEnter);
    // The answer is queued before the click because the box opens, and is answered, while the
    // click is being handled.
    screen.answers.push_back(c.answer);
    screen.Click(kMain, "Command6");
    ASSERT_EQ(screen.messages.size(), 1u);
    EXPECT_EQ(screen.messages[0].text, "This DELETES current record");
    EXPECT_EQ(screen.messages[0].title, "DELETE");
    EXPECT_EQ(screen.messages[0].buttons, MsgButtons::OkCancel);
    EXPECT_EQ(QnRecordCount(program.handle), c.cardsLeft);
    // The form is emptied after Cancel as well, although both cards are still on file.
    EXPECT_TRUE(IsEmptyOrBlank(screen.GetForm(kMain)["Text1"].Text()));
    // The current card is now the first one: NEXT from it (with a name
    // typed, so that NEXT acts) reaches the end at once or shows BRAVO.
    screen.GetForm(kMain)["Text1"].SetText("x");
    screen.Click(kMain, "Command2");
    const std::string shown = TrimTrailingBlanks(screen.GetForm(kMain)["Text1"].Text());
    // After Cancel, NEXT goes from ALPHA to BRAVO. After OK, ALPHA is the one card left, so there
    // is no next card and the name box ends up blank, without even the typed x.
    EXPECT_EQ(shown, c.cardsLeft == 2 ? "BRAVO" : "");
    QnCloseAll();
    EXPECT_DATABASE_SOUND(kDatabaseFile);
  }
}

TEST_F(PalometTest, DeleteOfANewCardAndSaveWithoutANameChangeNothing) {
  Start();
  ui.Click(kMain, "Command1");
  EXPECT_EQ(LastMessage(), "    Retry|Need a name");
  ui.Click(kMain, "Command6");
  EXPECT_EQ(LastMessage(), "    Retry|Need a name");
  // Emptied so that the check below sees nothing but the delete of the new card, which has no
  // record to ask about.
  ui.messages.clear();
  LookUp("newcomer");
  ui.Click(kMain, "Command6");
  EXPECT_TRUE(ui.messages.empty()) << LastMessage();
  EXPECT_EQ(QnRecordCount(app.handle), 0);
}

TEST_F(PalometTest, EnterOrDownInTheNameBoxLooksTheNameUp) {
  Start();
  AddNamed({"delta"});
  for (int key : {kKeyEnter, kKeyDown}) {
    // The form is reset for each key, so that the second round cannot pass on the card the first
    // one left on the screen.
    ui.Click(kMain, "Command8");  // CLEAR
    Box("Text1").SetText("");
    ui.Type(kMain, "Text1", "Delta");
    ui.Press(kMain, "Text1", key);
    EXPECT_EQ(app.cardState, kCardRead) << key;
    EXPECT_EQ(TrimTrailingBlanks(Text("Text1")), "DELTA") << key;
    EXPECT_EQ(ui.FocusControl(), &Box("Text2")) << key;
  }
}

TEST_F(PalometTest, ADamagedCardEndsTheProgramWithItsCodeAndLeavesTheFileAlone) {
  Start();
  AddCard({"acme", "Damaged street", "", "", "", "", "", "", {}});
  // The file is changed from outside below, so no handle may be open on it.
  QnCloseAll();
  std::string bytes = ReadWholeFile(kDatabaseFile);
  const size_t at = bytes.find("Damaged street");
  ASSERT_NE(at, std::string::npos);
  // One letter is replaced by another, so the file keeps its size and nothing else in it moves.
  bytes[at] = 'X';  // the stored CRC no longer matches
  WriteWholeFile(kDatabaseFile, bytes);

  HeadlessUi screen;
  Palomet program(screen);
  // The start succeeds: the damage is noticed when the card itself is read, at the look-up below.
  ASSERT_TRUE(program.Start());
  screen.Type(kMain, "Text1", "acme");
  screen.Press(kMain, "Text1", kKeyEnter);
  EXPECT_TRUE(screen.ended);
  EXPECT_EQ(screen.exitCode, 1);
  EXPECT_EQ(screen.endText, "error : " + std::to_string(QnErrBadCrc));
  for (FormId id : {kMain, FormId::Dp, FormId::Search, FormId::Namelist}) {
    EXPECT_FALSE(screen.GetForm(id).IsVisible());
  }
  // Later events find the program ended and do nothing.
  screen.Click(kMain, "Command1");
  EXPECT_TRUE(screen.messages.empty());
  const std::string after = ReadWholeFile(kDatabaseFile);
  // The 14 characters of the street as damaged: the program neither repaired the card nor wrote
  // over it.
  EXPECT_EQ(after.substr(at, 14), "Xamaged street");
  EXPECT_EQ(after.size(), bytes.size());
  // Ending on an error also closes the file, so no open count stays behind in the header.
  EXPECT_EQ(after[layout::hdr::kOpenCount], 0);
}

TEST_F(PalometTest, LeavingTheNameBoxAfterTypingLooksTheNameUp) {
  Start();
  AddNamed({"delta"});
  Box("Text1").SetText("");
  ui.Type(kMain, "Text1", "delta");
  // Typing by itself looks nothing up; the card is read when the focus leaves the box.
  EXPECT_EQ(app.cardState, kCardTyping);
  ui.Tab();
  EXPECT_EQ(app.cardState, kCardRead);
  EXPECT_EQ(Text("Text1").substr(0, 5), "DELTA");
  EXPECT_EQ(ui.FocusControl(), &Box("Text2"));
}

TEST_F(PalometTest, EnterInAnAddressBoxSavesOnceTheAddressBoxHadTheFocus) {
  Start();
  // While the focus is in the name box, Enter means look-up, so SAVE must not be the default
  // button yet.
  EXPECT_FALSE(Box("Command1").IsDefault());
  LookUp("echo");  // the focus moves on to the first address box
  EXPECT_TRUE(Box("Command1").IsDefault());
  ui.Type(kMain, "Text3", "Building 7");
  // SAVE is the default button by now, so Enter in this box works as a click on it and stores the
  // new card.
  ui.Press(kMain, "Text3", kKeyEnter);
  EXPECT_EQ(QnRecordCount(app.handle), 1);
  EXPECT_EQ(FieldText(StoredCard("ECHO"), field::add2), PadOrCut("Building 7", 25));
}

TEST_F(PalometTest, ExitClosesTheDatabaseAndLeavesNoLockBehind) {
  Start();
  AddNamed({"foxtrot"});
  // The card is on the screen, and so locked, when EXIT is clicked; this is the case in which a
  // lock could stay behind.
  LookUp("foxtrot");
  ui.Click(kMain, "Command5");
  EXPECT_TRUE(ui.ended);
  EXPECT_EQ(ui.exitCode, 0);
  const std::string bytes = ReadWholeFile(kDatabaseFile);
  // Both bytes of the open count are read below, so the file must reach past the second one.
  ASSERT_GT(bytes.size(), static_cast<size_t>(layout::hdr::kOpenCount + 1));
  EXPECT_EQ(bytes[layout::hdr::kOpenCount], 0);
  EXPECT_EQ(bytes[layout::hdr::kOpenCount + 1], 0);
  DbCheckReport report = CheckDatabaseFile(kDatabaseFile);
  EXPECT_TRUE(report.sound()) << report.Summary();
  // The card can be locked by the next program.
  int16_t h = 0, err = 0;
  QnOpen(kDatabaseFile, h, err);
  QnSetIndex(h, "rname", err);
  std::string key = PadOrCut("FOXTROT", 25);
  QnSeekEqual(h, key.data(), err);
  Card card{};
  QnGetRecord(h, card.data(), QnLockModeFailOrLock, err);
  EXPECT_EQ(err, 0);
}

TEST_F(PalometTest, StartUpErrorsEndTheProgram) {
  struct Case {
    const char* what;
    std::string dataPath;
    std::string databaseBytes;  // written to pal.dat first when not empty
    std::string message;        // the box, or the text shown at the end
  };
  const Case cases[] = {
      {"missing directory", "./nowhere/", "", "PATH NOT FOUND : ./nowhere/|ERROR"},
      {"not a card file", "./", std::string(2048, 'x'), "error : "},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    // The path is stored padded, "./nowhere/" with 15 blanks after it; the message is expected to
    // show it without them.
    WriteWholeFile(kDataPathFile, PadOrCut(c.dataPath, 25));
    if (!c.databaseBytes.empty()) WriteWholeFile(kDatabaseFile, c.databaseBytes);
    HeadlessUi screen;
    Palomet program(screen);
    EXPECT_FALSE(program.Start()) << c.what;
    EXPECT_TRUE(screen.ended) << c.what;
    EXPECT_EQ(screen.exitCode, 1) << c.what;
    // A start that fails with a box is judged by the box's text and title, joined by a bar; one
    // that fails without a box, by the text shown at the end.
    std::string seen = screen.messages.empty()
                           ? screen.endText
                           : screen.messages.back().text + "|" + screen.messages.back().title;
    // Just the beginning is compared, since "error : " is followed by a code that the table leaves
    // open.
    EXPECT_EQ(seen.substr(0, c.message.size()), c.message) << c.what;
    if (screen.messages.empty()) {
      EXPECT_FALSE(screen.GetForm(kMain).IsVisible()) << c.what;
    }
    if (!c.databaseBytes.empty()) {
      // A file that is not a card file must be left as it was, all 2048 bytes of it, and not be
      // replaced by a new database.
      EXPECT_EQ(ReadWholeFile(kDatabaseFile), c.databaseBytes);
    }
  }
}

}  // namespace
}  // namespace pal
