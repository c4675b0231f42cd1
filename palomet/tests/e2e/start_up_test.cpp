// palomet's start on a real screen: without a terminal, with every kind of
// PalDP.dat, and on a card file it may not write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "../named_case.h"
#include "screen_fixture.h"

namespace pal {
namespace {

std::set<std::string> FilesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(PalometScreenTest, WithoutATerminalItSaysSoAndFails) {
  TmuxScreen screen(dir_.path(), std::string(PALOMET_BINARY) + " </dev/null");
  EXPECT_EQ(screen.WaitForExit(), 1) << screen.Capture();
  EXPECT_TRUE(screen.WaitFor("standard input is not a terminal")) << screen.Capture();
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

TEST_F(PalometScreenTest, TheDataPathFormSaysThePathIsUsedFromTheNextStart) {
  TmuxScreen screen(dir_.path(), PALOMET_BINARY);
  ASSERT_TRUE(screen.WaitFor("SET DATA PATH")) << screen.Capture();
  EXPECT_TRUE(screen.WaitFor("Used from the next start of palomet.")) << screen.Capture();
  EXPECT_TRUE(screen.WaitFor("Example: /pathname/")) << screen.Capture();
  ClickOn(screen, kDp, "Command2");  // CANCEL
  ASSERT_TRUE(screen.WaitForGone("SET DATA PATH")) << screen.Capture();
  ClickOn(screen, kMain, "Command5");  // EXIT
  EXPECT_EQ(screen.WaitForExit(), 0) << screen.Capture();
}

// PalDP.dat as found, and where the cards are then.
struct DataPathFile {
  const char* name;
  std::string bytes;
  const char* cardDir;  // holds pal.dat with the card ACME
  bool asked;           // the data-path form is shown, empty
  friend void PrintTo(const DataPathFile& c, std::ostream* out) { *out << c.name; }
};

class DataPathFileTest : public PalometScreenTest,
                         public ::testing::WithParamInterface<DataPathFile> {};

TEST_P(DataPathFileTest, GivesADirectoryOrAsksForOne) {
  const DataPathFile& c = GetParam();
  SeedAcme();
  const std::string cardDir = c.cardDir;
  if (cardDir != ".") {
    std::filesystem::create_directories(cardDir);
    std::filesystem::rename(kDatabaseFile, cardDir + "/" + kDatabaseFile);
  }
  WriteWholeFile(kDataPathFile, c.bytes);
  const std::set<std::string> before = FilesIn(dir_.path());

  auto screen = Launch();
  TmuxScreen& s = *screen;
  if (c.asked) {
    ASSERT_TRUE(s.WaitFor("SET DATA PATH")) << s.Capture();
    EXPECT_EQ(BoxText(s.Capture(), kDp, "Text1"), "");
    ClickOn(s, kDp, "Command2");  // CANCEL
    ASSERT_TRUE(s.WaitForGone("SET DATA PATH")) << s.Capture();
  }
  s.Type("acme");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor("BOSTON")) << s.Capture();
  EXPECT_EQ(s.Capture().find("SET DATA PATH"), std::string::npos) << s.Capture();
  ClickOn(s, kMain, "Command5");  // EXIT
  EXPECT_EQ(s.WaitForExit(), 0) << s.Capture();

  // No card file was made anywhere else, and PalDP.dat is as it was.
  EXPECT_EQ(FilesIn(dir_.path()), before);
  EXPECT_EQ(ReadWholeFile(kDataPathFile), c.bytes);
  ASSERT_EQ(chdir(cardDir.c_str()), 0);
  ExpectNoLockLeft({"ACME"});
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , DataPathFileTest,
    ::testing::Values(
        DataPathFile{"Record", PadOrCut("./office/", kDataPathLength), "office", false},
        DataPathFile{"ShortLine", "./office/the-cards/\n", "office/the-cards", false},
        DataPathFile{"LongLine", "./office-cards" + std::string(185, 'x') + "/\n", ".", true},
        DataPathFile{"RandomBytes", NoiseBytes(300), ".", true},
        DataPathFile{"NoSlash", PadOrCut("./office", kDataPathLength), ".", true}),
    CaseName{});

// A card file palomet may not write: the file, or the directory it would be
// made in, is read-only.
struct ReadOnly {
  const char* name;
  const char* dataDir;
  const char* readOnly;  // the path made read-only
  friend void PrintTo(const ReadOnly& c, std::ostream* out) { *out << c.name; }
};

class ReadOnlyTest : public PalometScreenTest, public ::testing::WithParamInterface<ReadOnly> {
 protected:
  void TearDown() override {
    if (!madeReadOnly_.empty()) chmod(madeReadOnly_.c_str(), 0755);
    PalometScreenTest::TearDown();
  }

  void MakeReadOnly(const std::string& path) {
    madeReadOnly_ = path;
    const bool directory = std::filesystem::is_directory(path);
    ASSERT_EQ(chmod(path.c_str(), directory ? 0555 : 0444), 0);
    writeProbe_ = directory ? path + "/probe" : path;
  }

  // The command that runs palomet without the rights that let the
  // superuser write any file; empty when they cannot be dropped.
  std::string UnprivilegedCommand() const {
    const std::string drop =
        geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search,-fowner " : "";
    // Opening for appending writes nothing to a file that allows it.
    const std::string probe = drop + "sh -c ': >> " + writeProbe_ + "' 2>/dev/null";
    if (std::system(probe.c_str()) == 0) return "";
    return drop + PALOMET_BINARY;
  }

  std::string madeReadOnly_;
  std::string writeProbe_;
};

TEST_P(ReadOnlyTest, SaysWhichFileCannotBeWrittenAndEnds) {
  const ReadOnly& c = GetParam();
  SeedAcme();
  std::filesystem::create_directories("cards");
  WriteWholeFile(kDataPathFile, PadOrCut(c.dataDir, kDataPathLength));
  const std::string card = ReadWholeFile(kDatabaseFile);
  ASSERT_NO_FATAL_FAILURE(MakeReadOnly(c.readOnly));
  const std::string command = UnprivilegedCommand();
  if (command.empty()) GTEST_SKIP() << "the superuser's rights to write any file cannot be dropped";

  TmuxScreen screen(dir_.path(), command);
  const std::string file = std::string(c.dataDir) + kDatabaseFile;
  ASSERT_TRUE(screen.WaitFor("CARD FILE CANNOT BE WRITTEN : " + file)) << screen.Capture();
  EXPECT_TRUE(screen.WaitFor("ERROR"));
  screen.Keys({"Enter"});
  EXPECT_EQ(screen.WaitForExit(), 1) << screen.Capture();
  EXPECT_EQ(screen.Capture().find("error :"), std::string::npos) << screen.Capture();
  EXPECT_EQ(ReadWholeFile(kDatabaseFile), card);
  EXPECT_TRUE(FilesIn("cards").empty());
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyTest,
                         ::testing::Values(ReadOnly{"File", "./", kDatabaseFile},
                                           ReadOnly{"Directory", "./cards/", "cards"}),
                         CaseName{});

}  // namespace
}  // namespace pal
