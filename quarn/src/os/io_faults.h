// Faults of the file services on demand, for the crash and I/O-error
// harnesses: end the program at a chosen write (optionally after only the
// first half of it reached the file, as a torn page would), or let one
// chosen read or write fail with an operating-system error.
//
// The plan is set only through this internal header by a test program; a
// product build has no other way to arm it (no environment variable, no
// file). An unarmed plan costs one comparison per transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::detail {

struct IoFaultPlan {
  // The write (1-based, counted from when the plan was set) at which the
  // program ends with _exit(kCrashExitCode); 0: never. Writes are the
  // pwrite calls of QnFileWrite and the truncations of QnFileTruncate.
  int64_t crashAtWrite = 0;
  // With crashAtWrite: the first half of that write reaches the file before
  // the program ends (a truncation is never torn: it ends before it).
  bool torn = false;
  // The read or write (1-based, each counted on its own) that fails with
  // error instead of reaching the file; 0: none. One transfer fails, the
  // ones after it work again.
  int64_t failAtRead = 0;
  int64_t failAtWrite = 0;
  int error = 0;  // errno of the failing transfer, for example EIO or ENOSPC
  // Keep the order of writes, truncations and syncs (IoEvents).
  bool traceEvents = false;
};

// One write, truncation or sync of a file, in the order the program made
// them: the order that the durability of a change depends on.
enum class IoEventKind { kWrite, kTruncate, kSync };
struct IoEvent {
  IoEventKind kind;
  int fd;
  bool operator==(const IoEvent&) const = default;
};

// The exit code of a program ended by crashAtWrite.
inline constexpr int kCrashExitCode = 86;

// Arms a plan and starts its counts at 0; an empty plan disarms.
void SetIoFaultPlan(const IoFaultPlan& plan);

// Reads and writes made since the plan was set (counted also when the plan
// is empty, so that a clean run tells how many writes a workload makes).
int64_t FaultPlanReads();
int64_t FaultPlanWrites();
// The events since the plan was set, when it asked for them.
const std::vector<IoEvent>& FaultPlanEvents();

// Called by the file services before each pread or pwrite: 0 to go on, or
// the errno the transfer fails with. Ends the program when the plan says
// so (after writing the torn half through fd at position).
int BeforeTransfer(bool write, int fd, const uint8_t* bytes, size_t length, int64_t position);

// Called before each truncation, which counts as a write: 0 to go on, or
// the errno it fails with; ends the program when the plan says so.
int BeforeTruncate(int fd);

// Called before each sync of a file to the disk.
void NoteSync(int fd);

}  // namespace quarn::detail
