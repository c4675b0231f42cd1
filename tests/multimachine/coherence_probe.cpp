// Which way of reading and writing keeps one file coherent between the
// machines of a network file system, and what each costs: programs on two
// mounts of one volume take turns under a byte-range lock, each turn
// reading a counter page and the page the last turn appended, appending a
// page and counting the counter up. A turn that finds the counter behind
// the last one it wrote, the appended page missing or wrong, or the size
// short has met a stale view; a final count below the turns made means a
// turn's writes were lost.
//
//   coherence_probe METHOD DIRECTORY1 DIRECTORY2 [TURNS] [PROGRAMS] [BYTES]
//
// METHOD is one of
//   plain    no step of coherence (a local file system's way)
//   drop     after the lock: the kernel's cached pages dropped and a change
//            that changes nothing (allocating the first byte) sent, which
//            refreshes the client's attributes; before the unlock the size
//            asked with AT_STATX_FORCE_SYNC (the engine's way on FUSE)
//   drop-fadvise  the pages dropped only
//   drop-unsettled  as drop, without the size asked before the unlock
//   direct   the file opened with O_DIRECT, whole aligned pages
//   direct-refresh  O_DIRECT and the refreshing change after the lock
// TURNS a program (default 100), PROGRAMS a mount (default 2), BYTES the
// file's size before the first turn (default 64 KiB; above 1 MiB a FUSE
// client no longer keeps it whole).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kPage = 4096;

struct Method {
  const char* name;
  bool direct, dropPages, refresh, sizeBeforeUnlock;
};
constexpr Method kMethods[] = {
    {"plain", false, false, false, false},
    {"drop", false, true, true, true},
    {"drop-fadvise", false, true, false, false},
    {"drop-unsettled", false, true, true, false},
    {"direct", true, false, false, false},
    {"direct-refresh", true, false, true, false},
};

// What one program saw, written to its pipe at the end.
struct Tally {
  int64_t turns = 0, calls = 0;
  int64_t counterBehind = 0, tailWrong = 0, sizeShort = 0;
};

class Program {
 public:
  Program(const Method& method, const std::string& path) : method_(method) {
    fd_ = open(path.c_str(), O_RDWR | (method.direct ? O_DIRECT : 0));
    if (fd_ < 0) perror(path.c_str()), _exit(2);
    if (posix_memalign(reinterpret_cast<void**>(&page_), kPage, kPage) != 0) _exit(2);
  }

  Tally Run(int turns, int64_t bytes) {
    int64_t lastWritten = 0;
    for (int t = 0; t < turns; ++t) {
      Lock(F_WRLCK);
      AfterLock();
      const int64_t count = ReadCount(0);
      if (count < lastWritten) ++tally_.counterBehind;
      const int64_t tail = bytes + (count - 1) * kPage;
      if (count > 0 && ReadCount(tail) != count) ++tally_.tailWrong;
      if (method_.sizeBeforeUnlock && Size() < bytes + count * kPage) ++tally_.sizeShort;
      WriteCount(bytes + count * kPage, count + 1);
      WriteCount(0, count + 1);
      lastWritten = count + 1;
      if (method_.sizeBeforeUnlock) Size();
      Lock(F_UNLCK);
      ++tally_.turns;
    }
    return tally_;
  }

