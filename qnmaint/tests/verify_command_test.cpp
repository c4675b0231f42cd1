// -VERify on the real program: a sound file is sound with exit code 0 and
// keeps every byte; each kind of damage is listed with exit code 1 and the
// rebuild then recovers every card whose slot is intact; the list is cut at
// 100 lines; the lock state is told apart from damage; a change that a
// program left unfinished in the journal is taken back and told; Esc stops
// it; and a file that another program fills meanwhile is never called
// damaged.
#include <gtest/gtest.h>

#include "child_process.h"
#include "dbcheck.h"
#include "dbcheck_damage.h"
#include "dispatch.h"
#include "os/io_faults.h"
#include "program_runner.h"
#include "quarn/quarn.h"
#include "recording_console.h"
#include "scratch.h"

namespace {

const char* const kSoundBody = "Verifying database cards.dat.\ncards.dat is sound.\n";

class VerifyCommand : public ::testing::Test {
 protected:
  ProgramResult Verify(const std::string& input = "") {
    return RunQnmaint(dir.path(), {"-VER", "cards.dat"}, input);
  }

  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  const std::vector<damage::Card> cards = damage::MakeCardFile(path);
};

TEST_F(VerifyCommand, ASoundFileIsSoundAndKeepsEveryByte) {
  const std::string before = ReadWholeFile(path);
  const ProgramResult r = Verify();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output), kSoundBody);
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(VerifyCommand, AFileThatCannotBeOpenedEndsWithExitCode1) {
  WriteWholeFile(dir.File("text.dat"), std::string(1024, 'x'));
  const ProgramResult r = RunQnmaint(dir.path(), {"-VER", "text.dat"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(Body(r.output).find("Open Error:"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Verifying"), std::string::npos);
}

// On a screen the steps show on one line that is blanked again; the lines
// that stay are those of redirected output.
TEST_F(VerifyCommand, ShowsProgressOnAScreenOnly) {
  RecordingConsole con;
  con.isConsole = true;
  ASSERT_EQ(qnm::RunMaintenance(con, {"-VER", path}), 0);
  EXPECT_NE(con.output.find("Checking index NAME ...."), std::string::npos) << con.output;
  EXPECT_NE(con.output.find("Checking index CITY ...."), std::string::npos) << con.output;
  EXPECT_NE(con.output.find("\r" + path + " is sound.\n"), std::string::npos) << con.output;
  EXPECT_EQ(Verify().output.find("Checking"), std::string::npos);
}

TEST_F(VerifyCommand, EscAsksAndYStops) {
  const ProgramResult stopped = Verify("\x1by");
  EXPECT_EQ(stopped.exitCode, 2);
  EXPECT_NE(stopped.output.find("Abort? (y/N) Y\n"), std::string::npos) << stopped.output;
  EXPECT_EQ(stopped.output.find("is sound"), std::string::npos);
  const ProgramResult goesOn = Verify("\x1bn");
  EXPECT_EQ(goesOn.exitCode, 0);
  EXPECT_NE(goesOn.output.find("cards.dat is sound.\n"), std::string::npos) << goesOn.output;
}

// A program that ended without closing left its open count, a record lock
// and an index use behind: told, but not damage.
TEST_F(VerifyCommand, TellsTheLockStateApartFromDamage) {
  ChildProcess crashed([&](ChildProcess&) { return damage::CrashHoldingACard(path); });
  ASSERT_EQ(crashed.Join(), 0);
  const ProgramResult r = Verify();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output),
            "Verifying database cards.dat.\n"
            "Lock state (held by programs that have the file open, or left by programs that ended\n"
            "without closing it; -RESet clears it when no other program uses the file):\n"
            "    Open count 2 (this run included)\n"
            "    Records locked: 1 \n"
            "    Index CITY in use 1 times\n"
            "cards.dat is sound.\n");
}

// A program that ended in the middle of writing its insert out: the open
// of -VERify takes the insert back from the journal before it reads a page.
TEST_F(VerifyCommand, TellsOfAChangeTakenBackFromTheJournal) {
  ChildProcess crashed([&](ChildProcess&) {
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    if (err != 0) return 1;
    std::string card = damage::NewCard(1);
    // The journal, then the header page, then the end: between two pages.
    quarn::detail::SetIoFaultPlan({.crashAtWrite = 3});
    QnInsert(h, card.data(), 0, err);
    return 2;
  });
  ASSERT_EQ(crashed.Join(), quarn::detail::kCrashExitCode);
  const ProgramResult r = Verify();
  EXPECT_EQ(r.exitCode, 0);
  const std::string body = Body(r.output);
  EXPECT_NE(body.find("A change that a program left unfinished was taken back from the journal.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(body.find("cards.dat is sound.\n"), std::string::npos) << r.output;
  EXPECT_EQ(damage::RecordCount(path), damage::kCards);
  EXPECT_EQ(Body(Verify().output).find("taken back"), std::string::npos) << "told once";
}

TEST_F(VerifyCommand, ListsAtMost100Problems) {
  // Every card's bytes changed under its CRC-32 and its keys.
  std::string bytes = ReadWholeFile(path);
  for (size_t at = bytes.find("CARD1"); at != std::string::npos; at = bytes.find("CARD1", at + 1))
    bytes[at] = 'D';
  WriteWholeFile(path, bytes);
  const DbCheckReport check = CheckDatabaseFile(path);
  ASSERT_GT(check.problems.size(), 100u);
  const ProgramResult r = Verify();
  EXPECT_EQ(r.exitCode, 1);
  std::string expected = "Verifying database cards.dat.\n";
  for (size_t i = 0; i < 100; ++i) expected += check.problems[i] + "\n";
  expected += "... and " + std::to_string(check.problems.size() - 100) + " more problems.\n" +
              std::to_string(check.problems.size()) +
              " problems found. Run -REBuild to recover the records.\n";
  EXPECT_EQ(Body(r.output), expected);
}

// Another program inserts cards with portions into a file of several
// megabytes (read in several holds of the header lock) while the file is
// verified again and again.
TEST(VerifyWhileInserting, ReportsNoFalseProblem) {
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  const std::string stop = dir.File("stop");
  damage::MakeCardFile(path, 3 << 20);
  ChildProcess inserter([&](ChildProcess& self) { return damage::InsertCards(path, 400, stop, self); });
  inserter.WaitForChild();
  const int32_t before = damage::RecordCount(path);
  for (int run = 0; run < 6; ++run) {
    const ProgramResult r = RunQnmaint(dir.path(), {"-VER", "cards.dat"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Body(r.output),
              "Verifying database cards.dat.\n"
              "Lock state (held by programs that have the file open, or left by programs that ended\n"
              "without closing it; -RESet clears it when no other program uses the file):\n"
              "    Open count 2 (this run included)\n"
              "cards.dat is sound.\n");
  }
  EXPECT_GT(damage::RecordCount(path), before);  // the other program inserted meanwhile
  WriteWholeFile(stop, "");
  EXPECT_EQ(inserter.Join(), 0);
  EXPECT_DATABASE_SOUND(path);
}

class DamagedFile : public VerifyCommand, public ::testing::WithParamInterface<damage::Case> {};

TEST_P(DamagedFile, IsListedAndTheRebuildRecoversEveryCard) {
  const std::string cut = damage::Damage(path, GetParam());
  const DbCheckReport check = CheckDatabaseFile(path);
  ASSERT_FALSE(check.sound());
  const ProgramResult verified = Verify();
  EXPECT_EQ(verified.exitCode, 1);
  std::string expected = "Verifying database cards.dat.\n" + check.Summary() +
                         std::to_string(check.problems.size()) +
                         (check.problems.size() == 1 ? " problem" : " problems") +
                         " found. Run -REBuild to recover the records.\n";
  EXPECT_EQ(Body(verified.output), expected);

  const ProgramResult rebuilt = RunQnmaint(dir.path(), {"-REB", "cards.dat", "out.dat"});
  EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.output;
  EXPECT_TRUE(damage::ReadCards(dir.File("out.dat")) == damage::Salvageable(cards, cut))
      << rebuilt.output;
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
  const ProgramResult again = RunQnmaint(dir.path(), {"-VER", "out.dat"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.output.find("out.dat is sound.\n"), std::string::npos) << again.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(damage::Cases()),
                         [](const auto& info) { return damage::CaseName(info.param); });

}  // namespace
