// Files on network file systems: the kind found at open, and the steps
// that make each byte-range lock a point of coherence there, counted in
// system calls. The network kinds are taken on local files through the
// file-system probe; a real network mount is the job of
// scripts/gluster-test.sh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "quarn/quarn.h"
#include "scratch.h"

namespace {

class NetworkFiles : public ::testing::Test {
 protected:
  void SetUp() override { QnServicesInstall(); }
  void TearDown() override {
    QnSetFileSystemProbe({});
    QnServicesRemove();
  }

  // Opens a file of that many bytes as a file of that kind and learns its
  // size, as the engine does when it opens a database.
  int16_t Open(const std::string& name, int16_t kind, int64_t bytes) {
    WriteWholeFile(dir.File(name), std::string(static_cast<size_t>(bytes), 'q'));
    QnSetFileSystemProbe([kind](const std::string&) { return kind; });
    int16_t h = 0;
    EXPECT_EQ(QnFileOpen(dir.File(name), QnShareDenyNone, h), 0);
    EXPECT_EQ(QnFileSize(h), bytes);
    return h;
  }

  ScratchDir dir;
};

int16_t WriteAt(int16_t h, int64_t position, const std::string& bytes) {
  int32_t count = static_cast<int32_t>(bytes.size());
  if (const int16_t rc = QnFileSeek(h, position); rc != 0) return rc;
  return QnFileWrite(h, bytes.data(), count);
}

TEST_F(NetworkFiles, KindIsFoundWhenTheFileIsOpened) {
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("here.dat"), QnShareDenyNone, h), 0);
  EXPECT_EQ(QnFileSystemKind(h), QnFsLocal) << "the scratch directory is on a local disk";
  QnFileClose(h);
  EXPECT_EQ(QnFileSystemKind(h), -1);
  for (const int16_t kind : {QnFsFuse, QnFsNfs, QnFsSmb}) {
    const int16_t n = Open("there.dat", kind, 0);
    EXPECT_EQ(QnFileSystemKind(n), kind);
    QnFileClose(n);
  }
}

