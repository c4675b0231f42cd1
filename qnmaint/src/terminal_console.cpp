#include "terminal_console.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

namespace qnm {

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
  if (interrupted) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  interrupted = 1;
}

}  // namespace

TerminalConsole::TerminalConsole() {
  outputIsTerminal_ = isatty(STDOUT_FILENO) == 1;
  inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
  if (inputIsTerminal_ && tcgetattr(STDIN_FILENO, &savedMode_) == 0) {
    termios keys = savedMode_;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    terminalModeChanged_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  }
  std::signal(SIGINT, OnInterrupt);
}

TerminalConsole::~TerminalConsole() {
  std::fflush(stdout);
  if (terminalModeChanged_) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode_);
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
