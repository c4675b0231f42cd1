/*
 * Looks up command words by row and lets a key pause or end the run: both key routines record exit
 * code 2 through End(), and their true result tells the caller to return.
 */
#include "run.h"

namespace qnm {

std::string MaintRun::Word(size_t row) const {
  return row >= 1 && row <= tokens.size() ? Upper(tokens[row - 1].word) : std::string();
}

std::string MaintRun::FileWord(size_t row) const {
  return row >= 1 && row <= tokens.size() ? tokens[row - 1].whole : std::string();
}

int UpperKey(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

bool PagePause(MaintRun& run, int n) {
  if (!run.con.IsConsole()) return false;
  // An n of -1 sets the count to 1 without pausing, as 1 never equals -1; with n = 10 and a count
  // of 0, the tenth call waits and the count starts over.
  run.pauseCount = n == -1 ? 1 : run.pauseCount + 1;
  if (run.pauseCount != n) return false;
  run.pauseCount = 0;
  Console& con = run.con;
  con.TabTo(26);
  con.Write("Press any key to continue...");
  const int key = con.ReadKey(true);
  con.ToLineStart();
  con.TabTo(26);
  con.Write(std::string(28, ' '));
  con.ToLineStart();
  if (key == kInterruptKey) run.End(2);
  return run.Ended();
}

bool CheckAbortKey(MaintRun& run) {
  const auto now = std::chrono::steady_clock::now();
  if (now < run.nextKeyCheck) return false;
  run.nextKeyCheck = now + kKeyCheckInterval;
  Console& con = run.con;
  int key = con.ReadKey(false);
  if (key != kEscKey && key != kInterruptKey) return false;
  con.EndOpenLine();
  con.TabTo(33);
  con.Write("Abort? (y/N) ");
  // Only Esc waits for an answer; after an interrupt key still holds kInterruptKey, which passes
  // the next test as a Y would.
  if (key == kEscKey) key = UpperKey(con.ReadKey(true));
  if (key != 'Y' && key != kInterruptKey) return false;
  con.Line("Y");
  run.End(2);
  return true;
}

}  // namespace qnm
