#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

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
  svc::ServiceTables() = svc::Tables{};
  eng::Engine() = eng::State{};
}

void WriteByte(int fd) {
  const char c = 1;
  while (write(fd, &c, 1) < 0) {
  }
}

void ReadByte(int fd) {
  char c = 0;
  while (read(fd, &c, 1) < 0) {
  }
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

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !joined_) Join();
  for (int fd : {toParent_[0], toChild_[1]})
    if (fd >= 0) close(fd);
}

void ChildProcess::SignalParent() { WriteByte(toParent_[1]); }
void ChildProcess::WaitForParent() { ReadByte(toChild_[0]); }
void ChildProcess::WaitForChild() { ReadByte(toParent_[0]); }
void ChildProcess::SignalChild() { WriteByte(toChild_[1]); }

int ChildProcess::Join() {
  if (joined_) return exitCode_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
  }
  joined_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}
