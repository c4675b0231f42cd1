// Service layer start and stop, the last error, errno mapping, CRC-32, text
// trimming and free disk space.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>

#include "os/code.h"
#include "os/crc32.h"
#include "os/service_state.h"

namespace quarn::detail {

Tables& ServiceTables() {
  static Tables tables;
  return tables;
}

int16_t SetLastError(int16_t code) {
  ServiceTables().lastError = code;
  return code;
}

namespace {

// The directory part of a path: "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int16_t CodeFromErrno(int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      // A missing file in an existing directory is "file not found"; a
      // missing directory is "path not found".
      return (path.empty() || IsDirectory(DirectoryOf(path))) ? QnOsFileNotFound
                                                              : QnOsPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return QnOsPathNotFound;
    case EMFILE:
    case ENFILE:
      return QnOsTooManyFiles;
    case EACCES:
    case EPERM:
      return QnOsAccessDenied;
    case EBADF:
      return QnOsInvalidHandle;
    case EROFS:
      return QnCritWriteProtect;
    case EIO:
      return QnCritGeneralFailure;
    default:
      return QnOsGeneralFailure;
  }
}

}  // namespace quarn::detail

using namespace quarn::detail;

int16_t QnLastError() { return ServiceTables().lastError; }

std::string QnTrimText(const std::string& text) {
  constexpr size_t kLongestText = 128;
  size_t end = text.size() < kLongestText ? text.size() : kLongestText;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(0, end);
}

int32_t QnCrc32(const void* buffer, int32_t length, int32_t& crc) {
  const uint32_t after = Crc32(static_cast<uint32_t>(crc), static_cast<const uint8_t*>(buffer),
                               length > 0 ? static_cast<size_t>(length) : 0);
  crc = static_cast<int32_t>(after);
  return crc;
}

int64_t QnDiskFree(const std::string& path) {
  const std::string dir = path.empty() ? "." : DirectoryOf(path);
  if (!IsDirectory(dir)) return -1;
  if (ServiceTables().diskFreeProbe) return ServiceTables().diskFreeProbe(dir);
  struct statvfs vfs{};
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t QnDiskFreeBytes(int16_t drive) {
  // Linux has no drive letters: drive 0 is the current directory's file
  // system, and every lettered drive is invalid.
  if (drive != 0) return -1;
  return QnDiskFree("./");
}

void QnSetDiskFreeProbe(std::function<int64_t(const std::string&)> probe) {
  ServiceTables().diskFreeProbe = std::move(probe);
}

QnIoCounters QnGetIoCounters() { return ServiceTables().io; }

void QnResetIoCounters() { ServiceTables().io = QnIoCounters{}; }

namespace {

// At program exit: release every byte-range lock, close every file of the
// table, free every block, in that order.
void ReleaseEverything() {
  auto& t = ServiceTables();
  QnRegionUnlockAll();
  for (auto& f : t.files)
    // At exit there is no one left to tell of a failed close.
    if (f.fd != 0) Ignore(QnFileClose(static_cast<int16_t>(f.fd)));
  QnMemFreeAll();
}

void ExitHook() {
  if (ServiceTables().installed) ReleaseEverything();
}

int16_t DetectLockingMethod();

}  // namespace

void QnServicesInstall() {
  auto& t = ServiceTables();
  if (t.installed) return;
  t.installed = true;
  t.lockingMethod = DetectLockingMethod();
  if (!t.exitHookRegistered) {
    t.exitHookRegistered = true;
    std::atexit(ExitHook);
  }
}

void QnServicesRemove() {
  auto& t = ServiceTables();
  if (!t.installed) return;
  ReleaseEverything();
  t.installed = false;
  t.lockingMethod = -1;
}

int16_t QnLockingMode() { return ServiceTables().lockingMethod; }

namespace {

// Byte-range locks are the operating system's; the method is 0 only where
// not even the classic record locks work (see locks.cpp).
int16_t DetectLockingMethod() {
    return LockingAvailable() ? kMethodRegionLocks : kMethodNone;
}

}  // namespace
