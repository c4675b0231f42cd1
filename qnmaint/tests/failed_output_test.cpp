// Commands whose output cannot be written in full, on the real program: a
// full disk (a small tmpfs when this machine lets a test mount one, and
// /dev/full), a file-size limit (RLIMIT_FSIZE: EFBIG) and a read-only
// directory. Each ends with a clear message and exit code 1, never says
// "complete", and leaves every database it wrote sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbcheck.h"
#include "program_runner.h"
#include "scratch.h"

namespace {

// A tmpfs mounted on a directory of the scratch directory, in a mount
// namespace of this test process alone (the programs it starts share it),
// so that nothing outside sees it and it goes away with the process.
class SmallDisk {
 public:
  SmallDisk(const ScratchDir& dir, const std::string& name, const std::string& options)
      : path_(dir.File(name)) {
    static const bool privateMounts =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted_ = privateMounts && mkdir(path_.c_str(), 0777) == 0 &&
               mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }

  // Fills what is left of the disk.
  void Fill() const {
    const int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// t.dat: 1024-byte pages, 60 cards of 100 bytes and an index.
void MakeDatabase(const ScratchDir& dir) {
  CreateFromDescription(dir.path(), "t.dat", "t.des",
                        "#PAGESIZE 1024\n#FIELDS\nNAME QNSTRING 100\nID QNAUTO\n#INDEX\nNAME\n");
  std::string cards = "NAME\r\n";
  for (int i = 0; i < 60; ++i) cards += "\"card " + std::to_string(1000 + i) + "\"\r\n";
  WriteWholeFile(dir.File("t.IMP"), cards);
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "t.dat"}).exitCode, 0);
}

void ExpectFailure(const ProgramResult& r, const std::string& message, const std::string& what) {
  EXPECT_EQ(r.exitCode, 1) << what << "\n" << r.output;
  EXPECT_NE(r.output.find(message), std::string::npos) << what << "\n" << r.output;
  EXPECT_EQ(r.output.find("complete"), std::string::npos) << what << "\n" << r.output;
  EXPECT_EQ(r.output.find("Finished"), std::string::npos) << what;
}

}  // namespace

TEST(FailedOutput, TextFilesOnAFullDevice) {
  ScratchDir dir;
  MakeDatabase(dir);
  for (const char* command : {"-EXP", "-DES"}) {
    const ProgramResult r = RunQnmaint(dir.path(), {command, "t.dat", "/dev/full"});
    ExpectFailure(r, "Error writing file /dev/full: No space left on device. The file was not written in full.\n",
                  command);
  }
  EXPECT_DATABASE_SOUND(dir.File("t.dat"));
}

TEST(FailedOutput, EveryCommandThatWritesAFileOnAFullDisk) {
  ScratchDir dir;
  MakeDatabase(dir);
  SmallDisk disk(dir, "small", "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "this machine lets no test mount a tmpfs";
  disk.Fill();
  WriteWholeFile(dir.File("n.des"), "#FIELDS\nNAME QNSTRING 10\n");
  const struct {
    std::vector<std::string> args;
    const char* message;
    const char* database;  // a database the command wrote, or null
  } cases[] = {
      {{"-EXP", "t.dat", "small/out.exp"}, "Error writing file small/out.exp: No space left on device.", nullptr},
      {{"-DES", "t.dat", "small/out.des"}, "Error writing file small/out.des: No space left on device.", nullptr},
      {{"-CLO", "t.dat", "small/c.dat"}, "Error-29 occurred while creating file.\n", nullptr},
      {{"-CRE", "small/n.dat", "n.des"}, "Error-29 occurred while creating the database small/n.dat", nullptr},
      {{"-REB", "t.dat", "small/r.dat"}, "Insufficient disk space on the drive of small/ for output file.", nullptr},
  };
  for (const auto& c : cases) {
    ExpectFailure(RunQnmaint(dir.path(), c.args), c.message, c.args[0]);
    EXPECT_DATABASE_SOUND(dir.File("t.dat"));
  }
}

TEST(FailedOutput, AFileSizeLimitStopsTheWritesAsAFullDiskDoes) {
  ScratchDir dir;
  MakeDatabase(dir);
  // The size of an empty copy, and of a full one.
  ASSERT_EQ(RunQnmaint(dir.path(), {"-CLO", "t.dat", "empty.dat"}).exitCode, 0);
  ASSERT_EQ(RunQnmaint(dir.path(), {"-REB", "t.dat", "full.dat"}).exitCode, 0);
  const int64_t empty = static_cast<int64_t>(ReadWholeFile(dir.File("empty.dat")).size());
  const int64_t full = static_cast<int64_t>(ReadWholeFile(dir.File("full.dat")).size());
  ASSERT_GT(full, empty + 4096);

  ProgramOptions limited;
  limited.fileSizeLimit = empty + 2048;  // room for the copy's first pages only
  // The copied records reach r.dat when the batch that copies them commits
  // its change: the limit stops that write, and the whole change with it.
  const ProgramResult rebuilt = RunQnmaint(dir.path(), {"-REB", "t.dat", "r.dat"}, limited);
  ExpectFailure(rebuilt, "Error-29 writing the copied records to r.dat.\n", "rebuild");
  EXPECT_NE(rebuilt.output.find("Rebuild failed! Copied"), std::string::npos) << rebuilt.output;
  EXPECT_DATABASE_SOUND(dir.File("r.dat"));

  limited.fileSizeLimit = 512;
  ExpectFailure(RunQnmaint(dir.path(), {"-CLO", "t.dat", "c.dat"}, limited),
                "Error-29 occurred while creating file.\n", "clone");
  ExpectFailure(RunQnmaint(dir.path(), {"-EXP", "t.dat", "out.exp"}, limited),
                "Error writing file out.exp: File too large.", "export");
  EXPECT_DATABASE_SOUND(dir.File("t.dat"));
}

TEST(FailedOutput, ARebuildIntoADirectoryItCannotWriteCopiesNothing) {
  ScratchDir dir;
  MakeDatabase(dir);
  SmallDisk readOnly(dir, "ro", "ro,size=1m");
  if (!readOnly.mounted()) {
    // Without a read-only mount a directory without write permission
    // serves, except for root, who may write anyway.
    if (geteuid() == 0) GTEST_SKIP() << "no read-only directory for root";
    ASSERT_EQ(mkdir(dir.File("ro").c_str(), 0555), 0);
  }
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "t.dat", "ro/r.dat"});
  ExpectFailure(r, "Nothing was copied: ro/r.dat could not be created.\n", "rebuild");
  EXPECT_NE(r.output.find("occurred while creating file.\n"), std::string::npos) << r.output;
  EXPECT_DATABASE_SOUND(dir.File("t.dat"));
}
