#include "os/mapped_reads.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "os/coherence.h"
#include "os/service_state.h"

namespace quarn::detail {
namespace {

// The copy in progress out of a map, for the bus-error handler: a fault in
// [from, to) while jump is set ends the copy there. Set only around the
// copy, on the thread that makes it.
struct GuardedCopy {
  sigjmp_buf* jump = nullptr;
  const uint8_t* from = nullptr;
  const uint8_t* to = nullptr;
};
thread_local GuardedCopy guarded;

struct sigaction previousBusAction{};

thread_local int openScopes = 0;

// A bus error in a guarded copy is a file cut shorter under the map: the
// copy is abandoned. Any other bus error is handed to what was there
// before (by default the program ends, as it would have).
void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (guarded.jump != nullptr && at >= guarded.from && at < guarded.to) siglongjmp(*guarded.jump, 1);
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler == SIG_DFL || previousBusAction.sa_handler == SIG_IGN) {
    // Returning runs the faulting instruction again, now under the default.
    ::signal(SIGBUS, SIG_DFL);
  } else {
    previousBusAction.sa_handler(signal);
  }
}

// The handler is installed once, when the first file is mapped. SA_NODEFER
// keeps the signal unblocked after the jump out of the handler.
bool InstallBusHandler() {
  static const bool installed = [] {
    struct sigaction action{};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previousBusAction) == 0;
  }();
  return installed;
}

// Copies out of the map; false when the copy met a fault. Nothing with a
// destructor lives between the jump point and the copy.
bool GuardedCopyOut(uint8_t* to, const uint8_t* from, size_t length) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    guarded = GuardedCopy{};
    return false;
  }
  guarded = GuardedCopy{&jump, from, from + length};
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the guard is set before the copy
  std::memcpy(to, from, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarded = GuardedCopy{};
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

bool AllZero(const uint8_t* bytes, size_t length) {
  return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

}  // namespace

int64_t MemoryPageSize() {
  static const int64_t size = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  return size;
}

MappedReadScope::MappedReadScope() { ++openScopes; }
MappedReadScope::~MappedReadScope() { --openScopes; }

void MapForReads(int16_t handle, int64_t reserve, MapUse use) {
  OpenFile* file = FindOpenFile(handle);
  if (file == nullptr || OnNetwork(*file) || file->mapped.base != nullptr || reserve <= 0 ||
      !InstallBusHandler())
    return;
  OpenFile& entry = *file;
  const int64_t page = MemoryPageSize();
  const int64_t length = (reserve + page - 1) / page * page;
  void* at = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, entry.fd, 0);
  if (at == MAP_FAILED) return;
  entry.mapped = MappedWindow{static_cast<const uint8_t*>(at), length, 0, use == MapUse::kEveryRead};
}

void UnmapReads(OpenFile& entry) {
  if (entry.mapped.base != nullptr)
    munmap(const_cast<uint8_t*>(entry.mapped.base), static_cast<size_t>(entry.mapped.reserved));
  entry.mapped = MappedWindow{};
}

bool ReadMapped(OpenFile& entry, uint8_t* bytes, int64_t position, size_t length) {
  MappedWindow& w = entry.mapped;
  if (w.base == nullptr || (!w.everyRead && openScopes == 0) || position < 0 ||
      position + static_cast<int64_t>(length) > w.proven)
    return false;
  if (!GuardedCopyOut(bytes, w.base + position, length)) {
    // Cut shorter by another program: nothing of the file's reach is known.
    w.proven = 0;
    return false;
  }
  // Zeros may be the part of a memory page past a cut end; pread tells.
  return !AllZero(bytes, length);
}

void NoteReached(OpenFile& entry, int64_t end) {
  MappedWindow& w = entry.mapped;
  if (w.base != nullptr) w.proven = std::min(w.reserved, std::max(w.proven, end));
}

void NoteSize(OpenFile& entry, int64_t size) {
  MappedWindow& w = entry.mapped;
  if (w.base != nullptr) w.proven = std::clamp<int64_t>(size, 0, w.reserved);
}

}  // namespace quarn::detail
