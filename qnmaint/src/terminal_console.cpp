#include "terminal_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

namespace qnm {

namespace {

volatile std::sig_atomic_t interrupted = 0;  // Ctrl-C
volatile std::sig_atomic_t stopSignals = 0;  // Ctrl-C, SIGTERM and SIGHUP received
volatile std::sig_atomic_t outputGone = 0;   // the reader of standard output has gone
// The terminal's own mode, put back however the program ends.
termios terminalMode{};
volatile std::sig_atomic_t terminalModeChanged = 0;

void RestoreTerminal() {
  if (terminalModeChanged) tcsetattr(STDIN_FILENO, TCSANOW, &terminalMode);
}

// A second Ctrl-C ends the program at once; the terminal gets its mode back
// first.
void OnInterrupt(int signal) {
  if (!interrupted) {
    interrupted = 1;
    stopSignals = stopSignals + 1;
    return;
  }
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void OnStopSignal(int /*signal*/) { stopSignals = stopSignals + 1; }

// Without SA_RESTART, so that a wait for a key ends when a signal comes.
void Handle(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// A failed write to standard output: EPIPE means nobody reads it any more.
void NoteWriteFailure() {
  if (errno == EPIPE) outputGone = 1;
}

// An error or hang-up on standard output (a pipe whose reader has closed
// it reports POLLERR).
void NoteOutputEvents(short events) {
  if ((events & (POLLERR | POLLHUP)) != 0) outputGone = 1;
}

}  // namespace

TerminalConsole::TerminalConsole() {
  outputIsTerminal_ = isatty(STDOUT_FILENO) == 1;
  inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
  // Whole lines reach a pipe or a log as they are written, and a reader
  // that has gone is noticed at the next line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Handle(SIGINT, OnInterrupt);
  Handle(SIGTERM, OnStopSignal);
  Handle(SIGHUP, OnStopSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (inputIsTerminal_ && tcgetattr(STDIN_FILENO, &terminalMode) == 0) {
    termios keys = terminalMode;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    terminalModeChanged = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
  }
}

TerminalConsole::~TerminalConsole() {
  Flush();
  RestoreTerminal();
}

bool TerminalConsole::StopRequested() const { return stopSignals != 0 || outputGone != 0; }

void TerminalConsole::BeginClosing() {
  closing_ = true;
  signalsBeforeClosing_ = stopSignals;
}

void TerminalConsole::Flush() {
  if (std::fflush(stdout) != 0) NoteWriteFailure();
}

void TerminalConsole::Emit(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty view may have no storage at all
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) NoteWriteFailure();
  if (outputIsTerminal_) Flush();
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
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
  // The stop signals are let through only inside ppoll, so that one that
  // comes just before the wait still ends it.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  int ready = 0;
  if (!StopRequested()) {
    const timespec noWait{0, 0};
    ready = ppoll(fds, 2, wait ? nullptr : &noWait, &previous);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (ready <= 0) return kNoKey;
  NoteOutputEvents(fds[1].revents);
  if (outputGone || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return kNoKey;
  unsigned char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) return kNoKey;
  return byte;
}

int TerminalConsole::ReadKey(bool wait) {
  Flush();
  if (StopRequested()) return kInterruptKey;
  if (pendingKey_ != kNoKey) {
    const int key = pendingKey_;
    pendingKey_ = kNoKey;
    return key;
  }
  const int key = ReadByte(wait);
  if (key == kNoKey && StopRequested()) return kInterruptKey;
  return key;
}

bool TerminalConsole::CancelRequested() {
  if (closing_ ? stopSignals != signalsBeforeClosing_ : StopRequested()) return true;
  // Only a terminal is peeked at: bytes of a redirected input are answers
  // to questions and must not be eaten by a lock wait.
  if (!inputIsTerminal_) {
    if (closing_) return false;
    pollfd out{STDOUT_FILENO, 0, 0};
    if (poll(&out, 1, 0) > 0) NoteOutputEvents(out.revents);
    return StopRequested();
  }
  if (pendingKey_ == kNoKey) pendingKey_ = ReadByte(false);
  if (!closing_ && StopRequested()) return true;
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
