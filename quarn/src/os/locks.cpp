// Byte-range locks with nesting, and lock waits.
//
// Locks are Linux open-file-description locks: they belong to the open file,
// so two programs, or two handles of one program, exclude each other, and
// closing another descriptor of the same file does not drop them. Where a
// file system refuses them, classic fcntl record locks are the fallback.
//
// The range-lock table (100 entries) remembers every range this program
// holds, keyed by file handle and start; a range held already only has its
// nesting count raised, and the operating-system lock goes when the count
// returns to 0.
//
// On a network file system each lock the system grants, and each it is
// asked to let go, is a point of coherence of the program's files there
// (os/coherence.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/backoff.h"
#include "os/coherence.h"
#include "os/service_state.h"

namespace quarn::detail {
namespace {

// Outcome of one request to the operating system.
int16_t CodeFromLockErrno(int err) {
  switch (err) {
    case EAGAIN:
    case EACCES:
      return QnLockedByOther;
    case ENOLCK:
      return QnLockNoRoom;
    default:
      return CodeFromErrno(err);
  }
}

// One attempt, never waiting. Open-file-description locks first; a file
// system that refuses them (EINVAL) gets classic record locks.
int OsLock(int fd, int64_t start, int64_t length, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  ServiceTables().io.locks++;
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EINVAL) {
    ServiceTables().io.locks++;
    fl.l_pid = 0;
    do {
      rc = fcntl(fd, F_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
  }
  return rc == 0 ? 0 : errno;
}

HeldRange* FindRange(int16_t handle, int64_t start) {
  for (auto& r : ServiceTables().locks)
    if (r.count > 0 && r.handle == handle && r.start == start) return &r;
  return nullptr;
}

HeldRange* FreeRange() {
  for (auto& r : ServiceTables().locks)
    if (r.count == 0) return &r;
  return nullptr;
}

void ReleaseRange(HeldRange& r) {
  // A range of length 0 was never sent to the system (POSIX would read 0 as
  // "to the end of the file").
  if (r.osLocked) {
    SettleBeforeUnlock();
    OsLock(r.handle, r.start, r.length, F_UNLCK);
  }
  r = HeldRange{};
}

}  // namespace

bool HoldsRange(int16_t file, int64_t position, int64_t length) {
  if (ServiceTables().lockingMethod == kMethodNone) return true;
  for (const auto& r : ServiceTables().locks)
    if (r.count > 0 && r.handle == file && r.start <= position && position + length <= r.start + r.length)
      return true;
  return false;
}

void ForgetLocksOf(int16_t handle) {
  for (auto& r : ServiceTables().locks)
    if (r.count > 0 && r.handle == handle) r = HeldRange{};
}

bool LockingAvailable() {
  FILE* scratch = std::tmpfile();
  if (scratch == nullptr) return true;  // nothing to try on: assume the usual
  const int fd = fileno(scratch);
  const bool ok = OsLock(fd, 0, 1, F_WRLCK) == 0;
  if (ok) OsLock(fd, 0, 1, F_UNLCK);
  std::fclose(scratch);
  return ok;
}

}  // namespace quarn::detail

using namespace quarn::detail;

int16_t QnRegionLock(int16_t handle, int64_t position, int64_t length) {
  if (ServiceTables().lockingMethod == kMethodNone) return QnOk;
  if (HeldRange* held = FindRange(handle, position)) {
    if (held->length != length) return QnErrInvalid;
    held->count++;
    return QnOk;
  }
  HeldRange* entry = FreeRange();
  if (entry == nullptr) return QnErrTableFull;
  bool osLocked = false;
  if (length > 0) {
    const int err = OsLock(handle, position, length, F_WRLCK);
    if (err != 0) return CodeFromLockErrno(err);
    osLocked = true;
    SettleAfterLock();
  }
  *entry = HeldRange{handle, position, length, 1, osLocked};
  return QnOk;
}

void QnRegionUnlock(int16_t handle, int64_t position, int64_t length) {
  if (ServiceTables().lockingMethod == kMethodNone) return;
  HeldRange* held = FindRange(handle, position);
  if (held == nullptr || held->length != length) return;
  if (--held->count == 0) ReleaseRange(*held);
}

void QnRegionUnlockAll() {
  for (auto& r : ServiceTables().locks)
    if (r.count > 0) ReleaseRange(r);
}

int16_t QnLockRange(int16_t handle, int64_t position, int64_t length, int32_t& wait) {
  if (wait > QnTicksPerDay) wait = QnTicksPerDay;
  // The tick clock is monotonic, so the midnight rule never applies.
  const int64_t deadline = QnTickCount() + (wait > 0 ? wait : 0);
  Backoff backoff;
  for (;;) {
    const int16_t rc = QnRegionLock(handle, position, length);
    if (rc <= 0 || rc == QnNetBadHandle) return rc;
    if (rc != QnLockedByOther && rc != QnLockNoRoom) return rc;
    if (wait == 0) return rc;
    if (wait > 0 && QnTickCount() > deadline) return QnErrLockTimeout;
    if (wait < 0 && UserCancelled()) return QnErrLockTimeout;
    backoff.Pause();
  }
}

void QnUnlockRange(int16_t handle, int64_t position, int64_t length) {
  QnRegionUnlock(handle, position, length);
}
