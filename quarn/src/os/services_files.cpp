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
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "os/coherence.h"
#include "os/file_status.h"
#include "os/io_faults.h"
#include "os/service_state.h"

namespace quarn::detail {

OpenFile* FindOpenFile(int16_t handle) {
  if (handle <= 0) return nullptr;
  for (auto& f : ServiceTables().files)
    if (f.fd == handle) return &f;
  return nullptr;
}

namespace {

// The type, size and identity of a file (of a name, or an open file with
// AT_EMPTY_PATH), and nothing else: 0 or -1 with errno. A query of a
// file's modification or change time makes a file system of fine-grained
// time stamps (ext4 among them) give the file's next write a time of its
// own, and so write the file's inode again; every change asks for its
// journal's identity, and would pay that at its next journal write.
int StatWithoutTimes(int directory, const char* path, int flags, struct statx& sx) {
  return statx(directory, path, flags, STATX_TYPE | STATX_INO | STATX_SIZE, &sx);
}

// One sync of an open file to the disk: sync is fsync, or fdatasync for
// the data and what finds it.
int16_t SyncFile(int16_t handle, int (*sync)(int)) {
  if (FindOpenFile(handle) == nullptr) return SetLastError(QnOsInvalidHandle);
  ServiceTables().io.syncs++;
  NoteSync(handle);
  if (sync(handle) != 0) return SetLastError(CodeFromErrno(errno));
  return SetLastError(QnOk);
}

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

// Creates the file when it is missing. A file made like another one (like
// not null) gets exactly that file's permission bits, whatever the creating
// user's umask, and its group where the file system lets this user: every
// user who may change the one may change the other.
int16_t CreateIfMissing(const std::string& name, const struct stat* like = nullptr) {
  struct stat st{};
  if (stat(name.c_str(), &st) == 0) return 0;
  if (errno != ENOENT) return SetLastError(CodeFromErrno(errno, name));
  ServiceTables().io.opens += 2;
  const mode_t mode = like != nullptr ? (like->st_mode & 07777) : 0666;
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return SetLastError(CodeFromErrno(errno, name));
  if (like != nullptr) {
    // A group the user is not in is refused (EPERM); the mode still holds.
    [[maybe_unused]] const int grouped = fchown(fd, static_cast<uid_t>(-1), like->st_gid);
    if (fchmod(fd, mode) != 0) {
      const int err = errno;
      close(fd);
      return SetLastError(CodeFromErrno(err, name));
    }
  }
  close(fd);
  return 0;
}

// Opens an existing file for reading and writing into a free table entry.
int16_t OpenIntoTable(const std::string& fileName, OpenFile* entry, int16_t& handle) {
  // Linux has no share modes: deny-none and compatibility are both a plain
  // read/write open, and byte-range locks do the sharing.
  ServiceTables().io.opens++;
  // Without access times where the file's owner allows it: a read after
  // every change would otherwise write the file's inode (relatime), a
  // journalled metadata write nobody reads. Another user's file is opened
  // as before (EPERM).
  int fd = open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) {
    ServiceTables().io.opens++;
    fd = open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd >= 0) fd = MoveAboveStandardStreams(fd);
  if (fd < 0) return SetLastError(CodeFromErrno(errno, fileName));
  if (fd > INT16_MAX) {
    close(fd);
    return SetLastError(QnOsTooManyFiles);
  }
  *entry = OpenFile{};
  entry->fd = fd;
  entry->fileSystem = FileSystemOf(fd, fileName);
  SettleAfterOpen(*entry);
  handle = static_cast<int16_t>(fd);
  return SetLastError(QnOk);
}

}  // namespace
}  // namespace quarn::detail

using namespace quarn::detail;

int16_t QnFileOpen(const std::string& fileName, int16_t /*shareMode*/, int16_t& handle) {
  handle = 0;
  if (fileName.empty()) return SetLastError(QnErrInvalid);
  OpenFile* entry = FreeFileEntry();
  if (entry == nullptr) return SetLastError(QnErrTableFull);
  if (const int16_t rc = CreateIfMissing(fileName); rc != 0) return rc;
  return OpenIntoTable(fileName, entry, handle);
}

int16_t QnFileOpenLike(const std::string& fileName, int16_t modelHandle, int16_t& handle) {
  handle = 0;
  if (fileName.empty()) return SetLastError(QnErrInvalid);
  if (FindOpenFile(modelHandle) == nullptr) return SetLastError(QnOsInvalidHandle);
  OpenFile* entry = FreeFileEntry();
  if (entry == nullptr) return SetLastError(QnErrTableFull);
  struct stat model{};
  ServiceTables().io.sizes++;
  if (fstat(modelHandle, &model) != 0) return SetLastError(CodeFromErrno(errno));
  if (const int16_t rc = CreateIfMissing(fileName, &model); rc != 0) return rc;
  return OpenIntoTable(fileName, entry, handle);
}

int16_t QnFileClose(int16_t handle) {
  OpenFile* entry = FindOpenFile(handle);
  if (entry == nullptr) return QnOk;  // not ours: ignored
  ForgetLocksOf(handle);
  UnmapReads(*entry);
  const int fd = entry->fd;
  *entry = OpenFile{};
  ServiceTables().io.opens++;
  if (close(fd) != 0) return SetLastError(CodeFromErrno(errno));
  return SetLastError(QnOk);
}

