// The real qnmaint program, run in a scratch directory: what a user sees on
// a redirected output, and the exit codes.
#include <gtest/gtest.h>

#include "program_runner.h"
#include "scratch.h"

namespace {

// Starts the built program in a new scratch directory for each test and compares its output, exit
// code and files with what is expected. Some tests match the whole output against kBanner and
// kUsage; others drop the six banner lines with Body or search for a part. Tests that need a valid
// database create it with the program's own -CRE command first, so they depend on that command
// working.
const char* const kBanner =
    "\n"
    "QNMAINT v1.18\n"
    "Database Maintenance Utility for Quarn Plus\n"
    "Part of the quarn card file system: quarn, palomet and qnmaint.\n"
    "Maintains quarn databases on local disks and shared drives.\n"
    "\n";

// Compared byte for byte, including the last line of four blanks, so a change to the program's
// help text has to be repeated here.
const char* const kUsage =
    "Options: \n"
    "    -AUToInc QuarnFile [FldName [NewAutoValue]]\n"
    "    -CLOne   QuarnFile NewFile [/Page:xxxx]\n"
    "    -CREate  QuarnFile DescFile\n"
    "    -DEScrip QuarnFile [DescFile]\n"
    "    -DROp    QuarnFile IndexName\n"
    "    -EXPort  QuarnFile OutputFile [DescFile]\n"
    "    -HEAder  QuarnFile [\"New Database ID String\"]\n"
    "    -IMPort  QuarnFile InputFile [DescFile]\n"
    "    -INDex   QuarnFile IndexName [Unique] [FldName [FldName...]]\n"
    "    -REBuild QuarnFile [OutputFile] [/Page:xxxx]\n"
    "    -RESet   QuarnFile\n"
    "    -STAtus  QuarnFile\n"
    "    -VERify  QuarnFile\n"
    "    \n";

// A small database made by the program itself.
void CreateSmallDatabase(const ScratchDir& dir, const std::string& name) {
  // The description stays behind as small.des. On a case-sensitive file system that is a different
  // file from small.DES, the default output of -DES for small.dat.
  WriteWholeFile(dir.File("small.des"),
                 "#DatabaseID Small file\r\n#Fields\r\nname qnstring 20\r\ncity QNSTRING 10\r\n");
  const ProgramResult created = RunQnmaint(dir.path(), {"-CRE", name, "small.des"});
  // A failed assertion leaves this helper only; the calling test carries on without a usable
  // database and reports further failures.
  ASSERT_EQ(created.exitCode, 0) << created.output;
}

}  // namespace

TEST(Program, NoArgumentsShowsBannerAndUsage) {
  ScratchDir dir;
  const ProgramResult r = RunQnmaint(dir.path(), {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, std::string(kBanner) + kUsage);
}

TEST(Program, HelpOptionsShowTheUsage) {
  ScratchDir dir;
  for (const char* ask : {"--help", "-h", "-H", "-?"}) {
    const ProgramResult r = RunQnmaint(dir.path(), {ask});
    EXPECT_EQ(r.exitCode, 0) << ask;
    EXPECT_EQ(r.output, std::string(kBanner) + kUsage) << ask;
  }
}

TEST(Program, UnknownCommandShowsTheUsage) {
  ScratchDir dir;
  const ProgramResult r = RunQnmaint(dir.path(), {"-xyz", "file"});
  EXPECT_EQ(r.exitCode, 0);
  // The switch is echoed in upper case, and an unknown one still ends with exit code 0, unlike a
  // missing file.
  EXPECT_EQ(r.output, std::string(kBanner) + "Invalid switch: -XYZ.\n\n" + kUsage);
}

TEST(Program, MoreThanTwentyWordsAreRefused) {
  ScratchDir dir;
  std::vector<std::string> args = {"-IND", "x.dat", "idx"};
  // Keeps the three words and appends 18 times "f", giving 21, one over the limit. x.dat does not
  // exist, yet the count is what gets reported, so it is checked before the file is looked for.
  args.resize(21, "f");
  const ProgramResult r = RunQnmaint(dir.path(), args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Body(r.output), "Too many words on the command line (at most 20).\n");
}

TEST(Program, MissingDatabaseEndsWithExitCodeOne) {
  ScratchDir dir;
  const ProgramResult r = RunQnmaint(dir.path(), {"-STA", "nothere.dat"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, std::string(kBanner) + "Cannot find file: nothere.dat\n");
}

TEST(Program, FileThatIsNoDatabaseIsRefusedAndLeftAlone) {
  ScratchDir dir;
  // Two different failures: 11 bytes of text give -4, while 600 zero bytes give -11. The zero
  // bytes need the count constructor, since a plain literal would end at the first of them.
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"short.dat", "hello world", "Open Error:-4. Are you sure short.dat is an Quarn file?\n"},
      {"zero.dat", std::string(600, '\0'), "Open Error:-11. Are you sure zero.dat is an Quarn file?\n"},
  };
  for (const auto& c : cases) {
    WriteWholeFile(dir.File(c.name), c.bytes);
    const ProgramResult r = RunQnmaint(dir.path(), {"-STA", c.name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Body(r.output), c.message);
    EXPECT_EQ(ReadWholeFile(dir.File(c.name)), c.bytes);
  }
}

TEST(Program, OnlyLettersTwoToFourOfTheCommandCountAndCaseOfFileNamesIsKept) {
  ScratchDir dir;
  CreateSmallDatabase(dir, "Small.dat");
  // The first character may be anything and letters after the fourth are ignored, so all three
  // spellings select STA.
  for (const char* command : {"-STATUS", "/sta", "xSTAxx"}) {
    const ProgramResult r = RunQnmaint(dir.path(), {command, "Small.dat"});
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_NE(r.output.find("Examining file: Small.dat\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Database ID:    SMALL FILE\n"), std::string::npos) << r.output;
  }
  // The file was created as Small.dat, so this lookup fails only where the file system
  // distinguishes case.
  EXPECT_EQ(RunQnmaint(dir.path(), {"-STA", "small.dat"}).exitCode, 1);
}

TEST(Program, RedirectedStatusHasNoEscapesAndNoPauses) {
  ScratchDir dir;
  std::string desc = "#Fields\n";
  for (int i = 0; i < 25; ++i) desc += "F" + std::to_string(i) + " QNLONG\n";
  WriteWholeFile(dir.File("wide.des"), desc);
  ASSERT_EQ(RunQnmaint(dir.path(), {"-CRE", "wide.dat", "wide.des"}).exitCode, 0);
  // The keys are there in advance so that a pause would be answered instead of ending at the end
  // of input; its prompt would still show in the output and fail the check below.
  const ProgramResult r = RunQnmaint(dir.path(), {"-STA", "wide.dat"}, "xxxxxxxx");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.output.find("Press any key"), std::string::npos);
  // F24 is the last of the 25 fields, so finding it shows that the listing ran to its end.
  EXPECT_NE(r.output.find("   F24 "), std::string::npos);
}

