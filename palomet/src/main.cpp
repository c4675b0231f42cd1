// palomet: the card-file program. Its cards live in pal.dat in the data
// directory named by PalDP.dat in the current directory.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <quarn/quarn.h>

#include "finalcut_end_signals.h"
#include "finalcut_ui.h"
#include "pal.h"

namespace {

// While the engine waits for a lock, an Esc key waiting on the terminal
// cancels the wait. The bytes read are gone from the toolkit's input; an
// escape sequence (a cursor key) is not an Esc.
bool EscWaiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  bool esc = false;
  while (poll(&in, 1, 0) == 1 && (in.revents & POLLIN)) {
    unsigned char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const bool last = i + 1 == n;
      if (bytes[i] == 0x1b && (last || bytes[i + 1] == 0x1b)) esc = true;
    }
  }
  return esc;
}

int Run(int argc, char* argv[], std::string& endText) {
  pal::PalometApplication app{argc, argv};
  pal::FinalCutUi ui{app};
  pal::Palomet program{ui};
  // A program ended by a signal reports it as the shell does: 128 + its
  // number.
  pal::EndSignalWatch endSignals{app, [&program](int signal) { program.EndOnRequest(128 + signal); }};
  QnSetCancelTest([] { return pal::EndSignalWatch::Arrived() || EscWaiting(); });
  if (program.Start() && !program.Ended()) app.exec();
  QnSetCancelTest(nullptr);
  if (!program.Ended()) QnCloseAll();
  endText = ui.EndText();
  return ui.ExitCode();
}

}  // namespace

int main(int argc, char* argv[]) {
  // The toolkit would end at once, with status 0, on input that is not a
  // terminal; a program that could not run says so and fails.
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "palomet: standard input is not a terminal; run palomet in a terminal window\n");
    return 1;
  }
  std::string endText;
  const int exitCode = Run(argc, argv, endText);
  // The toolkit has given the terminal back by now.
  if (!endText.empty()) std::printf("%s\n", endText.c_str());
  return exitCode;
}
