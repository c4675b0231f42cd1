// Ending a run from outside, on the real program: an output pipe whose
// reader has gone, SIGTERM, SIGHUP and Ctrl-C end the run as Esc and Y do.
// The program is never killed; its databases are closed (the open count
// goes back), its text files are closed, and it ends with exit code 2.
#include <gtest/gtest.h>

#include <csignal>

#include "child_process.h"
#include "dbcheck.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "program_runner.h"
#include "quarn/maintenance.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace bytes = quarn::detail::bytes;
namespace layout = quarn::detail::layout;

namespace {

// t.dat with three cards, and an import file of two more.
void MakeDatabase(const ScratchDir& dir) {
  CreateFromDescription(dir.path(), "t.dat", "t.des", "#FIELDS\nNAME QNSTRING 10\nID QNAUTO\n#INDEX\nNAME\n");
  WriteWholeFile(dir.File("t.IMP"), "NAME\r\nACME\r\nAPEX\r\nZED\r\n");
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "t.dat"}).exitCode, 0);
  WriteWholeFile(dir.File("more.imp"), "NAME\r\nBETA\r\nGAMMA\r\n");
}

// The lock state that a program leaves in the file: open count and busy flag.
void ExpectClosedAndSound(const std::string& file) {
  const std::string bytes = ReadWholeFile(file);
  ASSERT_GE(bytes.size(), 512u);
  const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(bytes::GetWord(header, layout::hdr::kOpenCount), 0) << file;
  EXPECT_EQ(bytes::GetWord(header, layout::hdr::kBusyFlag), 0) << file;
  EXPECT_DATABASE_SOUND(file);
}

int32_t RecordCount(const std::string& file) {
  std::vector<int32_t> h(25);
  std::vector<std::string> texts(2);
  QnReplaceDatabaseId(" ");
  EXPECT_EQ(QnGetHeader(file, h, texts), 0);
  QnCloseAll();
  return h[23];
}

}  // namespace

TEST(Stop, OutputThatNobodyReadsEndsEveryCommandAsAnAbort) {
  const std::vector<std::vector<std::string>> commands = {
      {"-STA", "t.dat"},           {"-EXP", "t.dat", "out.exp"}, {"-IMP", "t.dat", "more.imp"},
      {"-REB", "t.dat", "out.dat"}, {"-DES", "t.dat", "out.des"}, {"-AUT", "t.dat"},
  };
  for (const std::vector<std::string>& args : commands) {
    ScratchDir dir;
    MakeDatabase(dir);
    ProgramOptions unread;
    unread.outputUnread = true;
    const ProgramResult r = RunQnmaint(dir.path(), args, unread);
    EXPECT_EQ(r.signal, 0) << args[0];
    EXPECT_EQ(r.exitCode, 2) << args[0];
    ExpectClosedAndSound(dir.File("t.dat"));
    if (args[0] == "-REB") ExpectClosedAndSound(dir.File("out.dat"));
    // The export stops at its first record; what it wrote is in the file.
    if (args[0] == "-EXP") {
      EXPECT_EQ(ReadWholeFile(dir.File("out.exp")), "NAME,ID\r\n");
    }
    if (args[0] == "-IMP") {
      EXPECT_EQ(RecordCount(dir.File("t.dat")), 3);
    }
  }
}

TEST(Stop, SignalOrAGoneReaderAtTheOverwriteQuestionEndsTheRun) {
  const struct {
    const char* what;
    int signal;  // 0: the reader of the output goes away
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"reader gone", 0}};
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeDatabase(dir);
    WriteWholeFile(dir.File("t.EXP"), "keep me");
    RunningProgram program(dir.path(), {"-EXP", "t.dat"});
    ASSERT_TRUE(program.WaitForOutput("t.EXP already exists. Overwrite (N/y)? ")) << program.output();
    if (c.signal != 0)
      program.Signal(c.signal);
    else
      program.CloseOutput();
    const ProgramResult r = program.Finish();
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.output;
    EXPECT_EQ(ReadWholeFile(dir.File("t.EXP")), "keep me") << c.what;
    ExpectClosedAndSound(dir.File("t.dat"));
  }
}

TEST(Stop, SignalOrAGoneReaderEndsALockWaitAndTheDatabaseIsStillClosed) {
  const struct {
    const char* what;
    int signal;  // 0: the reader of the output goes away
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"reader gone", 0}};
  for (const auto& c : cases) {
    ScratchDir dir;
    MakeDatabase(dir);
    const std::string file = dir.File("t.dat");
    WriteWholeFile(dir.File("t.EXP"), "old");
    // Another program that will hold the header lock, which reading waits
    // for. It starts first, so that it holds no end of the program's pipes.
    ChildProcess holder([file](ChildProcess& self) {
      int16_t handle = 0, err = 0;
      QnReplaceDatabaseId(" ");
      QnOpen(file, handle, err);
      if (err != 0 || QnSelectDatabase(handle, "", false, false) != 0) return 1;
      self.WaitForParent();
      {
        const QnHeaderHold hold;
        if (hold.rc() != 0) return 1;
        self.SignalParent();
        self.WaitForParent();
      }
      QnCloseAll();
      return 0;
    });
    // The question holds the program after it has opened the database.
    RunningProgram program(dir.path(), {"-EXP", "t.dat"});
    const bool asked = program.WaitForOutput("Overwrite (N/y)? ");
    EXPECT_TRUE(asked) << program.output();
    holder.SignalChild();
    holder.WaitForChild();
    program.Type("y");
    const bool exporting = program.WaitForOutput("Exporting 3 records to t.EXP.\n");
    EXPECT_TRUE(exporting) << program.output();
    if (exporting && c.signal != 0) program.Signal(c.signal);
    if (exporting && c.signal == 0) program.CloseOutput();
    // The close at the end of the run waits for the lock: let it go.
    holder.SignalChild();
    const ProgramResult r = program.Finish();
    EXPECT_EQ(holder.Join(), 0);
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.output;
    // The wait was cancelled, or (when the lock was let go first) the next
    // abort check ended the run after one record.
    const std::string exported = ReadWholeFile(dir.File("t.EXP"));
    EXPECT_TRUE(exported == "NAME,ID\r\n" || exported == "NAME,ID\r\n\"ACME\",\"1\"\r\n")
        << c.what << ": " << exported;
    ExpectClosedAndSound(file);
  }
}
