// Several machines on one card file. Locally every program reaches the file
// through the same directory; given --directories=A,B (two mounts of one
// network volume, say) the programs are shared out over the directories,
// each directory standing for one machine.
//
//   shared_card_file_tests [--directories=A,B] [--programs=N] [--operations=M]
//                          [--cards=C] [--watchers=yes] [--file-system=K]
//                          [--seconds=S] [--every=E] [gtest options]
//
// --cards caps the cards a program keeps (the file stays small), --watchers
// adds a program per directory that looks the file up by name all the time,
// --file-system makes the programs take the I/O path of kind K (QnFsLocal 0,
// QnFsFuse 1 ...) whatever the directories are on, --every has writers
// killed in their changes die at every E-th write only (killed_writer.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "card_round.h"
#include "killed_writer.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

// The round asked for on the command line; no directories: none asked.
RoundOptions& Asked() {
  static RoundOptions asked;
  return asked;
}
int& AskedEvery() {
  static int every = 1;
  return every;
}

void ExpectSound(const RoundReport& report) {
  std::printf("%s", report.Summary().c_str());
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_GT(report.cardsKept, 0);
}

// A file that grows past what a FUSE client keeps whole (1 MiB at most).
constexpr int kLargeFileCards = 2500;

// On a local disk, once on the path of its kind and once on the path of a
// FUSE mount (every lock a point of coherence), with a small, a growing and
// a large card file.
TEST(SharedCardFile, ProgramsThroughOneDirectoryLoseNothing) {
  struct Case {
    const char* what;
    int16_t fileSystem;
    int cardsPerProgram;
    int startingCards;
  };
  const Case cases[] = {
      {"local path, growing file", -1, 0, 0},
      {"local path, small file", -1, 4, 0},
      {"network path, growing file", QnFsFuse, 0, 0},
      {"network path, small file", QnFsFuse, 4, 0},
      {"network path, large file", QnFsFuse, 0, kLargeFileCards},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir files, reports;
    RoundOptions options;
    options.directories = {files.path(), files.path()};
    options.reportDirectory = reports.path();
    options.programsPerDirectory = 2;
    options.operationsPerProgram = 150;
    options.cardsPerProgram = c.cardsPerProgram;
    options.startingCards = c.startingCards;
    options.watchers = true;
    options.fileSystem = c.fileSystem;
    ExpectSound(RunCardRound(options));
  }
}

TEST(SharedCardFile, MachinesThroughTheirOwnMountsLoseNothing) {
  if (Asked().directories.empty()) GTEST_SKIP() << "no --directories given";
  ScratchDir reports;
  RoundOptions options = Asked();
  options.reportDirectory = reports.path();
  ExpectSound(RunCardRound(options));
}

// A directory of its own on the volume, beside the round's card file, as
// each directory of the round asked for sees it.
std::vector<std::string> OwnDirectory(const std::vector<std::string>& directories, const std::string& name) {
  std::vector<std::string> own;
  for (const std::string& directory : directories) own.push_back(directory + "/" + name);
  if (mkdir(own.front().c_str(), 0777) != 0) ADD_FAILURE() << own.front() << ": " << strerror(errno);
  return own;
}

// The round asked for, on a file that starts larger than a FUSE client keeps
// whole, with half the operations. Its checks walk thousands of cards through
// the mounts: the long round runs it.
TEST(SharedCardFile, MachinesGrowALargeFileThroughTheirOwnMounts) {
  if (Asked().directories.empty()) GTEST_SKIP() << "no --directories given";
  ScratchDir reports;
  RoundOptions options = Asked();
  options.directories = OwnDirectory(options.directories, "large-file");
  options.reportDirectory = reports.path();
  options.operationsPerProgram = std::max(1, options.operationsPerProgram / 2);
  options.cardsPerProgram = 0;
  options.startingCards = kLargeFileCards;
  ExpectSound(RunCardRound(options));
}

void ExpectSound(const KilledWriterReport& report) {
  std::printf("%s", report.Summary().c_str());
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_GT(report.changesTakenBack, 0);
}

// A writer killed at every write of its change, the change met by a program
// through another path: locally on the path of its kind and on the path of a
// FUSE mount.
TEST(SharedCardFile, WriterKilledInItsChangeIsTakenBackThroughAnotherPath) {
  for (const int16_t fileSystem : {int16_t{-1}, int16_t{QnFsFuse}}) {
    SCOPED_TRACE(fileSystem < 0 ? "local path" : "network path");
    ScratchDir files;
    KilledWriterOptions options;
    options.writerDirectory = options.otherDirectory = files.path();
    options.fileSystem = fileSystem;
    ExpectSound(RunKilledWriterSweep(options));
  }
}

TEST(SharedCardFile, MachinesThroughTheirOwnMountsTakeBackAKilledWriter) {
  const RoundOptions& asked = Asked();
  if (asked.directories.size() < 2) GTEST_SKIP() << "no --directories=A,B given";
  const std::vector<std::string> directories = OwnDirectory(asked.directories, "killed-writer");
  KilledWriterOptions options;
  options.writerDirectory = directories[0];
  options.otherDirectory = directories[1];
  options.every = AskedEvery();
  options.fileSystem = asked.fileSystem;
  ExpectSound(RunKilledWriterSweep(options));
}

// "--name=value" of argument arg, or false.
bool Option(const std::string& arg, const std::string& name, std::string& value) {
  const std::string prefix = "--" + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  RoundOptions& asked = Asked();
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (Option(argv[i], "directories", value)) {
      std::istringstream list(value);
      for (std::string directory; std::getline(list, directory, ',');) asked.directories.push_back(directory);
    } else if (Option(argv[i], "programs", value)) {
      asked.programsPerDirectory = std::stoi(value);
    } else if (Option(argv[i], "operations", value)) {
      asked.operationsPerProgram = std::stoi(value);
    } else if (Option(argv[i], "file-system", value)) {
      asked.fileSystem = static_cast<int16_t>(std::stoi(value));
    } else if (Option(argv[i], "watchers", value)) {
      asked.watchers = value == "yes";
    } else if (Option(argv[i], "cards", value)) {
      asked.cardsPerProgram = std::stoi(value);
    } else if (Option(argv[i], "seconds", value)) {
      asked.secondsAllowed = std::stoi(value);
    } else if (Option(argv[i], "every", value)) {
      AskedEvery() = std::max(1, std::stoi(value));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
