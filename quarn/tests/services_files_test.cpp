// File services: the handle table, short transfers, positions and the codes
// of failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "child_process.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

// Drives the handle-based file calls against real files in a scratch directory and checks both the
// code returned and what each call leaves in its reference arguments, the handle and the byte
// count. Tests on the fixture run between QnServicesInstall and QnServicesRemove. Two of them also
// start a child process that can give up root, because file ownership and modes can't be tested as
// root; the child installs the services itself before it opens anything. The plain tests at the
// end need no fixture and cover text trimming, free disk space and the checksum.
class FileServices : public ::testing::Test {
 protected:
  void SetUp() override { QnServicesInstall(); }
  void TearDown() override { QnServicesRemove(); }
  ScratchDir dir;
};

TEST_F(FileServices, OpeningAMissingFileCreatesItEmpty) {
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("new.dat"), QnShareDenyNone, h), 0);
  // Numbers 0 to 2 belong to standard input, output and error, so a handle must lie above them.
  EXPECT_GT(h, 2);
  EXPECT_EQ(QnFileSize(h), 0);
  // The answer is -1 for yes and 0 for no, so comparing it with 1 would fail.
  EXPECT_EQ(QnFileExists(dir.File("new.dat")), -1);
  EXPECT_EQ(QnFileClose(h), 0);
}

TEST_F(FileServices, TwentyFirstOpenFailsWithTableFull) {
  std::vector<int16_t> handles;
  for (int i = 0; i < 20; ++i) {
    int16_t h = 0;
    ASSERT_EQ(QnFileOpen(dir.File("f" + std::to_string(i)), QnShareDenyNone, h), 0) << i;
    handles.push_back(h);
  }
  // Starts at 99 to show that a failed open overwrites the handle with 0.
  int16_t h = 99;
  EXPECT_EQ(QnFileOpen(dir.File("one-too-many"), QnShareDenyNone, h), QnErrTableFull);
  EXPECT_EQ(h, 0);
  for (int16_t each : handles) QnFileClose(each);
}

TEST_F(FileServices, ShortReadReportsCountRead) {
  WriteWholeFile(dir.File("data"), std::string(600, 'x'));
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("data"), QnShareDenyNone, h), 0);
  ASSERT_EQ(QnFileSeek(h, 500), 0);
  std::vector<uint8_t> buf(512);
  int32_t count = 512;
  // Only 600 - 500 = 100 bytes remain. The read delivers those, lowers count from 512 to 100 and
  // answers with the same code as a full handle table, so count is what tells a caller how much
  // arrived.
  EXPECT_EQ(QnFileRead(h, buf.data(), count), QnErrTableFull);
  EXPECT_EQ(count, 100);
  QnFileClose(h);
}

// Reads leave the access time alone: a read after every change would
// otherwise write the file's inode. A file of another user, whose access
// time this user may not freeze, still opens and reads.
TEST_F(FileServices, ReadsLeaveTheAccessTimeAndAnotherUsersFileStillOpens) {
  const std::string file = dir.File("data");
  WriteWholeFile(file, std::string(100, 'x'));
  // The access time is put far behind the modification time, which UTIME_OMIT leaves alone. A
  // Linux relatime mount would refresh such an old access time on a read, so an unchanged value
  // means something.
  const timespec old[2] = {{1000000000, 0}, {UTIME_OMIT, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(file, QnShareDenyNone, h), 0);
  std::vector<uint8_t> buf(100);
  int32_t count = 100;
  ASSERT_EQ(QnFileRead(h, buf.data(), count), 0);
  QnFileClose(h);
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);

  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs a second user";
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  // Exit codes: 90 the change of user failed, 91 the open failed, 92 the read failed or gave the
  // wrong byte.
  ChildProcess other([&](ChildProcess&) {
    constexpr uid_t kNobody = 65534;
    // The group changes first, since after setuid the process no longer has the right to change
    // it.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 90;
    QnServicesInstall();
    int16_t mine = 0;
    if (QnFileOpen(file, QnShareDenyNone, mine) != 0) return 91;
    std::vector<uint8_t> bytes(100);
    int32_t n = 100;
    return QnFileRead(mine, bytes.data(), n) == 0 && bytes[0] == 'x' ? 0 : 92;
  });
  EXPECT_EQ(other.Join(), 0);
}

TEST_F(FileServices, SizeKeepsThePosition) {
  WriteWholeFile(dir.File("data"), std::string(1000, 'a') + "Z");
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("data"), QnShareDenyNone, h), 0);
  ASSERT_EQ(QnFileSeek(h, 1000), 0);
  // If the size were taken by moving to the end and staying there, the read below would start at
  // 1001 and miss the Z at 1000.
  EXPECT_EQ(QnFileSize(h), 1001);
  char c = 0;
  int32_t count = 1;
  ASSERT_EQ(QnFileRead(h, &c, count), 0);
  EXPECT_EQ(c, 'Z');
  QnFileClose(h);
}

