// File services: the file-handle table of 20 entries over POSIX files.
//
// A handle is the operating system's descriptor. The table keeps each file's
// position, so a seek costs no system call and a whole-page transfer is one
// pread or pwrite. Every system call on a database file is made here (or in
// the lock service and os/coherence.cpp) and counted in the I/O counters.
// A file on a network file system also has its size asked of the server;
// os/coherence.h says why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/coherence.h"
#include "os/service_state.h"

namespace svc {

OpenFile* FindOpenFile(int16_t handle) {
  if (handle <= 0) return nullptr;
  for (auto& f : ServiceTables().files)
    if (f.fd == handle) return &f;
  return nullptr;
}

namespace {

OpenFile* FreeFileEntry() {
  for (auto& f : ServiceTables().files)
    if (f.fd == 0) return &f;
  return nullptr;
}

// Descriptors 0..2 would read as "no handle" or collide with the standard
// streams, so a file that lands there is moved above them.
int MoveAboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  close(fd);
  errno = err;
  return moved;
}

int16_t CreateIfMissing(const std::string& name) {
  struct stat st{};
  if (stat(name.c_str(), &st) == 0) return 0;
  if (errno != ENOENT) return SetLastError(CodeFromErrno(errno, name));
  ServiceTables().io.opens += 2;
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return SetLastError(CodeFromErrno(errno, name));
  close(fd);
  return 0;
}

}  // namespace
}  // namespace svc

using svc::ServiceTables;
using svc::SetLastError;

int16_t QnFileOpen(const std::string& fileName, int16_t /*shareMode*/, int16_t& handle) {
  handle = 0;
  if (fileName.empty()) return SetLastError(QnErrInvalid);
  svc::OpenFile* entry = svc::FreeFileEntry();
  if (entry == nullptr) return SetLastError(QnErrTableFull);
  if (const int16_t rc = svc::CreateIfMissing(fileName); rc != 0) return rc;
  // Linux has no share modes: deny-none and compatibility are both a plain
  // read/write open, and byte-range locks do the sharing.
  ServiceTables().io.opens++;
  int fd = open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) fd = svc::MoveAboveStandardStreams(fd);
  if (fd < 0) return SetLastError(svc::CodeFromErrno(errno, fileName));
  if (fd > INT16_MAX) {
    close(fd);
    return SetLastError(QnOsTooManyFiles);
  }
  *entry = svc::OpenFile{};
  entry->fd = fd;
  entry->fileSystem = svc::FileSystemOf(fd, fileName);
  handle = static_cast<int16_t>(fd);
  return SetLastError(QnOk);
}

int16_t QnFileClose(int16_t handle) {
  svc::OpenFile* entry = svc::FindOpenFile(handle);
  if (entry == nullptr) return QnOk;  // not ours: ignored
  svc::ForgetLocksOf(handle);
  const int fd = entry->fd;
  *entry = svc::OpenFile{};
  ServiceTables().io.opens++;
  if (close(fd) != 0) return SetLastError(svc::CodeFromErrno(errno));
  return SetLastError(QnOk);
}

