// The abort check of the record loops and the listing pause.
#include <gtest/gtest.h>

#include "recording_console.h"
#include "run.h"

using namespace qnm;

// Scripted keys on a RecordingConsole drive the abort check and the listing pause, and a split
// command line drives the word lookup. Either way of stopping goes through MaintRun, whose exit
// code becomes 2; a run that continues has none.
TEST(Run, AbortCheckAsksOnEscAndEndsOnY) {
  const struct {
    std::vector<int> keys;
    bool ended;
    const char* output;
    size_t keysLeft;
  } cases[] = {
      {{}, false, "ab", 0},
      {{'x', kEscKey}, false, "ab", 1},  // only the key waiting now is looked at
      {{kEscKey, 'n'}, false, "ab\n                                Abort? (y/N) ", 0},
      {{kEscKey}, false, "ab\n                                Abort? (y/N) ", 0},
      {{kEscKey, 'y'}, true, "ab\n                                Abort? (y/N) Y\n", 0},
      {{kInterruptKey}, true, "ab\n                                Abort? (y/N) Y\n", 0},
  };
  for (const auto& c : cases) {
    RecordingConsole con;
    con.keys.assign(c.keys.begin(), c.keys.end());
    MaintRun run(con);
    con.Write("ab");
    EXPECT_EQ(CheckAbortKey(run), c.ended);
    EXPECT_EQ(run.Ended(), c.ended);
    EXPECT_EQ(run.ExitCode(), c.ended ? std::optional<int>(2) : std::nullopt);
    EXPECT_EQ(con.output, c.output);
    EXPECT_EQ(con.keys.size(), c.keysLeft);
  }
}

TEST(Run, PagePauseWaitsEveryNthLineOnlyOnAConsoleAndCtrlCEndsTheRun) {
  RecordingConsole con;
  con.isConsole = true;
  con.Keys("k");
  MaintRun run(con);
  PagePause(run, 2);
  EXPECT_EQ(con.output, "");
  PagePause(run, 2);
  EXPECT_EQ(con.output, std::string(25, ' ') + "Press any key to continue...\r" +
                            std::string(53, ' ') + "\r");
  EXPECT_TRUE(con.keys.empty());

  // The line count is kept in the run between calls, so the third call passes and the fourth
  // pauses and meets the interrupt key.
  con.keys = {kInterruptKey};
  PagePause(run, 2);
  EXPECT_FALSE(run.Ended());
  EXPECT_TRUE(PagePause(run, 2));
  EXPECT_EQ(run.ExitCode(), 2);

  // This console is not marked as interactive, so no call prints or waits.
  RecordingConsole file;
  MaintRun redirected(file);
  for (int i = 0; i < 5; ++i) PagePause(redirected, 2);
  EXPECT_EQ(file.output, "");
}

TEST(Run, WordsAreUpperCaseAndFileWordsKeepTheirCase) {
  RecordingConsole con;
  MaintRun run(con);
  // Words count from 1. Word cuts c:x at the colon, while FileWord keeps it whole; positions 0 and
  // 4 give an empty string.
  run.tokens = SplitCommandLine("-des My.Dat c:x", " ");
  EXPECT_EQ(run.Word(2), "MY.DAT");
  EXPECT_EQ(run.FileWord(2), "My.Dat");
  EXPECT_EQ(run.Word(3), "C");
  EXPECT_EQ(run.FileWord(3), "c:x");
  EXPECT_EQ(run.Word(4), "");
  EXPECT_EQ(run.FileWord(0), "");
}
