// What the engine asks of a file beyond its bytes: whether a name exists,
// its size and identity, and a flush of its data to the disk. Each query is
// one system call, counted in the I/O counters.
#pragma once

#include <cstdint>
#include <string>

#include "os/code.h"

namespace quarn::detail {

struct FileStatus {
  bool exists = false;
  int64_t size = 0;
  // Two names or handles with the same device and inode are one file.
  uint64_t device = 0;
  uint64_t inode = 0;
  bool SameFile(const FileStatus& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};

// The status of the file of a name; a missing file is no error (exists
// false), other failures are the file service's code.
Code StatFileName(const std::string& name, FileStatus& status);

// The status of an open file of the file services.
Code StatOpenFile(int16_t handle, FileStatus& status);

// Flushes the file's data (and the size that finds it) to the disk: the
// durable point of a write (fdatasync).
Code SyncFileData(int16_t handle);

}  // namespace quarn::detail
