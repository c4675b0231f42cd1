// The service layer's tables: open files, memory blocks and held byte-range
// locks. One instance per program (ServiceTables()); the engine's own state
// lives in api/engine_state.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "os/mapped_reads.h"
#include "quarn/quarn.h"

namespace quarn::detail {

inline constexpr int kFileSlots = 20;
inline constexpr int kMemorySlots = 100;
inline constexpr int kLockSlots = 100;
inline constexpr int32_t kMaxBlockBytes = 65535;
inline constexpr int32_t kParagraph = 16;

struct OpenFile {
  int fd = 0;            // 0: free entry
  int64_t position = 0;  // where the next read or write starts
  int16_t fileSystem = QnFsLocal;
  // Network file systems only (see os/coherence.h):
  bool writesUnsettled = false;  // written since the server last confirmed
  bool refreshRefused = false;   // the client takes no change that changes nothing
  // Local files only: reads served from a map of the file (os/mapped_reads.h).
  MappedWindow mapped;
};

struct MemoryBlock {
  int16_t number = 0;  // 1..100; 0 marks a free entry
  int16_t kind = 0;
  int32_t paragraphs = 0;
  std::unique_ptr<uint8_t[]> bytes;
};

struct HeldRange {
  int16_t handle = 0;
  int64_t start = 0;
  int64_t length = 0;
  int32_t count = 0;  // nesting; 0 marks a free entry
  bool osLocked = false;
};

struct Tables {
  bool installed = false;
  bool exitHookRegistered = false;
  int16_t lockingMethod = -1;
  int16_t lastError = 0;
  std::array<OpenFile, kFileSlots> files{};
  std::array<MemoryBlock, kMemorySlots> blocks{};
  std::array<HeldRange, kLockSlots> locks{};
  QnIoCounters io;
  std::function<bool()> cancelTest;
  std::function<int64_t(const std::string&)> diskFreeProbe;
  std::function<int16_t(const std::string&)> fileSystemProbe;
};

Tables& ServiceTables();

// Maps an errno of a failed system call to the service layer's code.
int16_t CodeFromErrno(int err, const std::string& path = {});

// Sets and returns the last error.
int16_t SetLastError(int16_t code);

// Drops every range-lock entry of a file handle; the operating system drops
// the locks themselves when the descriptor is closed.
void ForgetLocksOf(int16_t handle);

// The file-table entry of an open handle, or nullptr.
OpenFile* FindOpenFile(int16_t handle);

// Locking methods: none, or the operating system's byte-range locks (the
// number the DOS region locks had).
inline constexpr int16_t kMethodNone = 0;
inline constexpr int16_t kMethodRegionLocks = 2;

// Whether this system grants byte-range locks at all (tried on a scratch file).
bool LockingAvailable();

}  // namespace quarn::detail
