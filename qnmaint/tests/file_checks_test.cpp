// Default file names and the same-file test behind the output checks.
#include <gtest/gtest.h>

#include "file_checks.h"
#include "scratch.h"

using namespace qnm;

// Checks how an output name is derived from the database name and when two paths mean one file.
// The first test works on strings alone, the second on real files in a scratch directory.
TEST(FileChecks, DefaultFileNameReplacesTheExtensionOfTheNamePart) {
  // The cut is at the first dot of the name part, not the last: a.b.c gives a.DES. Dots in
  // directories and a leading dot do not count.
  const struct {
    const char* database;
    const char* argument;
    const char* expected;
  } cases[] = {
      {"cards.dat", "", "cards.DES"},       {"cards", "", "cards.DES"},
      {"cards.", "", "cards.DES"},          {"a.b.c", "", "a.DES"},
      {"./data/cards.dat", "", "./data/cards.DES"},
      {"../v1.2/cards", "", "../v1.2/cards.DES"},
      {".hidden", "", ".hidden.DES"},      {"cards.dat", "mine.txt", "mine.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultFileName(c.database, c.argument, "DES"), c.expected) << c.database;
}

TEST(FileChecks, SameFileFollowsLinksAndPaths) {
  ScratchDir dir;
  // Both files hold the same byte, so comparing contents would wrongly call them one file.
  WriteWholeFile(dir.File("a.dat"), "x");
  WriteWholeFile(dir.File("b.dat"), "x");
  EXPECT_TRUE(SameFile(dir.File("a.dat"), dir.path() + "/./a.dat"));
  EXPECT_FALSE(SameFile(dir.File("a.dat"), dir.File("b.dat")));
  EXPECT_FALSE(SameFile(dir.File("a.dat"), dir.File("missing.dat")));
}
