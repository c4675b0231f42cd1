// -CREate from description files: the messages and exit codes of every
// kind of bad line, the size limits, and what a good file creates.
#include <gtest/gtest.h>

#include "dispatch.h"
#include "quarn/quarn.h"
#include "recording_console.h"
#include "scratch.h"

using namespace qnm;

namespace {

// What one -CREate run left behind. created is taken from the disk and not from the messages, so a
// run that reports a failure yet leaves x.dat behind is caught.
struct CreateResult {
  int exitCode;
  std::string output;
  bool created;
};

// Runs the command in this process through RunMaintenance, with a console that records its output.
// Each call has its own ScratchDir, so no case can meet the x.dat of another.
CreateResult CreateFrom(const std::string& description) {
  ScratchDir dir;
  WriteWholeFile(dir.File("x.des"), description);
  RecordingConsole con;
  const int exitCode = RunMaintenance(con, {"-CRE", dir.File("x.dat"), dir.File("x.des")});
  return {exitCode, con.output, QnFileExists(dir.File("x.dat")) != 0};
}

// Puts the running number before each copy to keep the field names distinct: Repeat("F QNLONG\n",
// 3) gives the fields 0F, 1F and 2F.
std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += std::to_string(i) + line;
  return text;
}

// word, times times over.
std::string Words(const std::string& word, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += word;
  return text;
}

}  // namespace

// Each value lies just outside what its message allows or is plainly wrong: 32768 is one above the
// largest 16-bit length, and the long field name has 31 characters against a limit of 30. The last
// two cases show that #INDEX is refused both without #FIELDS and after a #FIELDS section that
// defined nothing.
TEST(Create, BadFieldLinesStopTheRunWithTheirMessage) {
  const struct {
    const char* description;
    const char* message;
    int exitCode;
  } cases[] = {
      {"#FIELDS\nNAME QNSIGNED 4\n", "Field type 'QNSIGNED' is invalid.\n", 1},
      {"#FIELDS\nNAME QNSTRING\n", "No length specified for field 'NAME'.\n", 1},
      {"#FIELDS\nNAME QNSTRING 0\n", "Invalid length specified for field 'NAME'.\n", 1},
      {"#FIELDS\nNAME QNSTRINGCS -5\n", "Invalid length specified for field 'NAME'.\n", 1},
      {"#FIELDS\nNAME QNSTRING 32768\n", "Invalid length specified for field 'NAME'.\n", 1},
      {"#FIELDS\nID QNAUTO 9999999999\n",
       "Value '9999999999' for the start of field 'ID' is out of range (-2147483647 to "
       "2147483647).\n",
       1},
      {"#MAXKEYS 40000\n#FIELDS\nA QNLONG\n",
       "Value '40000' for #MAXKEYS is out of range (-32768 to 32767).\n", 1},
      {"#FIELDS\nA_FIELD_NAME_OF_THIRTY_ONE_CHRS QNLONG\n",
       "Field name 'A_FIELD_NAME_OF_THIRTY_ONE_CHRS' is longer than 30 characters.\n", 1},
      {"#INDEX\nNAME\n", "#Fields and a successful database creation must preceed #Index.\n", 1},
      {"#FIELDS\n#INDEX\nNAME\n",
       "#Fields and a successful database creation must preceed #Index.\n", 1},
  };
  for (const auto& c : cases) {
    const CreateResult r = CreateFrom(c.description);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.description;
    // Only the end of the output is compared, because the lines before it name files in the
    // scratch directory, whose path differs from run to run.
    EXPECT_EQ(r.output.substr(r.output.size() - std::string(c.message).size()), c.message)
        << r.output;
    EXPECT_FALSE(r.created) << c.description;
  }
}

// Each case is one over its limit: 301 fields, 101 QNAUTO fields, 20 names on an index line. The
// index case also has a valid field line, so it shows that the limit is found before the database
// is created.
TEST(Create, SizeLimitsRefuseTheWholeFile) {
  const struct {
    std::string description;
    const char* message;
  } cases[] = {
      {"#FIELDS\n" + Repeat("F QNLONG\n", 301),
       "Too many fields: a description file holds at most 300 field lines. Nothing was "
       "created.\n"},
      {"#FIELDS\n" + Repeat("F QNAUTO\n", 101),
       "Too many QNAUTO fields: a description file holds at most 100 of them. Nothing was "
       "created.\n"},
      {"#FIELDS\nA QNLONG\n#INDEX\nIDX" + Words(" A", 20) + "\n",
       "Too many field names for index 'IDX': an index line names at most 19 fields. Nothing "
       "was created.\n"},
  };
  for (const auto& c : cases) {
    const CreateResult r = CreateFrom(c.description);
    EXPECT_EQ(r.exitCode, 1);
    // Nothing but the limit is reported: no step of the file was carried out.
    EXPECT_NE(r.output.find("'.\n" + std::string(c.message)), std::string::npos) << r.output;
    EXPECT_FALSE(r.created);
  }
  // The limits themselves are allowed.
  const CreateResult atLimit = CreateFrom("#FIELDS\n" + Repeat("F QNLONG\n", 300));
  EXPECT_EQ(atLimit.exitCode, 0) << atLimit.output;
  EXPECT_TRUE(atLimit.created);
}

