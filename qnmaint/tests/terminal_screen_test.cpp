// qnmaint on a real terminal (a tmux screen): a listing longer than the
// screen pauses for a key, and Ctrl-C at the pause ends the run with exit
// code 2. A redirected run never pauses (program tests).
#include <gtest/gtest.h>
#include <unistd.h>

#include "program_runner.h"
#include "scratch.h"
#include "tmux_screen.h"

namespace {

// A description with enough fields that the status listing fills more than
// one screen.
std::string ManyFields() {
  std::string text = "#Fields\r\n";
  for (int i = 0; i < 40; ++i) text += "FIELD" + std::to_string(i) + " QNSTRING 10\r\n";
  return text;
}

const std::string kPause = "Press any key to continue...";
const std::string kLastLine = "Number of Active Records";

// Presses a key at a pause and polls until the screen has moved on to the
// next pause or to the end of the listing: true for the end.
bool NextPage(TmuxScreen& screen) {
  const std::string before = screen.Capture();
  screen.Keys({"Space"});
  for (int i = 0; i < TmuxScreen::kPatientTries; ++i) {
    const std::string shown = screen.Capture();
    if (shown.find(kLastLine) != std::string::npos) return true;
    if (shown != before && shown.find(kPause) != std::string::npos) return false;
    usleep(20 * 1000);
  }
  return false;
}

class TerminalScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxScreen::Available()) GTEST_SKIP() << "tmux is not installed";
    CreateFromDescription(dir.path(), "wide.dat", "wide.des", ManyFields());
  }
  ScratchDir dir;
  const std::string command = std::string(QNMAINT_BINARY) + " -STA wide.dat";
};

TEST_F(TerminalScreen, LongListingPausesForAKey) {
  TmuxScreen screen(dir.path(), command);
  ASSERT_TRUE(screen.WaitFor(kPause)) << screen.Capture();
  EXPECT_EQ(screen.Capture().find(kLastLine), std::string::npos);
  // Each page waits for a key of its own, until the listing's last line.
  bool finished = false;
  for (int page = 0; page < 6 && !finished; ++page) finished = NextPage(screen);
  EXPECT_TRUE(finished) << screen.Capture();
  EXPECT_EQ(screen.WaitForExit(), 0) << screen.Capture();
}

TEST_F(TerminalScreen, CtrlCAtThePauseEndsTheRun) {
  TmuxScreen screen(dir.path(), command);
  ASSERT_TRUE(screen.WaitFor(kPause)) << screen.Capture();
  screen.Keys({"C-c"});
  EXPECT_EQ(screen.WaitForExit(), 2) << screen.Capture();
}

}  // namespace
