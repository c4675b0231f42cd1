#include "terminal_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

namespace qnm {

namespace {

volatile std::sig_atomic_t interrupted = 0;
// The terminal's own mode, put back however the program ends.
termios terminalMode{};
volatile std::sig_atomic_t terminalModeChanged = 0;

void RestoreTerminal() {
  if (terminalModeChanged) tcsetattr(STDIN_FILENO, TCSANOW, &terminalMode);
}

// A signal that ends the program: the terminal gets its mode back first.
void OnFatalSignal(int signal) {
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void OnInterrupt(int signal) {
  if (interrupted) return OnFatalSignal(signal);
  interrupted = 1;
}

}  // namespace

TerminalConsole::TerminalConsole() {
  outputIsTerminal_ = isatty(STDOUT_FILENO) == 1;
  inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnFatalSignal);
  std::signal(SIGHUP, OnFatalSignal);
  if (inputIsTerminal_ && tcgetattr(STDIN_FILENO, &terminalMode) == 0) {
    termios keys = terminalMode;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    terminalModeChanged = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  }
}

TerminalConsole::~TerminalConsole() {
  std::fflush(stdout);
  RestoreTerminal();
}

void TerminalConsole::Emit(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty view may have no storage at all
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (outputIsTerminal_) std::fflush(stdout);
}

void TerminalConsole::EmitMoveToColumn(int column) {
  if (!outputIsTerminal_) return Console::EmitMoveToColumn(column);
  Emit("\x1b[" + std::to_string(column) + "G");
}

void TerminalConsole::SetColour(int colour) {
  if (!outputIsTerminal_) return;
  Emit(colour == kColourBright ? "\x1b[1;37m" : "\x1b[0m");
}

int TerminalConsole::ReadByte(bool wait) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&in, 1, wait ? -1 : 0);
  if (ready <= 0) return kNoKey;
  unsigned char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) return kNoKey;
  return byte;
}

int TerminalConsole::ReadKey(bool wait) {
  std::fflush(stdout);
  if (interrupted) return kInterruptKey;
  if (pendingKey_ != kNoKey) {
    const int key = pendingKey_;
    pendingKey_ = kNoKey;
    return key;
  }
  const int key = ReadByte(wait);
  if (key == kNoKey && interrupted) return kInterruptKey;
  return key;
}

bool TerminalConsole::CancelRequested() {
  if (interrupted) return true;
  // Only a terminal is peeked at: bytes of a redirected input are answers
  // to questions and must not be eaten by a lock wait.
  if (!inputIsTerminal_) return false;
  if (pendingKey_ == kNoKey) pendingKey_ = ReadByte(false);
  if (pendingKey_ != kEscKey) return false;
  pendingKey_ = kNoKey;
  return true;
}

DateTime TerminalConsole::Now() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace qnm
