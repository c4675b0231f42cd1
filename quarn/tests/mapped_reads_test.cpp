// Reads of local files out of a memory map: every write of another program
// is seen at once, a file cut shorter under the map reads as pread would
// have read it, and network files are not mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "os/mapped_reads.h"
#include "pager/page_io.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

using quarn::detail::MapForReads;
using quarn::detail::MapPagesForReads;
using quarn::detail::MemoryPageSize;

class MappedReads : public ::testing::Test {
 protected:
  void SetUp() override {
    QnServicesInstall();
    page = static_cast<int32_t>(MemoryPageSize());
    path = dir.File("pages");
    WriteWholeFile(path, std::string(page, 'a') + std::string(page, 'b') + std::string(page, 'c'));
    ASSERT_EQ(QnFileOpen(path, QnShareDenyNone, handle), 0);
  }
  void TearDown() override {
    QnFileClose(handle);
    QnSetFileSystemProbe({});
    QnServicesRemove();
  }
  // Reads memory page n of the file; count is what arrived.
  int16_t ReadPage(int32_t n, std::string& bytes, int32_t& count) {
    bytes.assign(static_cast<size_t>(page), '\0');
    count = page;
    if (const int16_t rc = QnFileSeek(handle, int64_t{n} * page); rc != 0) return rc;
    return QnFileRead(handle, bytes.data(), count);
  }
  // What another program does to the file: a child with a descriptor of its own.
  static void InOtherProgram(const std::string& file, const std::function<int(int fd)>& act) {
    ChildProcess child([&](ChildProcess&) {
      const int fd = open(file.c_str(), O_RDWR);
      return fd < 0 ? 90 : act(fd);
    });
    ASSERT_EQ(child.Join(), 0);
  }

  ScratchDir dir;
  std::string path;
  int16_t handle = 0;
  int32_t page = 0;
};

TEST_F(MappedReads, SeeAnotherProgramsWritesAtOnceAndReadACutFileAsItNowIs) {
  MapForReads(handle, 16 * int64_t{page}, quarn::detail::MapUse::kEveryRead);
  std::string bytes;
  int32_t count = 0;
  QnResetIoCounters();
  ASSERT_EQ(ReadPage(2, bytes, count), 0);  // proves the file reaches that far
  ASSERT_EQ(ReadPage(1, bytes, count), 0);
  EXPECT_EQ(bytes, std::string(page, 'b'));
  EXPECT_EQ(QnGetIoCounters().reads, 1);
  EXPECT_EQ(QnGetIoCounters().mapped, 1);

  InOtherProgram(path, [&](int fd) {
    const std::string changed(page, 'B');
    return pwrite(fd, changed.data(), changed.size(), page) == page ? 0 : 91;
  });
  ASSERT_EQ(ReadPage(1, bytes, count), 0);
  EXPECT_EQ(bytes, std::string(page, 'B'));
  EXPECT_EQ(QnGetIoCounters().mapped, 2);

  // Cut to one page: a read past the cut ends early, as pread's would.
  InOtherProgram(path, [&](int fd) { return ftruncate(fd, page) == 0 ? 0 : 92; });
  EXPECT_EQ(ReadPage(2, bytes, count), QnErrTableFull);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadPage(1, bytes, count), QnErrTableFull);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(ReadPage(0, bytes, count), 0);
  EXPECT_EQ(bytes, std::string(page, 'a'));
  const QnIoCounters io = QnGetIoCounters();
  EXPECT_EQ(io.mapped, 2) << "after the cut nothing is read from the map until a read proves it";
  EXPECT_EQ(io.reads, 4);
  ASSERT_EQ(ReadPage(0, bytes, count), 0);
  EXPECT_EQ(QnGetIoCounters().mapped, 3);
}

TEST_F(MappedReads, ABusErrorOutsideAReadStillEndsTheProgram) {
  ChildProcess child([&](ChildProcess&) {
    MapForReads(handle, 4 * int64_t{page}, quarn::detail::MapUse::kEveryRead);  // installs the handler
    const int fd = open(path.c_str(), O_RDONLY);
    auto* other = static_cast<volatile const char*>(mmap(nullptr, 3 * page, PROT_READ, MAP_SHARED, fd, 0));
    if (other == MAP_FAILED || ftruncate(handle, 0) != 0) return 93;
    return static_cast<int>(other[2 * page]);  // past the end: a bus error
  });
  // What was there before decides: the default ends the program with the
  // signal, a sanitizer's handler reports it and aborts.
  const int ended = child.Join();
  EXPECT_TRUE(ended == 128 + SIGBUS || ended == 128 + SIGABRT) << ended;
}

// A cut in the middle of a memory page leaves the rest of that page
// reading as zeros, without a fault: a read there still ends early.
TEST_F(MappedReads, ACutInsideAMemoryPageReadsAsTheEndOfTheFile) {
  MapForReads(handle, 16 * int64_t{page}, quarn::detail::MapUse::kEveryRead);
  const int32_t dbPage = page / 4;
  std::vector<uint8_t> bytes(static_cast<size_t>(dbPage));
  const auto readAt = [&](int64_t at, int32_t& count) {
    count = dbPage;
    EXPECT_EQ(QnFileSeek(handle, at), 0);
    return QnFileRead(handle, bytes.data(), count);
  };
  int32_t count = 0;
  ASSERT_EQ(readAt(3 * int64_t{page} - dbPage, count), 0);  // proves the whole file
  InOtherProgram(path, [&](int fd) { return ftruncate(fd, page + dbPage) == 0 ? 0 : 94; });
  QnResetIoCounters();
  EXPECT_EQ(readAt(page + dbPage, count), QnErrTableFull);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(readAt(page, count), 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>(static_cast<size_t>(dbPage), 'b'));
  EXPECT_EQ(QnGetIoCounters().mapped, 1) << "the page before the cut is still read from the map";
}

// Which files are read out of a map, and when: local ones; a database file
// only in the reads that take no lock.
TEST_F(MappedReads, OnlyLocalFilesAreMapped) {
  struct Case {
    const char* what;
    int16_t fileSystem;
    bool database;  // else the file services' own mapping
    bool mapped;
  };
  for (const Case& c : {Case{"local file", QnFsLocal, false, true}, Case{"FUSE file", QnFsFuse, false, false},
                        Case{"NFS file", QnFsNfs, false, false}, Case{"local database", QnFsLocal, true, true},
                        Case{"SMB database", QnFsSmb, true, false}}) {
    QnFileClose(handle);
    QnSetFileSystemProbe([&](const std::string&) { return c.fileSystem; });
    ASSERT_EQ(QnFileOpen(path, QnShareDenyNone, handle), 0);
    if (c.database) {
      MapPagesForReads(handle);
    } else {
      MapForReads(handle, 4 * int64_t{page}, quarn::detail::MapUse::kEveryRead);
    }
    std::string bytes;
    int32_t count = 0;
    QnResetIoCounters();
    ASSERT_EQ(ReadPage(0, bytes, count), 0) << c.what;
    ASSERT_EQ(ReadPage(0, bytes, count), 0) << c.what;
    const int64_t outside = QnGetIoCounters().mapped;
    {
      const quarn::detail::MappedReadScope scope;
      ASSERT_EQ(ReadPage(0, bytes, count), 0) << c.what;
    }
    EXPECT_EQ(outside, c.mapped && !c.database ? 1 : 0) << c.what << ": outside the reads without locks";
    EXPECT_EQ(QnGetIoCounters().mapped - outside, c.mapped ? 1 : 0) << c.what;
  }
}

}  // namespace
