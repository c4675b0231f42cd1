// The real console: standard output and standard input.
//
// Colours are ANSI sequences, sent only when standard output is a terminal,
// so a redirected output holds plain text. When standard input is a terminal
// it is switched to unbuffered, unechoed input for the run, so that one
// keystroke is one key; otherwise one byte of standard input is one key and
// the end of the input means no key.
//
// Nothing from outside kills a run while it has databases open: that would
// leave their open counts raised in the files. Ctrl-C (SIGINT), SIGTERM and
// SIGHUP are remembered, and so is an output whose reader has gone (a pipe
// closed by the program reading it: SIGPIPE is ignored, so a write fails
// with EPIPE instead). Any of them is a stop request: it cancels lock waits,
// every key read answers kInterruptKey, and the run ends at its next abort
// check the way Esc and Y end it; while the databases are closed, only a
// further signal cancels a wait. Only a second Ctrl-C ends the program at
// once. A file-size limit (SIGXFSZ) is ignored too, so that a write past it
// fails and is reported like a full disk.
#pragma once

#include "console.h"

namespace qnm {

class TerminalConsole : public Console {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void SetColour(int colour) override;
  int ReadKey(bool wait) override;
  bool IsConsole() const override { return outputIsTerminal_; }
  DateTime Now() const override;
  bool StopRequested() const override;
  void Flush() override;
  void BeginClosing() override;

  // The engine's cancel test: true after a stop request, or when the next
  // key waiting on the terminal is Esc (any other key stays for the next
  // read).
  bool CancelRequested();

 protected:
  void Emit(std::string_view bytes) override;
  void EmitMoveToColumn(int column) override;

 private:
  // One byte of standard input, or kNoKey. A wait ends with kNoKey on a
  // stop request, and as soon as the reader of standard output has gone.
  int ReadByte(bool wait);

  bool outputIsTerminal_ = false;
  bool inputIsTerminal_ = false;
  int pendingKey_ = kNoKey;
  bool closing_ = false;
  int signalsBeforeClosing_ = 0;
};

}  // namespace qnm