TEST_F(FileServices, WriteBeyondTheEndExtendsTheFile) {
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("grow"), QnShareDenyNone, h), 0);
  // Seeking past the end of an empty file succeeds; the 4 bytes written there make the size 4096 +
  // 4 = 4100.
  ASSERT_EQ(QnFileSeek(h, 4096), 0);
  int32_t count = 4;
  ASSERT_EQ(QnFileWrite(h, "abcd", count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(QnFileSize(h), 4100);
  QnFileClose(h);
}

TEST_F(FileServices, FailuresGiveTheirCodes) {
  int16_t h = 5;
  EXPECT_EQ(QnFileOpen("", QnShareDenyNone, h), QnErrInvalid);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(QnFileOpen(dir.File("no/such/dir/file"), QnShareDenyNone, h), QnOsPathNotFound);
  EXPECT_EQ(QnLastError(), QnOsPathNotFound);
  EXPECT_EQ(QnFileDelete(dir.File("missing")), QnOsFileNotFound);
  EXPECT_EQ(QnFileDelete(""), QnErrInvalid);
  EXPECT_EQ(QnFileExists(""), 0);
  EXPECT_EQ(QnFileExists(dir.path()), 0);  // a directory is not a normal file

  // A handle that is not open.
  char buf[8];
  int32_t count = 8;
  // Reading and seeking treat handle 0 as an invalid argument, while a number missing from the
  // table gets the system's invalid-handle code. Commit differs: it gives the system code for 0 as
  // well.
  EXPECT_EQ(QnFileRead(0, buf, count), QnErrInvalid);
  count = 8;
  EXPECT_EQ(QnFileRead(1234, buf, count), QnOsInvalidHandle);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QnFileSeek(0, 10), QnErrInvalid);
  // The size call has no room for a code in its result, so it returns -1 and leaves the reason in
  // QnLastError.
  EXPECT_EQ(QnFileSize(0), -1);
  EXPECT_EQ(QnLastError(), QnErrInvalid);
  EXPECT_EQ(QnFileCommit(0), QnOsInvalidHandle);
  EXPECT_EQ(QnFileClose(1234), 0);  // not in the table: ignored
}

// A file whose mode forbids writing is access denied (105) to the user who
// owns it. Root passes every mode check, so as root the open runs in a child
// that has become the unprivileged user "nobody", owner of the file.
TEST_F(FileServices, ReadOnlyFileIsAccessDeniedForOrdinaryUsers) {
  constexpr uid_t kNobody = 65534;
  const std::string path = dir.File("ro");
  WriteWholeFile(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const bool root = geteuid() == 0;
  if (root) {
    // The child must be able to pass through the directory; an open stopped there would say
    // nothing about the mode of the file.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  }
  ChildProcess child([&](ChildProcess&) {
    if (root && (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0))
      return 2;
    QnServicesInstall();
    int16_t h = 0;
    return QnFileOpen(path, QnShareDenyNone, h) == QnOsAccessDenied ? 0 : 1;
  });
  EXPECT_EQ(child.Join(), 0) << "1: the open did not answer access denied; 2: could not become nobody";
}

TEST_F(FileServices, CommitAndDelete) {
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("x"), QnShareDenyNone, h), 0);
  EXPECT_EQ(QnFileCommit(h), 0);
  QnFileClose(h);
  EXPECT_EQ(QnFileDelete(dir.File("x")), 0);
  EXPECT_EQ(QnFileExists(dir.File("x")), 0);
}

TEST_F(FileServices, EveryTransferIsOneCountedSystemCall) {
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(dir.File("count"), QnShareDenyNone, h), 0);
  // Reset after the open, so that only the calls below are counted.
  QnResetIoCounters();
  std::vector<uint8_t> page(1536, 7);
  ASSERT_EQ(QnFileSeek(h, 1536), 0);
  int32_t count = 1536;
  ASSERT_EQ(QnFileWrite(h, page.data(), count), 0);
  ASSERT_EQ(QnFileSeek(h, 1536), 0);
  count = 1536;
  ASSERT_EQ(QnFileRead(h, page.data(), count), 0);
  const QnIoCounters io = QnGetIoCounters();
  EXPECT_EQ(io.writes, 1);
  EXPECT_EQ(io.reads, 1);
  // Two seeks and two transfers total 2: seeks are not counted, and 1536 bytes go in one call.
  EXPECT_EQ(io.Total(), 2);
  QnFileClose(h);
}

TEST(TextServices, TrimTextCutsTrailingBlanksAndNuls) {
  // The length 8 is given because the literal holds NULs and would otherwise end after ABC.
  EXPECT_EQ(QnTrimText(std::string("ABC\0\0  \0", 8)), "ABC");
  EXPECT_EQ(QnTrimText("  lead kept  "), "  lead kept");
  // The result is also limited to 128 characters.
  EXPECT_EQ(QnTrimText(std::string(200, 'x')).size(), 128u);
  EXPECT_EQ(QnTrimText(""), "");
}

TEST(DiskSpace, FreeSpaceOfTheFilesDirectory) {
  ScratchDir dir;
  EXPECT_GT(QnDiskFree(dir.File("any.dat")), 0);
  EXPECT_GT(QnDiskFree("relative-name.dat"), 0);
  EXPECT_GT(QnDiskFreeBytes(0), 0);
  EXPECT_EQ(QnDiskFreeBytes(2), -1);
  // The file itself need not exist, as any.dat above shows, but its directory must.
  EXPECT_EQ(QnDiskFree(dir.File("missing-dir/any.dat")), -1);
  // The probe replaces the real measurement until an empty function is set; left in place, it
  // would feed 4096 to later callers in this process.
  QnSetDiskFreeProbe([](const std::string&) { return int64_t{4096}; });
  EXPECT_EQ(QnDiskFree(dir.File("any.dat")), 4096);
  QnSetDiskFreeProbe({});
  EXPECT_GT(QnDiskFree(dir.File("any.dat")), 4096);
}

TEST(Crc, MatchesZlibAndWorksInPieces) {
  int32_t crc = 0;
  EXPECT_EQ(static_cast<uint32_t>(QnCrc32("abc", 3, crc)), 0x352441C2u);
  // The checksum argument carries the running value from one piece to the next, starting at 0.
  int32_t piecewise = 0;
  QnCrc32("a", 1, piecewise);
  QnCrc32("bc", 2, piecewise);
  EXPECT_EQ(static_cast<uint32_t>(piecewise), 0x352441C2u);
}

}  // namespace