// Keywords and types are accepted in any case, several keywords may share a line, and the database
// ID is trimmed and put in capitals. A field line without a type or without a name is reported but
// does not stop the run: the two good lines after them still create the database.
TEST(Create, KeywordsAndLinesThatGoOn) {
  const CreateResult r = CreateFrom(
      "' comment line\n"
      "#PAGESIZE 1024 #MAXKEYS 8 #preallocation 2048\n"
      "#DatabaseID  my cards ' comment\n"
      "#FIELDS rest ignored\n"
      "NAME\n"
      ",QNLONG\n"
      "NAME qnstring 25\n"
      "ID QNAUTO\n");
  EXPECT_EQ(r.exitCode, 0);
  const std::string tail =
      "PageSize set to 1024 \n"
      "MaxKeys set to 8 \n"
      "PreAllocation set to 2048 \n"
      "Database ID set to \"MY CARDS\"\n"
      "Reading field definitions...\n"
      "Invalid field definition:\n"
      "   Name: NAME\n"
      "   Type: \n"
      "Invalid field definition:\n"
      "   Name: \n"
      "   Type: QNLONG\n"
      "Creating Quarn database '";
  EXPECT_NE(r.output.find(tail), std::string::npos) << r.output;
  // The path stands between the two checked parts, so they are compared apart; the last 8
  // characters are the closing quote, three dots, "Ok!" and the line end.
  EXPECT_EQ(r.output.substr(r.output.size() - 8), "'...Ok!\n") << r.output;
  EXPECT_TRUE(r.created);
}

TEST(Create, FailedCreationEndsTheCommand) {
  // A variable-length field must be the last one: the engine refuses.
  const CreateResult r = CreateFrom("#FIELDS\nNOTE QNVARIABLE\nNAME QNSTRING 10\n#INDEX\nNAME\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("...\nError-7 occurred while creating the database "), std::string::npos)
      << r.output;
  // The index section must not even be started once the engine has refused the fields.
  EXPECT_EQ(r.output.find("Reading index definitions"), std::string::npos);
}

TEST(Create, AFileWithoutAValidFieldLineCreatesNothingAndSaysSo) {
  std::string binary;
  // 37 is odd, so the sequence goes through all 256 byte values before it repeats; 512 steps give
  // each value twice, control characters, quotes and line ends included.
  for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  const struct {
    std::string description;
    std::string shown;  // what the output shows before the final message
  } cases[] = {
      {binary, ""},
      {"#FIELDS\n", "Reading field definitions...\n"},
      {"#FIELDS\n\x01\x02\n", "Reading field definitions...\nInvalid field definition:\n"
                              "   Name: \\x01\\x02\n   Type: \n"},
      {"' only a comment\n#PAGESIZE 1024\n", "PageSize set to 1024 \n"},
  };
  for (const auto& c : cases) {
    const CreateResult r = CreateFrom(c.description);
    EXPECT_EQ(r.exitCode, 1) << c.shown;
    // Skips to the text after the line that names the description file. The 8 added below is the
    // length of "x.des'.\n".
    const size_t read = r.output.find("x.des'.\n");
    ASSERT_NE(read, std::string::npos) << r.output;
    const std::string after = r.output.substr(read + 8);
    EXPECT_EQ(after.substr(0, c.shown.size()), c.shown) << r.output;
    EXPECT_NE(after.find("No valid field definition found in "), std::string::npos) << r.output;
    const std::string end = "x.des. Nothing was created.\n";
    // The sizes are unsigned, so without this stop the subtraction below would wrap on a shorter
    // text.
    ASSERT_GE(after.size(), end.size());
    EXPECT_EQ(after.substr(after.size() - end.size()), end) << r.output;
    EXPECT_FALSE(r.created);
    // Nothing from the file reaches the screen unescaped.
    for (const unsigned char byte : r.output)
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);
  }
}
