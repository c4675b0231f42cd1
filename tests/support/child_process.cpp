#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "api/engine_state.h"
#include "os/service_state.h"

namespace {

// A forked child shares its parent's open file descriptions, and with them
// the parent's byte-range locks: unlocking or closing through the inherited
// tables would release the parent's locks. The child therefore starts from
// empty tables, as a separate program would, and never touches what it
// inherited.
void ForgetInheritedState() {
  quarn::detail::ServiceTables() = quarn::detail::Tables{};
  quarn::detail::Engine() = quarn::detail::EngineState{};
}

// Both retry only an interrupted call: a pipe whose other end has gone ends
// the wait (a read sees the end of the pipe, a write fails).
void WriteByte(int fd) {
  const char c = 1;
  while (write(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

// False at the end of the pipe: the writer has gone.
bool ReadByte(int fd) {
  char c = 0;
  ssize_t n;
  while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

}  // namespace

ChildProcess::ChildProcess(std::function<int(ChildProcess&)> body) {
  if (pipe(toParent_) != 0 || pipe(toChild_) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(toParent_[0]);
    close(toChild_[1]);
    ForgetInheritedState();
    const int code = body(*this);
    // _exit: the child must not run the parent's test framework teardown.
    _exit(code);
  }
  close(toParent_[1]);
  close(toChild_[0]);
}

// The pipes close before the join: a child still waiting for a signal from
// a parent that left early (a failed assertion) then sees the end of its
// pipe and runs on instead of waiting for ever.
ChildProcess::~ChildProcess() {
  for (int fd : {toParent_[0], toChild_[1]})
    if (fd >= 0) close(fd);
  if (pid_ > 0 && !joined_) Join();
}

void ChildProcess::SignalParent() { WriteByte(toParent_[1]); }
bool ChildProcess::WaitForParent() { return ReadByte(toChild_[0]); }
bool ChildProcess::WaitForChild() { return ReadByte(toParent_[0]); }
void ChildProcess::SignalChild() { WriteByte(toChild_[1]); }

void ChildProcess::CloseToChild() {
  if (toChild_[1] >= 0) close(toChild_[1]);
  toChild_[1] = -1;
}

int ChildProcess::Join() {
  if (joined_) return exitCode_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
  }
  joined_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}
