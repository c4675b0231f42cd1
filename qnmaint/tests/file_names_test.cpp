// File names as the shell hands them over: each file name is one argument,
// blanks, double quotes and shell characters included, for the database,
// description, data, list and output files of every command. The real
// program, and the structural checker after each database it writes.
#include <gtest/gtest.h>

#include "dbcheck.h"
#include "program_runner.h"
#include "scratch.h"

namespace {

void ExpectRun(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& shows) {
  const ProgramResult r = RunQnmaint(dir.path(), args);
  EXPECT_EQ(r.exitCode, 0) << args[0] << "\n" << r.output;
  EXPECT_NE(r.output.find(shows), std::string::npos) << args[0] << "\n" << r.output;
}

}  // namespace

TEST(FileNames, BlanksQuotesAndShellCharactersInEveryFileOfEveryCommand) {
  for (const std::string stem : {"with blank", "double \"quote\"", "shell $HOME;&|*?'(1)"}) {
    ScratchDir dir;
    const std::string db = stem + ".dat";
    WriteWholeFile(dir.File(stem + " desc.des"), "#FIELDS\nNAME QNSTRING 10\nID QNAUTO\n#INDEX\nNAME\n");
    WriteWholeFile(dir.File(stem + " list.lst"), "NAME\r\n");
    WriteWholeFile(dir.File(stem + " in.imp"), "\"ACME\"\r\n\"APEX\"\r\n");
    ExpectRun(dir, {"-CRE", db, stem + " desc.des"}, "Creating Quarn database '" + db + "'...Ok!");
    ExpectRun(dir, {"-IMP", db, stem + " in.imp", stem + " list.lst"}, "Finished!");
    ExpectRun(dir, {"-STA", db}, "Examining file: " + db + "\n");
    ExpectRun(dir, {"-EXP", db, stem + " out.exp", stem + " list.lst"}, "Export complete!");
    EXPECT_EQ(ReadWholeFile(dir.File(stem + " out.exp")), "\"ACME\"\r\n\"APEX\"\r\n");
    // The default name replaces the extension of the whole name.
    ExpectRun(dir, {"-DES", db}, "Generating description file '" + stem + ".DES'.");
    ExpectRun(dir, {"-CLO", db, stem + " clone.dat"}, "File successfully created.");
    ExpectRun(dir, {"-REB", db, stem + " copy.dat"}, "Successfully copied 2 records.");
    // A double quote in the file name is not the start of the ID text.
    ExpectRun(dir, {"-HEA", db, "my id"}, "Changing database ID to: \"MY ID\"");
    for (const char* written : {".dat", " clone.dat", " copy.dat"})
      EXPECT_DATABASE_SOUND(dir.File(stem + written));
  }
}

TEST(FileNames, WordsThatAreNoFileNamesAreSplitAsTheLineWouldBe) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "a b.dat", "a b.des", "#FIELDS\nNAME QNSTRING 10\nCITY QNSTRING 9\n");
  // One argument with the index name and its fields, as a script may pass it.
  ExpectRun(dir, {"-IND", "a b.dat", "BYCITY CITY NAME"}, "Creating index 'BYCITY'. Please wait ...Ok!");
  ExpectRun(dir, {"-STA", "a b.dat"}, "   BYCITY                1     QnString         No     Asnd     10        9\n"
                                     "                         2     QnString         No     Asnd      0       10\n");
  EXPECT_DATABASE_SOUND(dir.File("a b.dat"));
  // A whole command line in one argument still names its file by words.
  const ProgramResult oneArgument = RunQnmaint(dir.path(), {"-STA a"});
  EXPECT_EQ(oneArgument.exitCode, 1);
  EXPECT_EQ(Body(oneArgument.output), "Cannot find file: a\n");
}

TEST(FileNames, UnprintableBytesOfANameAreShownEscaped) {
  ScratchDir dir;
  const ProgramResult r = RunQnmaint(dir.path(), {"-STA", "new\nline\x1b[2J.dat"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Body(r.output), "Cannot find file: new\\x0Aline\\x1B[2J.dat\n");
}