 private:
  // Tries the lock and waits a little longer after each refusal, as the
  // engine does.
  void Lock(short type) {
    struct flock f{};
    f.l_type = type;
    f.l_whence = SEEK_SET;
    f.l_len = 1;
    int wait = 1000;
    for (++tally_.calls; fcntl(fd_, F_OFD_SETLK, &f) != 0; ++tally_.calls) {
      usleep(static_cast<useconds_t>(wait));
      wait = std::min(wait * 2, 20000);
    }
  }
  void AfterLock() {
    if (method_.dropPages) ++tally_.calls, posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (method_.refresh) ++tally_.calls, fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, 1);
  }
  int64_t Size() {
    struct statx sx{};
    ++tally_.calls;
    statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx);
    return static_cast<int64_t>(sx.stx_size);
  }
  int64_t ReadCount(int64_t at) {
    ++tally_.calls;
    if (pread(fd_, page_, kPage, at) != kPage) return -1;
    int64_t count = 0;
    std::memcpy(&count, page_, sizeof count);
    return count;
  }
  void WriteCount(int64_t at, int64_t count) {
    std::memset(page_, 0, kPage);
    std::memcpy(page_, &count, sizeof count);
    ++tally_.calls;
    if (pwrite(fd_, page_, kPage, at) != kPage) perror("pwrite"), _exit(2);
  }

  const Method& method_;
  int fd_ = -1;
  uint8_t* page_ = nullptr;
  Tally tally_;
};

double Seconds() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s METHOD DIRECTORY1 DIRECTORY2 [TURNS] [PROGRAMS] [BYTES]\n", argv[0]);
    return 2;
  }
  const Method* method = nullptr;
  for (const Method& m : kMethods)
    if (std::strcmp(m.name, argv[1]) == 0) method = &m;
  if (method == nullptr) return std::fprintf(stderr, "unknown method %s\n", argv[1]), 2;
  const std::string paths[] = {std::string(argv[2]) + "/probe.bin", std::string(argv[3]) + "/probe.bin"};
  const int turns = argc > 4 ? std::atoi(argv[4]) : 100;
  const int programs = argc > 5 ? std::atoi(argv[5]) : 2;
  const int64_t bytes = argc > 6 ? std::atoll(argv[6]) : 64 * 1024;

  // The file: the counter page at 0 (count 0) and zeros up to bytes.
  const int fd = open(paths[0].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || ftruncate(fd, bytes) != 0 || fsync(fd) != 0) return perror(paths[0].c_str()), 2;
  close(fd);
  sleep(2);  // both clients' cached views of the new file have expired

  std::vector<int> pipes;
  const double start = Seconds();
  for (int p = 0; p < 2 * programs; ++p) {
    int ends[2];
    if (pipe(ends) != 0) return perror("pipe"), 2;
    if (fork() == 0) {
      close(ends[0]);
      const Tally tally = Program(*method, paths[p % 2]).Run(turns, bytes);
      if (write(ends[1], &tally, sizeof tally) != sizeof tally) _exit(2);
      _exit(0);
    }
    close(ends[1]);
    pipes.push_back(ends[0]);
  }
  Tally all;
  for (const int end : pipes) {
    Tally t;
    if (read(end, &t, sizeof t) == sizeof t) {
      all.turns += t.turns, all.calls += t.calls, all.counterBehind += t.counterBehind;
      all.tailWrong += t.tailWrong, all.sizeShort += t.sizeShort;
    }
    close(end);
  }
  while (wait(nullptr) > 0) {
  }
  const double seconds = Seconds() - start;

  // The count as the second mount sees it once its cached views expired.
  sleep(2);
  const int check = open(paths[1].c_str(), O_RDONLY);
  int64_t final = -1;
  if (check < 0) return perror(paths[1].c_str()), 2;
  posix_fadvise(check, 0, 0, POSIX_FADV_DONTNEED);
  if (pread(check, &final, sizeof final, 0) != sizeof final) final = -1;
  const int64_t lost = all.turns - final;
  std::printf("%-15s file %7lld bytes: %lld turns, %.0f turns/s, %.1f calls/turn; lost %lld, "
              "counter behind %lld, appended page wrong %lld, size short %lld\n",
              method->name, static_cast<long long>(bytes), static_cast<long long>(all.turns),
              static_cast<double>(all.turns) / seconds,
              static_cast<double>(all.calls) / static_cast<double>(all.turns),
              static_cast<long long>(lost), static_cast<long long>(all.counterBehind),
              static_cast<long long>(all.tailWrong), static_cast<long long>(all.sizeShort));
  return lost == 0 && all.counterBehind == 0 && all.tailWrong == 0 && all.sizeShort == 0 ? 0 : 1;
}
