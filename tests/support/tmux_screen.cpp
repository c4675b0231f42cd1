/*
 * Drives a terminal program inside a detached tmux session and reads its screen as text. Each
 * object starts its own tmux server, and its methods build shell commands that Tmux runs against
 * that server's socket. Input methods pause briefly after sending, while the Wait methods capture
 * the screen repeatedly until a condition holds or the tries run out. The end of the program is
 * recognised by a line the shell prints after it, and process checks read /proc.
 */
#include "tmux_screen.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added and the text reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Reads until the command closes its output. The result is empty when the pipe cannot be opened,
// and the exit status is dropped.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
  }
  return out;
}

const std::string kEndMark = "program ended with status ";

void Poll() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

bool TmuxScreen::Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TmuxScreen::TmuxScreen(const std::string& directory, const std::string& command, int width,
                       int height) {
  static std::atomic<int> counter{0};
  // The process id and counter give each object its own server, so kill-server in the destructor
  // ends no other screen.
  socket_ = "quarn-screen-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // When the program ends, the shell writes its exit status under what the
  // program left on the screen, and stays until the server is killed.
  Tmux("new-session -d -s main -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " -c " + Quote(directory) + " " +
       Quote(command + "; status=$?; echo '" + kEndMark + "'$status; sleep 3600"));
}

TmuxScreen::~TmuxScreen() { Tmux("kill-server"); }

std::string TmuxScreen::Tmux(const std::string& arguments) const {
  return Run("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void TmuxScreen::Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

void TmuxScreen::Keys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    Tmux("send-keys -t main " + key);
    Pause();
  }
}

// Sends the keys in one tmux command, without the pause that Keys makes after each.
void TmuxScreen::Burst(const std::vector<std::string>& keys) {
  std::string all;
  for (const std::string& key : keys) all += " " + Quote(key);
  Tmux("send-keys -t main" + all);
  Pause();
}

void TmuxScreen::Type(const std::string& text) {
  for (char c : text) {
    Tmux("send-keys -t main -l " + Quote(std::string(1, c)));
    Pause();
  }
}

void TmuxScreen::Click(int column, int row) {
  // Click(5, 3) sends 0;5;3 twice, ending in M for the press and m for the release.
  const std::string at = std::to_string(column) + ";" + std::to_string(row);
  // SGR mouse reports: button 0 pressed, then released.
  Tmux("send-keys -t main -l " + Quote("\x1b[<0;" + at + "M"));
  Tmux("send-keys -t main -l " + Quote("\x1b[<0;" + at + "m"));
  Pause();
}

void TmuxScreen::Resize(int width, int height) {
  Tmux("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
  Pause();
}

std::string TmuxScreen::Capture() const { return Tmux("capture-pane -p -t main"); }

// Column and row count from 1. For the screen "ab\ncdef", column 2, row 2, width 2 gives "de". A
// missing row gives an empty string, a short line fewer cells.
std::string TmuxScreen::TextAt(const std::string& screen, int column, int row, int width) {
  size_t at = 0;
  for (int r = 1; r < row && at != std::string::npos; ++r) {
    at = screen.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  // On a last line without a newline, find returns npos and the minimum makes the screen's end the
  // limit.
  const size_t end = std::min(screen.find('\n', at), screen.size());
  // One cell is one character: a lead byte and the continuation bytes
  // (10xxxxxx) after it.
  auto nextCell = [&](size_t i) {
    for (++i; i < end && (static_cast<unsigned char>(screen[i]) & 0xc0) == 0x80;) ++i;
    return i;
  };
  for (int c = 1; c < column && at < end; ++c) at = nextCell(at);
  size_t stop = at;
  for (int c = 0; c < width && stop < end; ++c) stop = nextCell(stop);
  return screen.substr(at, stop - at);
}

bool TmuxScreen::WaitUntil(const std::function<bool(const std::string&)>& test,
                           int tries) const {
  // Tests before it sleeps, so a condition already met returns at once. 50 tries sleep for about a
  // second, plus the time of the captures.
  for (int i = 0; i < tries; ++i, Poll()) {
    if (test(Capture())) return true;
  }
  return false;
}

bool TmuxScreen::WaitFor(const std::string& text, int tries) const {
  return WaitUntil([&](const std::string& screen) { return screen.find(text) != std::string::npos; },
                   tries);
}

bool TmuxScreen::WaitForGone(const std::string& text, int tries) const {
  return WaitUntil([&](const std::string& screen) { return screen.find(text) == std::string::npos; },
                   tries);
}

int TmuxScreen::WaitForExit(int tries) const {
  for (int i = 0; i < tries; ++i, Poll()) {
    const std::string screen = Capture();
    const size_t at = screen.find(kEndMark);
    // atoi stops at the first character that is no digit, so the rest of the screen after the
    // status does no harm.
    if (at != std::string::npos) return std::atoi(screen.c_str() + at + kEndMark.size());
  }
  return -1;
}

namespace {

struct ProcessStat {
  char state = 0;  // 0 when the process is gone
  int parent = -1;
};

// From /proc/<pid>/stat. The command's name, the second field, is in
// parentheses and may hold blanks.
ProcessStat ReadStat(const std::filesystem::path& process) {
  std::ifstream stat(process / "stat");
  std::string line;
  ProcessStat out;
  if (!std::getline(stat, line)) return out;
  // The name may itself hold a parenthesis, so the last one counts: "12 (a) b) S 7" gives state S
  // and parent 7.
  const size_t close = line.rfind(')');
  if (close == std::string::npos ||
      std::sscanf(line.c_str() + close + 1, " %c %d", &out.state, &out.parent) != 2) {
    // sscanf may have set the state before failing, so a fresh value is returned.
    return ProcessStat{};
  }
  return out;
}

}  // namespace

int TmuxScreen::ProgramPid() const {
  // The pane's own process is the shell, and the program is its child. Call this while the program
  // runs, because afterwards the shell moves on to sleep.
  const int shell = std::atoi(Tmux("display-message -p -t main '#{pane_pid}'").c_str());
  if (shell <= 0) return 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadStat(entry.path()).parent == shell) return std::atoi(name.c_str());
  }
  return 0;
}

void TmuxScreen::ClosePane() { Tmux("kill-pane -t main"); }

bool TmuxScreen::WaitForProcessEnd(int pid, int tries) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  for (int i = 0; i < tries; ++i, Poll()) {
    const char state = ReadStat(process).state;
    // A zombie has finished and only waits for its parent to collect it, so it counts as ended.
    if (state == 0 || state == 'Z') return true;
  }
  return false;
}