namespace svc {
namespace {

enum class Direction { kRead, kWrite };

// Moves count bytes at the file's position with one pread or pwrite; the
// loop only continues a transfer that a signal interrupted part-way, or a
// read of a network file that met the end early while the server knows the
// file longer. Fewer bytes than asked (end of file, full disk) is -2 with
// count set to what moved.
int16_t Transfer(int16_t handle, uint8_t* bytes, int32_t& count, Direction direction) {
  OpenFile* entry = FindOpenFile(handle);
  if (entry == nullptr) {
    count = 0;
    return SetLastError(handle <= 0 ? QnErrInvalid : QnOsInvalidHandle);
  }
  const int32_t wanted = count < 0 ? 0 : count;
  int32_t done = 0;
  int16_t rc = QnOk;
  bool sizeAsked = false;
  while (done < wanted) {
    const auto left = static_cast<size_t>(wanted - done);
    const int64_t at = entry->position + done;
    ssize_t n;
    if (direction == Direction::kRead) {
      ServiceTables().io.reads++;
      n = pread(entry->fd, bytes + done, left, at);
    } else {
      ServiceTables().io.writes++;
      n = pwrite(entry->fd, bytes + done, left, at);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk is a short write, which page output reports as -29.
      rc = (errno == ENOSPC || errno == EDQUOT) ? QnErrTableFull : CodeFromErrno(errno);
      break;
    }
    if (n == 0 && direction == Direction::kRead && OnNetwork(*entry) && !sizeAsked) {
      // The client may believe the file shorter than another machine has
      // made it; once the server has told the size, the read is tried again.
      sizeAsked = true;
      int64_t size = 0;
      if (ServerSize(*entry, size) && size > at) continue;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  if (direction == Direction::kWrite && done > 0) NoteWrite(*entry, entry->position + done);
  count = done;
  entry->position += done;
  if (rc == QnOk && done < wanted) rc = QnErrTableFull;
  return SetLastError(rc);
}

}  // namespace
}  // namespace svc

int16_t QnFileRead(int16_t handle, void* buffer, int32_t& count) {
  return svc::Transfer(handle, static_cast<uint8_t*>(buffer), count, svc::Direction::kRead);
}

int16_t QnFileWrite(int16_t handle, const void* buffer, int32_t& count) {
  // pwrite only reads the bytes; the cast serves the shared transfer loop.
  return svc::Transfer(handle, const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), count,
                       svc::Direction::kWrite);
}

int16_t QnFileSeek(int16_t handle, int64_t position) {
  if (handle <= 0) return SetLastError(QnErrInvalid);
  svc::OpenFile* entry = svc::FindOpenFile(handle);
  if (entry == nullptr) return SetLastError(QnOsInvalidHandle - 100);  // plain DOS code
  if (position < 0) return SetLastError(QnErrInvalid);
  entry->position = position;
  return SetLastError(QnOk);
}

int64_t QnFileSize(int16_t handle) {
  if (handle <= 0) {
    SetLastError(QnErrInvalid);
    return -1;
  }
  svc::OpenFile* entry = svc::FindOpenFile(handle);
  if (entry == nullptr) {
    SetLastError(QnOsInvalidHandle);
    return -1;
  }
  int64_t size = 0;
  if (svc::OnNetwork(*entry)) {
    if (!svc::ServerSize(*entry, size)) {
      SetLastError(svc::CodeFromErrno(errno));
      return -1;
    }
  } else {
    struct stat st{};
    ServiceTables().io.sizes++;
    if (fstat(handle, &st) != 0) {
      SetLastError(svc::CodeFromErrno(errno));
      return -1;
    }
    size = static_cast<int64_t>(st.st_size);
  }
  SetLastError(QnOk);
  return size;
}

int16_t QnFileExists(const std::string& fileName) {
  if (fileName.empty()) return 0;
  struct stat st{};
  return (stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? -1 : 0;
}

int16_t QnFileCommit(int16_t handle) {
  if (svc::FindOpenFile(handle) == nullptr) return SetLastError(QnOsInvalidHandle);
  ServiceTables().io.syncs++;
  if (fsync(handle) != 0) return SetLastError(svc::CodeFromErrno(errno));
  return SetLastError(QnOk);
}

int16_t QnFileTruncate(int16_t handle, int64_t size) {
  svc::OpenFile* entry = svc::FindOpenFile(handle);
  if (entry == nullptr) return SetLastError(QnOsInvalidHandle);
  if (size < 0) return SetLastError(QnErrInvalid);
  ServiceTables().io.writes++;
  int rc;
  do {
    rc = ftruncate(handle, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return SetLastError(svc::CodeFromErrno(errno));
  svc::NoteTruncate(*entry, size);
  return SetLastError(QnOk);
}

int16_t QnFileSystemKind(int16_t fileHandle) {
  const svc::OpenFile* entry = svc::FindOpenFile(fileHandle);
  return entry == nullptr ? -1 : entry->fileSystem;
}

void QnSetFileSystemProbe(std::function<int16_t(const std::string&)> probe) {
  ServiceTables().fileSystemProbe = std::move(probe);
}

int16_t QnFileDelete(const std::string& fileName) {
  if (fileName.empty()) return SetLastError(QnErrInvalid);
  ServiceTables().io.opens++;
  if (unlink(fileName.c_str()) != 0) return SetLastError(svc::CodeFromErrno(errno, fileName));
  return SetLastError(QnOk);
}
