#include "dispatch.h"

#include <algorithm>
#include <array>

#include "commands.h"
#include "file_checks.h"
#include "quarn/quarn.h"
#include "run.h"

namespace qnm {

namespace {

// Which ID text a command's new database is to carry.
enum class NewId { None, OfSource, Saved };

// One file check: the command-line row of the name, the extension of its
// default name (null: no default), and what the check asks.
struct FileCheck {
  size_t row;
  const char* defaultExtension;
  bool isNew;
  bool examine;
  bool onlyWhenGiven;
};

struct Command {
  const char* letters;
  const char* usage;
  std::vector<FileCheck> checks;
  NewId newId;
  void (*run)(MaintRun&);
  // A command that makes many changes runs with durability off: each change
  // is still all or nothing when the utility is stopped, and a power loss
  // in the middle calls for the command again (or a rebuild), not for
  // thousands of syncs.
  bool bulk = false;
};

// Compared in this order; the usage text lists them in this order too.
const std::array<Command, 13>& CommandTable() {
  constexpr FileCheck kExamined{2, nullptr, false, true, false};
  static const std::array<Command, 13> table = {{
      {"AUT", "-AUToInc QuarnFile [FldName [NewAutoValue]]", {kExamined}, NewId::None,
       AutoIncCommand},
      {"CLO", "-CLOne   QuarnFile NewFile [/Page:xxxx]",
       {kExamined, {3, "CLO", true, false, false}}, NewId::OfSource, CloneCommand},
      {"CRE", "-CREate  QuarnFile DescFile",
       {{2, nullptr, true, false, false}, {3, "DES", false, false, false}}, NewId::Saved,
       CreateCommand},
      {"DES", "-DEScrip QuarnFile [DescFile]", {kExamined, {3, "DES", true, false, false}},
       NewId::None, DescribeCommand},
      {"DRO", "-DROp    QuarnFile IndexName", {kExamined}, NewId::None, DropCommand},
      {"EXP", "-EXPort  QuarnFile OutputFile [DescFile]",
       {kExamined, {3, "EXP", true, false, false}, {4, nullptr, false, false, true}},
       NewId::None, ExportCommand},
      {"HEA", "-HEAder  QuarnFile [\"New Database ID String\"]", {kExamined}, NewId::None,
       HeaderCommand},
      {"IMP", "-IMPort  QuarnFile InputFile [DescFile]",
       {kExamined, {3, "IMP", false, false, false}, {4, nullptr, false, false, true}},
       NewId::None, ImportCommand, true},
      {"IND", "-INDex   QuarnFile IndexName [Unique] [FldName [FldName...]]", {kExamined},
       NewId::None, IndexCommand, true},
      {"REB", "-REBuild QuarnFile [OutputFile] [/Page:xxxx]",
       {kExamined, {3, nullptr, true, false, true}}, NewId::OfSource, RebuildCommand, true},
      {"RES", "-RESet   QuarnFile", {kExamined}, NewId::None, ResetCommand, true},
      {"STA", "-STAtus  QuarnFile", {kExamined}, NewId::None, StatusCommand},
      // Opened by the command itself, without the schema read of an examined file.
      {"VER", "-VERify  QuarnFile", {{2, nullptr, false, false, false}}, NewId::None,
       VerifyCommand},
  }};
  return table;
}

void PrintBanner(Console& con) {
  con.Line();
  con.Line(std::string("QNMAINT v") + kVersion);
  con.Line("Database Maintenance Utility for Quarn Plus");
  con.Line("Part of the quarn card file system: quarn, palomet and qnmaint.");
  con.Line("Maintains quarn databases on local disks and shared drives.");
  con.Line();
}

void PrintUsage(Console& con) {
  con.Write("Options: ");
  for (const Command& command : CommandTable()) {
    con.TabTo(5);
    con.Write(command.usage);
  }
  con.TabTo(5);
  con.LineEnd();
}

std::string& FileOfRow(MaintRun& run, size_t row) {
  return row == 2 ? run.databaseFile : row == 3 ? run.secondFile : run.listFile;
}

// Runs a command's file checks in order; false when the run has ended.
bool RunFileChecks(MaintRun& run, const Command& command) {
  for (const FileCheck& check : command.checks) {
    const std::string given = run.FileWord(check.row);
    if (check.onlyWhenGiven && given.empty()) continue;
    std::string& name = FileOfRow(run, check.row);
    name = check.defaultExtension != nullptr
               ? DefaultFileName(run.databaseFile, given, check.defaultExtension)
               : given;
    if (!CheckFile(run, name, check.isNew, check.examine)) return false;
    if (check.row == 2 && command.newId == NewId::OfSource) QnReplaceDatabaseId(run.schema.id);
    if (check.row == 2 && command.newId == NewId::Saved) QnReplaceDatabaseId(run.savedId);
  }
  return true;
}

const Command* FindCommand(const std::string& firstWord) {
  const std::string letters = firstWord.size() > 1 ? firstWord.substr(1, 3) : std::string();
  for (const Command& command : CommandTable())
    if (letters == command.letters) return &command;
  return nullptr;
}

// The word at row names a file: the command of row 1 checks a file there.
bool IsFileRow(size_t row, const std::vector<Token>& before) {
  if (row < 2 || before.empty()) return false;
  const Command* command = FindCommand(Upper(before.front().word));
  if (command == nullptr) return false;
  return std::any_of(command->checks.begin(), command->checks.end(),
                     [row](const FileCheck& check) { return check.row == row; });
}

// The ways a Linux user asks a program for its usage.
bool AsksForHelp(const std::vector<std::string>& args) {
  if (args.size() != 1) return false;
  for (const char* ask : {"--help", "-h", "-H", "-?"})
    if (args.front() == ask) return true;
  return false;
}

}  // namespace

int RunMaintenance(Console& con, const std::vector<std::string>& args) {
  MaintRun run(con);
  PrintBanner(con);
  if (TrimBlanks(JoinArguments(args)).empty() || AsksForHelp(args)) {
    PrintUsage(con);
    return 0;
  }
  run.args = args;
  run.pageOption = TakePageOption(run.args);
  run.tokens = SplitArguments(run.args, IsFileRow);
  if (run.tokens.size() > kMaxCommandWords) {
    con.Line("Too many words on the command line (at most " +
             std::to_string(kMaxCommandWords) + ").");
    return 1;
  }

  const int16_t startup = QnStartupDefault();
  run.savedId = QnGetDatabaseId();
  QnReplaceDatabaseId(" ");  // a blank ID text opens databases of any ID

  const Command* command = FindCommand(run.Word(1));
  if (command == nullptr) {
    con.Line("Invalid switch: " + run.Word(1) + ".");
    con.Line();
    PrintUsage(con);
  } else if (RunFileChecks(run, *command)) {
    QnSetDurability(command->bulk ? 0 : -1);
    command->run(run);
  }
  con.BeginClosing();
  QnCloseAll();
  // The engine's ID text as it was, for a program that runs the utility's
  // logic more than once.
  QnReplaceDatabaseId(run.savedId);
  con.Flush();
  // A run asked to stop ends as an abort, also where no abort check came
  // after the request (a lock wait that it cancelled, or a reader that went
  // away while the last lines were written).
  if (con.StopRequested()) return 2;
  if (run.ExitCode()) return *run.ExitCode();
  return startup != 0 ? 1 : 0;
}

}  // namespace qnm
