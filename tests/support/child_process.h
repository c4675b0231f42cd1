// Real processes for concurrency tests: a child (which starts with empty
// engine and service tables, like a separate program) runs a function and reports
// through its exit code; a pipe pair lets parent and child wait for each
// other at agreed points.
#pragma once

#include <functional>
#include <sys/types.h>

class ChildProcess {
 public:
  // Forks; the child runs body (which may call SignalParent and
  // WaitForParent) and exits with its result.
  explicit ChildProcess(std::function<int(ChildProcess&)> body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // In the child: tell the parent one step is done / wait for the parent.
  // A wait answers false when the other side has ended (or closed its end
  // with CloseToChild) instead of signalling.
  void SignalParent();
  bool WaitForParent();
  // In the parent: wait for the child's signal / let the child go on.
  bool WaitForChild();
  void SignalChild();
  // In the parent: no more signals will come; the child's wait answers false.
  void CloseToChild();
  // In the parent: the child's exit code (waits for it to end), 128 plus
  // the signal's number when a signal ended it.
  int Join();
  // In the parent: the child's process id, for signals.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  int exitCode_ = -1;
  bool joined_ = false;
};
