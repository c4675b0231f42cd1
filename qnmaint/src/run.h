// One run of the utility: the command line taken apart, the examined
// database and its schema snapshot, and how the run ends.
//
// A step that ends the run (a refused overwrite, a missing file, Esc and Y)
// records the exit code with End(); every caller tests Ended() after such a
// step and returns, and the dispatcher closes all databases before the
// program ends. Text files are streams owned by the command, so they close
// on the way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "schema.h"

namespace qnm {

struct MaintRun {
  explicit MaintRun(Console& console) : con(console) {}

  Console& con;
  std::vector<std::string> args;  // the program's arguments, cut before the page option
  std::vector<Token> tokens;      // the words of the arguments, case as typed
  int32_t pageOption = 0;     // /Page:xxxx, 0 when absent
  std::string savedId;        // the engine's ID text as it was at start-up

  // The files named on the command line, after the checks and defaults.
  std::string databaseFile;
  std::string secondFile;  // description, output, input or new file
  std::string listFile;    // field-name list of an export or import

  int16_t db = 0;      // the examined (or created) database
  int16_t db2 = 0;     // the new database of a clone or rebuild
  Schema schema;
  int pauseCount = 0;  // lines since the last listing pause
  // When the long loops next look at the keyboard (CheckAbortKey).
  std::chrono::steady_clock::time_point nextKeyCheck{};

  // Row 1.. of the command line, letters upper case; empty past its end.
  std::string Word(size_t row) const;
  // Row 1.. as typed, colon part included: a file name.
  std::string FileWord(size_t row) const;

  void End(int exitCode) {
    if (!exitCode_) exitCode_ = exitCode;
  }
  bool Ended() const { return exitCode_.has_value(); }
  std::optional<int> ExitCode() const { return exitCode_; }

 private:
  std::optional<int> exitCode_;
};

// After every n-th listing line on a console: waits for a key. A Ctrl-C
// there ends the run with exit code 2; true when the run has ended.
bool PagePause(MaintRun& run, int n);

// Called once per record by the long loops: Esc asks whether to abort, and
// Y ends the run with exit code 2 (so does a Ctrl-C). True when the run
// has ended. The keyboard is looked at on the first call and then at most
// once in kKeyCheckInterval: a look at a terminal costs several system
// calls, more than a record of a rebuild.
bool CheckAbortKey(MaintRun& run);
inline constexpr std::chrono::milliseconds kKeyCheckInterval{20};

// A key read as an upper-case letter.
int UpperKey(int key);

}  // namespace qnm
