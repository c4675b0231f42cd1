#include "os/coherence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::detail {
namespace {

// statfs magic numbers of the network file systems.
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kSmbMagic = 0x517B;

int16_t KindOfMagic(unsigned long magic) {
  switch (magic) {
    case kFuseMagic:
      return QnFsFuse;
    case kNfsMagic:
      return QnFsNfs;
    case kCifsMagic:
    case kSmb2Magic:
    case kSmbMagic:
      return QnFsSmb;
    default:
      return QnFsLocal;
  }
}

// The largest file a FUSE client is known to keep whole in its own memory
// (GlusterFS quick-read takes files up to this size; 64 KiB unless set).
constexpr int64_t kWholeFileCopyLimit = 1 << 20;

bool MayBeKeptWhole(const OpenFile& file) {
  return file.fileSystem == QnFsFuse && !file.discardRefused && file.sizeSeen != 0 &&
         file.sizeSeen <= kWholeFileCopyLimit;  // -1: not known yet
}

void DropKernelPages(OpenFile& file) {
  ServiceTables().io.caches++;
  posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Allocating the first byte changes neither the contents nor the size (the
// file has that byte already), yet it is a change, and a change made
// through the client discards the client's copy of the file.
void DiscardClientCopy(OpenFile& file) {
  ServiceTables().io.caches++;
  if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, 1) != 0 &&
      (errno == EOPNOTSUPP || errno == ENOSYS))
    file.discardRefused = true;
}

}  // namespace

int16_t FileSystemOf(int fd, const std::string& fileName) {
  if (const auto& probe = ServiceTables().fileSystemProbe) return probe(fileName);
  struct statfs fs{};
  ServiceTables().io.opens++;
  if (fstatfs(fd, &fs) != 0) return QnFsLocal;
  return KindOfMagic(static_cast<unsigned long>(fs.f_type));
}

void SettleAfterLock() {
  for (OpenFile& file : ServiceTables().files) {
    if (file.fd == 0 || !OnNetwork(file)) continue;
    DropKernelPages(file);
    if (MayBeKeptWhole(file)) DiscardClientCopy(file);
  }
}

void SettleBeforeUnlock() {
  for (OpenFile& file : ServiceTables().files) {
    if (file.fd == 0 || !file.writesUnsettled) continue;
    int64_t size = 0;
    ServerSize(file, size);
  }
}

void NoteWrite(OpenFile& file, int64_t end) {
  if (!OnNetwork(file)) return;
  file.writesUnsettled = true;
  if (end > file.sizeSeen) file.sizeSeen = end;
}

void NoteTruncate(OpenFile& file, int64_t size) {
  if (!OnNetwork(file)) return;
  file.writesUnsettled = true;
  file.sizeSeen = size;
}

bool ServerSize(OpenFile& file, int64_t& size) {
  struct statx sx{};
  ServiceTables().io.sizes++;
  if (statx(file.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) return false;
  size = static_cast<int64_t>(sx.stx_size);
  file.sizeSeen = size;
  file.writesUnsettled = false;
  return true;
}

}  // namespace quarn::detail
