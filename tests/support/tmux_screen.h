// A program on a tmux screen, for the end-to-end tests: keys and mouse
// clicks go in through send-keys, the screen comes back through
// capture-pane. Every wait polls the screen a bounded number of times.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TmuxScreen {
 public:
  // Starts command in directory on its own tmux server, width x height.
  TmuxScreen(const std::string& directory, const std::string& command, int width = 80,
             int height = 25);
  ~TmuxScreen();
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  static bool Available();  // tmux is installed

  // Named keys as tmux knows them ("Enter", "Tab", "Down", "Escape"), one at
  // a time, as a user types them.
  void Keys(const std::vector<std::string>& keys);
  // Keys (named, or single characters) that arrive together, as typed
  // ahead or pasted.
  void Burst(const std::vector<std::string>& keys);
  void Type(const std::string& text);  // literal characters, one at a time
  // A left click on a cell (columns and rows from 1).
  void Click(int column, int row);
  // Gives the terminal a new size, as a user drags the window's corner.
  void Resize(int width, int height);

  std::string Capture() const;
  // The characters of a captured screen from a cell on (columns and rows
  // from 1), as UTF-8; shorter where the row ends first.
  static std::string TextAt(const std::string& screen, int column, int row, int width);
  // Polls until the text is on the screen (or gone); false when the tries
  // ran out. The default allows about 40 seconds, for a machine busy with
  // a parallel sanitizer run; a screen that is right ends the wait at once.
  static constexpr int kPatientTries = 2000;
  bool WaitFor(const std::string& text, int tries = kPatientTries) const;
  bool WaitForGone(const std::string& text, int tries = kPatientTries) const;
  // Polls until the test holds for the screen.
  bool WaitUntil(const std::function<bool(const std::string& screen)>& test,
                 int tries = kPatientTries) const;
  // Polls until the program has ended; its exit status, or -1.
  int WaitForExit(int tries = kPatientTries) const;

  // The process id of the program (the child of the pane's shell), 0 when
  // it is not running.
  int ProgramPid() const;
  // Closes the pane, as a user closes the terminal window: the program's
  // terminal hangs up, and the shell that ran it goes too.
  void ClosePane();
  // Polls until the process has ended: gone, or a zombie not yet reaped.
  static bool WaitForProcessEnd(int pid, int tries = 500);

 private:
  std::string Tmux(const std::string& arguments) const;
  static void Pause();

  std::string socket_;
};