namespace quarn::detail {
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
    const bool write = direction == Direction::kWrite;
    ssize_t n = -1;
    if (const int injected = BeforeTransfer(write, entry->fd, bytes + done, left, at)) {
      errno = injected;
    } else if (!write && ReadMapped(*entry, bytes + done, at, left)) {
      ServiceTables().io.mapped++;
      n = static_cast<ssize_t>(left);
    } else if (!write) {
      ServiceTables().io.reads++;
      n = pread(entry->fd, bytes + done, left, at);
      if (n > 0) NoteReached(*entry, at + n);
    } else {
      ServiceTables().io.writes++;
      n = pwrite(entry->fd, bytes + done, left, at);
      if (n > 0) NoteReached(*entry, at + n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk, a quota or a file-size limit (EFBIG) is a short
      // write, which page output reports as -29.
      const bool noRoom = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
      rc = noRoom ? QnErrTableFull : CodeFromErrno(errno);
      break;
    }
    if (n == 0 && !write && OnNetwork(*entry) && !sizeAsked) {
      // The client may believe the file shorter than another machine has
      // made it; once the server has told the size, the read is tried again.
      sizeAsked = true;
      int64_t size = 0;
      if (ServerSize(*entry, size) && size > at) continue;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  if (direction == Direction::kWrite && done > 0) NoteWrite(*entry);
  count = done;
  entry->position += done;
  if (rc == QnOk && done < wanted) rc = QnErrTableFull;
  return SetLastError(rc);
}

}  // namespace
}  // namespace quarn::detail

int16_t QnFileRead(int16_t handle, void* buffer, int32_t& count) {
  return Transfer(handle, static_cast<uint8_t*>(buffer), count, Direction::kRead);
}

int16_t QnFileWrite(int16_t handle, const void* buffer, int32_t& count) {
  // pwrite only reads the bytes; the cast serves the shared transfer loop.
  return Transfer(handle, const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), count,
                       Direction::kWrite);
}

int16_t QnFileSeek(int16_t handle, int64_t position) {
  if (handle <= 0) return SetLastError(QnErrInvalid);
  OpenFile* entry = FindOpenFile(handle);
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
  OpenFile* entry = FindOpenFile(handle);
  if (entry == nullptr) {
    SetLastError(QnOsInvalidHandle);
    return -1;
  }
  int64_t size = 0;
  if (OnNetwork(*entry)) {
    if (!ServerSize(*entry, size)) {
      SetLastError(CodeFromErrno(errno));
      return -1;
    }
  } else {
    struct statx sx{};
    ServiceTables().io.sizes++;
    if (StatWithoutTimes(handle, "", AT_EMPTY_PATH, sx) != 0) {
      SetLastError(CodeFromErrno(errno));
      return -1;
    }
    size = static_cast<int64_t>(sx.stx_size);
    NoteSize(*entry, size);
  }
  SetLastError(QnOk);
  return size;
}

int16_t QnFileExists(const std::string& fileName) {
  if (fileName.empty()) return 0;
  struct stat st{};
  return (stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? -1 : 0;
}

int16_t QnFileCommit(int16_t handle) { return quarn::detail::SyncFile(handle, fsync); }

int16_t QnFileTruncate(int16_t handle, int64_t size) {
  OpenFile* entry = FindOpenFile(handle);
  if (entry == nullptr) return SetLastError(QnOsInvalidHandle);
  if (size < 0) return SetLastError(QnErrInvalid);
  int rc = -1;
  if (const int injected = BeforeTruncate(handle)) {
    errno = injected;
  } else {
    ServiceTables().io.writes++;
    do {
      rc = ftruncate(handle, size);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) return SetLastError(CodeFromErrno(errno));
  NoteWrite(*entry);
  NoteSize(*entry, size);
  return SetLastError(QnOk);
}

int16_t QnFileSystemKind(int16_t fileHandle) {
  const OpenFile* entry = FindOpenFile(fileHandle);
  return entry == nullptr ? -1 : entry->fileSystem;
}

void QnSetFileSystemProbe(std::function<int16_t(const std::string&)> probe) {
  ServiceTables().fileSystemProbe = std::move(probe);
}

int16_t QnFileDelete(const std::string& fileName) {
  if (fileName.empty()) return SetLastError(QnErrInvalid);
  ServiceTables().io.opens++;
  if (unlink(fileName.c_str()) != 0) return SetLastError(CodeFromErrno(errno, fileName));
  return SetLastError(QnOk);
}

namespace quarn::detail {
namespace {

void FillStatus(const struct statx& sx, FileStatus& status) {
  status.exists = true;
  status.size = static_cast<int64_t>(sx.stx_size);
  status.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  status.inode = static_cast<uint64_t>(sx.stx_ino);
}

}  // namespace

Code StatFileName(const std::string& name, FileStatus& status) {
  status = FileStatus{};
  if (name.empty()) return SetLastError(QnErrInvalid);
  struct statx sx{};
  ServiceTables().io.sizes++;
  if (StatWithoutTimes(AT_FDCWD, name.c_str(), 0, sx) != 0)
    return SetLastError(errno == ENOENT ? QnOk : CodeFromErrno(errno, name));
  FillStatus(sx, status);
  return SetLastError(QnOk);
}

Code StatOpenFile(int16_t handle, FileStatus& status) {
  status = FileStatus{};
  if (FindOpenFile(handle) == nullptr) return SetLastError(QnOsInvalidHandle);
  struct statx sx{};
  ServiceTables().io.sizes++;
  if (StatWithoutTimes(handle, "", AT_EMPTY_PATH, sx) != 0) return SetLastError(CodeFromErrno(errno));
  FillStatus(sx, status);
  return SetLastError(QnOk);
}

Code SyncFileData(int16_t handle) { return SyncFile(handle, fdatasync); }

}  // namespace quarn::detail
