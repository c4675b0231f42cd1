// The real console: standard output and standard input.
//
// Colours are ANSI sequences, sent only when standard output is a terminal,
// so a redirected output holds plain text. When standard input is a terminal
// it is switched to unbuffered, unechoed input for the run, so that one
// keystroke is one key; otherwise one byte of standard input is one key and
// the end of the input means no key.
//
// Ctrl-C does not kill the run at once: the first SIGINT is remembered (it
// cancels lock waits and aborts the next per-record abort check); a second
// one ends the program the ordinary way.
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

  // The engine's cancel test: true after a SIGINT, or when the next key
  // waiting on the terminal is Esc (any other key stays for the next read).
  bool CancelRequested();

 protected:
  void Emit(std::string_view bytes) override;
  void EmitMoveToColumn(int column) override;

 private:
  int ReadByte(bool wait);

  bool outputIsTerminal_ = false;
  bool inputIsTerminal_ = false;
  int pendingKey_ = kNoKey;
};

}  // namespace qnm
