// Every form opens on top and takes the keys after any kind of message box,
// however the box was closed: a box must leave the order of the windows on
// the screen as the forms need it.
#include <gtest/gtest.h>

#include "../named_case.h"
#include "screen_fixture.h"

namespace pal {
namespace {

enum class Box { NeedAName, AtLastRecord, AtFirstRecord, NoRecordsFound, RecordInUse, Delete };

struct BoxCase {
  const char* name;
  Box box;
  const char* text;  // on the screen while the box is open
  friend void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }
};

class FormsAfterBoxesTest : public SeededScreenTest,
                            public ::testing::WithParamInterface<BoxCase> {
 protected:
  void SetUp() override {
    SeededScreenTest::SetUp();
    if (IsSkipped()) return;
    if (GetParam().box == Box::RecordInUse) {
      // Another program shows the card the whole time. (It takes the card
      // before palomet starts: keys typed while palomet waits for a lock
      // the other program holds for a moment are not kept.)
      held_ = OpenCardFile();
      ASSERT_EQ(LockCard(held_, "ADAMS"), 0);
    }
    screen_ = Launch();
  }

  void TearDown() override {
    if (held_ != 0) QnCloseAll();
    SeededScreenTest::TearDown();
  }

  // Shows the box from a blank main form and closes it as a user does.
  void ShowAndCloseBox(const BoxCase& c) {
    TmuxScreen& s = *screen_;
    ASSERT_NO_FATAL_FAILURE(BlankMainForm());
    switch (c.box) {
      case Box::NeedAName:
        ClickOn(s, kMain, "Command1");  // SAVE
        break;
      case Box::AtLastRecord:
        LookUp("miller", "CHICAGO");
        ClickOn(s, kMain, "Command2");  // NEXT
        break;
      case Box::AtFirstRecord:
        LookUp("adams", "BOSTON");
        ClickOn(s, kMain, "Command3");  // PREVIOUS
        break;
      case Box::NoRecordsFound:
        // A text scan that finds nothing, from the search form.
        ClickOn(s, kMain, "Command4");
        ASSERT_TRUE(s.WaitFor("Sort Options")) << s.Capture();
        s.Type("nowhere");
        ClickOn(s, kSearch, "Option6");  // STRING SEARCH
        ClickOn(s, kSearch, "Command1");  // SKIP
        break;
      case Box::RecordInUse:
        s.Type("adams");
        s.Keys({"Enter"});
        break;
      case Box::Delete:
        LookUp("baker", "BOSWORTH");
        ClickOn(s, kMain, "Command6");  // DELETE
        break;
    }
    ASSERT_TRUE(s.WaitFor(c.text)) << s.Capture();
    // The question is answered with Cancel (Esc), every other box with OK.
    s.Keys({c.box == Box::Delete ? "Escape" : "Enter"});
    ASSERT_TRUE(s.WaitForGone(c.text)) << s.Capture();
  }

  // CLEAR, when a card is shown; the name box has the focus after either.
  // Keys typed in the same moment as a click may be taken before it: the
  // name is typed only once the card has gone.
  void BlankMainForm() {
    if (BoxText(screen_->Capture(), kMain, "Text1").empty()) return;
    ClickOn(*screen_, kMain, "Command8");
    ASSERT_TRUE(screen_->WaitUntil([](const std::string& screen) {
      return BoxText(screen, kMain, "Text1").empty();
    })) << screen_->Capture();
  }

  void LookUp(const std::string& name, const std::string& city) {
    screen_->Type(name);
    screen_->Keys({"Enter"});
    ASSERT_TRUE(screen_->WaitFor(city)) << screen_->Capture();
  }

  std::unique_ptr<TmuxScreen> screen_;
  int16_t held_ = 0;
};

TEST_P(FormsAfterBoxesTest, EveryFormOpensOnTopAndTakesTheKeys) {
  const BoxCase& c = GetParam();
  TmuxScreen& s = *screen_;

  ASSERT_NO_FATAL_FAILURE(ShowAndCloseBox(c));
  ClickOn(s, kMain, "Command4");  // SEARCH
  ASSERT_TRUE(s.WaitFor("Sort Options")) << s.Capture();
  s.Type("qwe");
  ASSERT_TRUE(s.WaitFor("qwe")) << s.Capture();
  ClickOn(s, kSearch, "Command4");  // CANCEL
  ASSERT_TRUE(s.WaitForGone("Sort Options")) << s.Capture();

  ASSERT_NO_FATAL_FAILURE(ShowAndCloseBox(c));
  ClickOn(s, kMain, "Command7");  // NAME LIST
  ASSERT_TRUE(s.WaitFor("Palomet NAMES * 4 records")) << s.Capture();
  ASSERT_TRUE(s.WaitFor("MILLER")) << s.Capture();
  s.Keys({"Down", "Down", "Tab", "Enter"});  // ADAMS, BAKER, CLARK; OK
  ASSERT_TRUE(s.WaitForGone("Palomet NAMES")) << s.Capture();
  ASSERT_TRUE(s.WaitFor("ALBANY")) << s.Capture();

  ASSERT_NO_FATAL_FAILURE(ShowAndCloseBox(c));
  ClickOn(s, kMain, "Command9");  // DATA PATH
  ASSERT_TRUE(s.WaitFor("SET DATA PATH")) << s.Capture();
  s.Type("xyz/");
  ASSERT_TRUE(s.WaitFor("./xyz/")) << s.Capture();
  ClickOn(s, kDp, "Command2");  // CANCEL
  ASSERT_TRUE(s.WaitForGone("SET DATA PATH")) << s.Capture();
  EXPECT_EQ(ReadWholeFile(kDataPathFile), PadOrCut("./", kDataPathLength));

  ClickOn(s, kMain, "Command5");  // EXIT
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();
  if (held_ != 0) {
    QnCloseAll();
    held_ = 0;
  }
  ExpectNoLockLeft({"ADAMS", "BAKER", "CLARK", "MILLER"});
}

INSTANTIATE_TEST_SUITE_P(
    , FormsAfterBoxesTest,
    ::testing::Values(BoxCase{"NeedAName", Box::NeedAName, "Need a name"},
                      BoxCase{"AtLastRecord", Box::AtLastRecord, "At last record"},
                      BoxCase{"AtFirstRecord", Box::AtFirstRecord, "At first record"},
                      BoxCase{"NoRecordsFound", Box::NoRecordsFound, "No Records found"},
                      BoxCase{"RecordInUse", Box::RecordInUse, "RECORD ALREADY IN USE"},
                      BoxCase{"DeleteAnsweredCancel", Box::Delete, "This DELETES current record"}),
    CaseName{});

}  // namespace
}  // namespace pal
