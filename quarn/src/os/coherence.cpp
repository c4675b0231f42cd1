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

void DropKernelPages(OpenFile& file) {
  ServiceTables().io.caches++;
  posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Allocating the first byte changes neither the contents nor the size (the
// file has that byte already), yet it is a change: the server's answer
// carries the file's attributes, and the client drops its copy of the file.
void RefreshFromServer(OpenFile& file) {
  if (file.fileSystem != QnFsFuse || file.refreshRefused) return;
  ServiceTables().io.caches++;
  if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, 1) != 0 &&
      (errno == EOPNOTSUPP || errno == ENOSYS))
    file.refreshRefused = true;
}

void Settle(OpenFile& file) {
  DropKernelPages(file);
  RefreshFromServer(file);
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
  for (OpenFile& file : ServiceTables().files)
    if (file.fd != 0 && OnNetwork(file)) Settle(file);
}

void SettleAfterOpen(OpenFile& file) {
  if (OnNetwork(file)) Settle(file);
}

void SettleBeforeUnlock() {
  for (OpenFile& file : ServiceTables().files) {
    if (file.fd == 0 || !file.writesUnsettled) continue;
    int64_t size = 0;
    ServerSize(file, size);
  }
}

void NoteWrite(OpenFile& file) {
  if (OnNetwork(file)) file.writesUnsettled = true;
}

bool ServerSize(OpenFile& file, int64_t& size) {
  struct statx sx{};
  ServiceTables().io.sizes++;
  if (statx(file.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) return false;
  size = static_cast<int64_t>(sx.stx_size);
  file.writesUnsettled = false;
  return true;
}

}  // namespace quarn::detail