// One lock taken and let go, with or without a write under it. A local file
// costs the two lock calls (and the write) as it always has. A network file
// drops the kernel's pages after the lock, on FUSE of any size also sends
// the change that refreshes the client's attributes and copy, and asks the
// server for the size before letting go of a lock it wrote under.
TEST_F(NetworkFiles, EveryLockIsAPointOfCoherence) {
  struct Case {
    const char* what;
    int16_t kind;
    int64_t bytes;
    bool write;
    int64_t caches, sizes;
  };
  const Case cases[] = {
      {"local, read", QnFsLocal, 4096, false, 0, 0},
      {"local, written", QnFsLocal, 4096, true, 0, 0},
      {"FUSE small, read", QnFsFuse, 4096, false, 2, 0},
      {"FUSE small, written", QnFsFuse, 4096, true, 2, 1},
      {"FUSE beyond 1 MiB, read", QnFsFuse, (1 << 20) + 512, false, 2, 0},
      {"FUSE empty, written", QnFsFuse, 0, true, 2, 1},
      {"NFS, written", QnFsNfs, 4096, true, 1, 1},
      {"SMB, read", QnFsSmb, 4096, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t h = Open("lock.dat", c.kind, c.bytes);
    QnResetIoCounters();
    ASSERT_EQ(QnRegionLock(h, 0, 512), 0);
    if (c.write) {
      ASSERT_EQ(WriteAt(h, 0, "abcd"), 0);
    }
    QnRegionUnlock(h, 0, 512);
    const QnIoCounters io = QnGetIoCounters();
    EXPECT_EQ(io.locks, 2);
    EXPECT_EQ(io.writes, c.write ? 1 : 0);
    EXPECT_EQ(io.caches, c.caches);
    EXPECT_EQ(io.sizes, c.sizes);
    EXPECT_EQ(io.Total(), 2 + io.writes + c.caches + c.sizes);
    QnFileClose(h);
  }
}

TEST_F(NetworkFiles, ANestedLockIsNoNewPoint) {
  const int16_t h = Open("nested.dat", QnFsNfs, 4096);
  ASSERT_EQ(QnRegionLock(h, 0, 512), 0);
  QnResetIoCounters();
  ASSERT_EQ(QnRegionLock(h, 0, 512), 0);
  QnRegionUnlock(h, 0, 512);
  EXPECT_EQ(QnGetIoCounters().Total(), 0);
  QnRegionUnlock(h, 0, 512);
  QnFileClose(h);
}

// The journal is a file of its own, read and written under the database's
// locks: a lock on one network file settles the others too.
TEST_F(NetworkFiles, ALockSettlesEveryNetworkFileOfTheProgram) {
  const int16_t database = Open("cards.dat", QnFsNfs, 4096);
  const int16_t journal = Open("cards.jnl", QnFsNfs, 512);
  const int16_t local = Open("notes.txt", QnFsLocal, 100);
  QnResetIoCounters();
  ASSERT_EQ(QnRegionLock(database, 0, 4096), 0);
  EXPECT_EQ(QnGetIoCounters().caches, 2);
  ASSERT_EQ(WriteAt(journal, 0, "page image"), 0);
  ASSERT_EQ(WriteAt(local, 0, "local text"), 0);
  QnRegionUnlock(database, 0, 4096);
  EXPECT_EQ(QnGetIoCounters().sizes, 1) << "only the journal was written on the network";
  for (const int16_t h : {database, journal, local}) QnFileClose(h);
}

// A file opened while a lock is held (the journal, met in a change) missed
// the lock's step and takes it at its open.
TEST_F(NetworkFiles, AFileOpenedUnderALockIsSettledAtItsOpen) {
  struct Case {
    int16_t kind;
    int64_t caches;
  };
  for (const Case& c : {Case{QnFsLocal, 0}, Case{QnFsNfs, 1}, Case{QnFsFuse, 2}}) {
    SCOPED_TRACE(c.kind);
    const int16_t database = Open("cards.dat", c.kind, 4096);
    WriteWholeFile(dir.File("cards.qnj"), "journal");
    ASSERT_EQ(QnRegionLock(database, 0, 4096), 0);
    QnResetIoCounters();
    int16_t journal = 0;
    ASSERT_EQ(QnFileOpen(dir.File("cards.qnj"), QnShareDenyNone, journal), 0);
    const QnIoCounters io = QnGetIoCounters();
    EXPECT_EQ(io.caches, c.caches);
    EXPECT_EQ(io.Total(), io.opens + c.caches) << "the open and the steps, nothing else";
    QnRegionUnlock(database, 0, 4096);
    for (const int16_t h : {database, journal}) QnFileClose(h);
  }
}

TEST_F(NetworkFiles, AReadPastTheEndAsksTheServerForTheSizeOnce) {
  for (const int16_t kind : {QnFsLocal, QnFsFuse}) {
    SCOPED_TRACE(kind);
    const int16_t h = Open("short.dat", kind, 100);
    QnResetIoCounters();
    std::vector<uint8_t> page(512);
    int32_t count = 512;
    ASSERT_EQ(QnFileSeek(h, 0), 0);
    EXPECT_EQ(QnFileRead(h, page.data(), count), QnErrTableFull);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(QnGetIoCounters().reads, 2);
    EXPECT_EQ(QnGetIoCounters().sizes, kind == QnFsLocal ? 0 : 1);
    QnFileClose(h);
  }
}

// The FUSE refresh allocates the first byte of a file that has it: no
// lock, however often, may change what the file holds or its size.
TEST_F(NetworkFiles, RefreshingTheClientChangesNothing) {
  for (const int64_t bytes : {0, 1, 1536, 65536}) {
    SCOPED_TRACE(bytes);
    const int16_t h = Open("same.dat", QnFsFuse, bytes);
    const std::string before = ReadWholeFile(dir.File("same.dat"));
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(QnRegionLock(h, 0, 512), 0);
      QnRegionUnlock(h, 0, 512);
    }
    QnFileClose(h);
    struct stat st{};
    ASSERT_EQ(stat(dir.File("same.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, bytes);
    EXPECT_EQ(ReadWholeFile(dir.File("same.dat")), before);
  }
}

}  // namespace
