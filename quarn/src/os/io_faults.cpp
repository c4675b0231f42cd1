// The fault plan of the file services (see io_faults.h).
#include "os/io_faults.h"

#include <unistd.h>

namespace quarn::detail {
namespace {

// Keeps the armed plan beside the counts it is matched against. The hooks run before a transfer or
// truncation advance a count, then compare it with the plan.
struct FaultState {
  IoFaultPlan plan;
  int64_t reads = 0;
  int64_t writes = 0;
  std::vector<IoEvent> events;
};

FaultState& Faults() {
  static FaultState state;
  return state;
}

// _exit skips atexit handlers, static destructors and stdio flushing, so no cleanup writes more
// after the crash point.
[[noreturn]] void EndProgram() { _exit(kCrashExitCode); }

void Trace(IoEventKind kind, int fd) {
  FaultState& f = Faults();
  if (f.plan.traceEvents) f.events.push_back({kind, fd});
}

}  // namespace

// Replacing the whole state also empties the event list that FaultPlanEvents returns by reference.
void SetIoFaultPlan(const IoFaultPlan& plan) { Faults() = FaultState{plan, 0, 0, {}}; }

int64_t FaultPlanReads() { return Faults().reads; }
int64_t FaultPlanWrites() { return Faults().writes; }
const std::vector<IoEvent>& FaultPlanEvents() { return Faults().events; }

int BeforeTransfer(bool write, int fd, const uint8_t* bytes, size_t length, int64_t position) {
  FaultState& f = Faults();
  // Counting precedes comparing: with failAtRead 3, reads 1 and 2 return 0, read 3 the error, read
  // 4 0 again.
  if (!write) return ++f.reads == f.plan.failAtRead ? f.plan.error : 0;
  ++f.writes;
  Trace(IoEventKind::kWrite, fd);
  if (f.writes == f.plan.crashAtWrite) {
    // Halving rounds down: 5 bytes leave 2, a single byte none.
    if (f.plan.torn && length / 2 > 0) {
      // Whatever this write achieves, the program ends right after it.
      [[maybe_unused]] const ssize_t n = pwrite(fd, bytes, length / 2, position);
    }
    EndProgram();
  }
  return f.writes == f.plan.failAtWrite ? f.plan.error : 0;
}

int BeforeTruncate(int fd) {
  FaultState& f = Faults();
  Trace(IoEventKind::kTruncate, fd);
  // Truncations share the write count: after two writes, crashAtWrite 3 ends here, before the cut.
  if (++f.writes == f.plan.crashAtWrite) EndProgram();
  return f.writes == f.plan.failAtWrite ? f.plan.error : 0;
}

void NoteSync(int fd) { Trace(IoEventKind::kSync, fd); }

}  // namespace quarn::detail
