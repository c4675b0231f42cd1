// qnmaint: the maintenance utility for quarn databases.
#include <string>
#include <vector>

#include "dispatch.h"
#include "quarn/quarn.h"
#include "terminal_console.h"

int main(int argc, char** argv) {
  qnm::TerminalConsole console;
  // Lock waits end when the user presses Esc or Ctrl-C.
  QnSetCancelTest([&console] { return console.CancelRequested(); });
  const int exitCode =
      qnm::RunMaintenance(console, std::vector<std::string>(argv + 1, argv + argc));
  QnSetCancelTest(nullptr);
  return exitCode;
}