TEST(Program, OverwriteQuestionAnswers) {
  // Of these inputs just y replaces the file; another key counts as no. The key is echoed in upper
  // case, and at end of input nothing is echoed before the two line ends.
  const struct {
    const char* input;
    int exitCode;
    const char* echoed;
    bool replaced;
  } cases[] = {
      {"n", 1, "N", false},
      {"x", 1, "X", false},
      {"", 1, "", false},  // end of input: no key
      {"y", 0, "Y", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    CreateSmallDatabase(dir, "small.dat");
    // The marker text makes a replacement visible: whatever -DES writes differs from "keep me".
    WriteWholeFile(dir.File("small.DES"), "keep me");
    const ProgramResult r = RunQnmaint(dir.path(), {"-DES", "small.dat"}, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.input;
    EXPECT_NE(r.output.find(std::string("small.DES already exists. Overwrite (N/y)? ") + c.echoed +
                            "\n\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(ReadWholeFile(dir.File("small.DES")) != "keep me", c.replaced) << c.input;
  }
}

TEST(Program, OutputThatIsTheDatabaseItselfIsRefused) {
  ScratchDir dir;
  // The extension is chosen so that -CLO without an output name arrives at the database itself:
  // small.CLO with its extension replaced by CLO is small.CLO again.
  CreateSmallDatabase(dir, "small.CLO");
  const std::string before = ReadWholeFile(dir.File("small.CLO"));
  // Three ways to the same file: the default name, another spelling of the path, and the identical
  // name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-CLO", "small.CLO"}, {"-DES", "small.CLO", "./small.CLO"},
        {"-EXP", "small.CLO", "small.CLO"}}) {
    // The typed y would agree to an overwrite, so the refusal has to come before that question;
    // the missing "Overwrite" below confirms the order.
    const ProgramResult r = RunQnmaint(dir.path(), args, "y");
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.output.find("is the database file itself and cannot be the output file."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Overwrite"), std::string::npos);
  }
  EXPECT_EQ(ReadWholeFile(dir.File("small.CLO")), before);
}

TEST(Program, HeaderSetsQuotedTextPlainWordOrTheDefault) {
  ScratchDir dir;
  CreateSmallDatabase(dir, "small.dat");
  // The cases run in turn on one database, each replacing the ID before it. Given texts are stored
  // in upper case and lose their enclosing quotes; without a text the default is set with its case
  // kept.
  const struct {
    std::vector<std::string> args;
    const char* id;
  } cases[] = {
      {{"-HEA", "small.dat", "my new id"}, "MY NEW ID"},
      {{"-HEA", "small.dat", "abc"}, "ABC"},
      {{"-HEA", "small.dat", "\"quoted, with comma\""}, "QUOTED, WITH COMMA"},
      {{"-HEA", "small.dat"}, "Vostrel Development Corp. Quarn ISAM Version 1.00"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunQnmaint(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find(std::string("Changing database ID to: \"") + c.id +
                            "\"\nID change was successful.\n"),
              std::string::npos)
        << r.output;
    // A second run reads the ID back from the file, so the result does not rest on the message of
    // the run that changed it.
    const ProgramResult status = RunQnmaint(dir.path(), {"-STA", "small.dat"});
    EXPECT_NE(status.output.find(std::string("Database ID:    ") + c.id + "\n"), std::string::npos)
        << status.output;
    // Only the 64 bytes of the ID text changed.
    const std::string file = ReadWholeFile(dir.File("small.dat"));
    // The ID occupies 64 bytes from offset 16, filled up with blanks: "ABC" is followed by 61 of
    // them, so remains of the longer "MY NEW ID" would show.
    std::string stored = c.id;
    stored.resize(64, ' ');
    EXPECT_EQ(file.substr(16, 64), stored);
  }
}
