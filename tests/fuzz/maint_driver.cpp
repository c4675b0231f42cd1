/*
 * Runs one input through the maintenance utility's text readers and then through one to four of
 * its commands. The input is split into command bytes, four texts and a database. The texts go
 * straight to the parsing functions first, where a reader that stops consuming its text aborts the
 * process; then they are written out as the files the commands take. The commands run in order on
 * the same database path, so each meets what the earlier ones left there. Their exit codes are not
 * judged.
 */
#include "maint_driver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "desc_file.h"
#include "dispatch.h"
#include "field_values.h"
#include "numbers.h"
#include "quarn/quarn.h"
#include "recording_console.h"

namespace fuzz {

namespace {

// The files of a run, in its directory.
struct Files {
  explicit Files(const std::string& dir)
      : database(dir + "/db.dat"),
        description(dir + "/in.des"),
        import(dir + "/in.imp"),
        fieldList(dir + "/fields.des"),
        exported(dir + "/out.exp"),
        described(dir + "/out.des"),
        newDatabase(dir + "/new.dat") {}
  std::string database, description, import, fieldList, exported, described, newDatabase;
};

// In order: the description, the import lines, the field list and the command-line words.
constexpr size_t kTexts = 4;
constexpr size_t kMaxWords = 8;
constexpr size_t kMaxWordLength = 40;

// Aborts instead of returning an error, so that the fuzzer keeps the input and the corpus test
// sees SIGABRT. The message is flushed first, as abort need not write out open streams.
[[noreturn]] void Finding(const std::string& message) {
  std::fprintf(stderr, "fuzz finding: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

struct MaintInput {
  std::vector<uint8_t> commands;
  std::string texts[kTexts];
  // Points into the caller's bytes, unlike the commands and texts, which are copies.
  std::string_view database;
};

MaintInput SplitMaintInput(const uint8_t* data, size_t size) {
  MaintInput input;
  size_t at = 0;
  // The first byte gives 1 to 4 commands: 5 gives 1 + 5 % 4 = 2. An empty input gives none.
  const size_t count = size > 0 ? 1 + data[at++] % 4 : 0;
  while (input.commands.size() < count && at < size) input.commands.push_back(data[at++]);
  for (std::string& text : input.texts) {
    while (at < size && data[at] != 0) text.push_back(static_cast<char>(data[at++]));
    // Steps over the zero byte that ends a text. When the input ends early, the remaining texts
    // and the database are empty.
    if (at < size) ++at;
  }
  input.database = std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
  return input;
}

void WriteFile(const std::string& name, std::string_view bytes) {
  // Truncates, so that a longer file from an earlier input leaves no bytes behind the new ones.
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A reader must take something from its text at each call, or a loop over
// the text would never end.
void ExpectShorter(const std::string& after, size_t before, const char* reader) {
  if (after.size() >= before) Finding(std::string(reader) + " did not consume its text");
}

void ReadNumbers(const std::string& token) {
  // The results are dropped: the calls only have to return for any token.
  qnm::ReadNumber(token);
  qnm::ReadWhole(token, INT32_MIN, INT32_MAX);
  qnm::ReadCurrency(token);
}

// Description lines cut into their words, as the schema reader does.
void ReadDescription(const std::string& text) {
  std::istringstream in(text);
  for (size_t lines = 0;; ++lines) {
    // Each line must use up at least one byte, so more lines than bytes means the reader repeats
    // itself; without this check the loop would not end.
    if (lines > text.size()) Finding("the description reader gave more lines than the text has bytes");
    std::string line = qnm::ReadDescLine(in);
    // An empty line is taken as the end of the text.
    if (line.empty()) return;
    while (!line.empty()) {
      const size_t before = line.size();
      ReadNumbers(qnm::NextToken(line));
      ExpectShorter(line, before, "NextToken");
    }
  }
}

// The one field of each type that import and export convert, at offset 0.
std::vector<QnFieldDef> ValueFields() {
  struct Width {
    int16_t type;
    int32_t length;
  };
  const Width widths[] = {{QnAuto, 4}, {QnInteger, 2}, {QnLong, 4},     {QnSingle, 4},    {QnDouble, 8},
                          {QnMBFs, 4}, {QnMBFd, 8},    {QnCurrency, 8}, {QnStringCS, 12}, {QnString, 12}};
  std::vector<QnFieldDef> fields;
  for (const Width& w : widths)
    if (qnm::ValueTypeSupported(w.type)) fields.push_back({"F", w.type, w.length, 0});
  return fields;
}

// Comma-delimited lines cut into values, each stored into and read back
// from a field of every type.
void ReadImportLines(const std::string& text) {
  // Built once per process, as the list does not depend on the input.
  static const std::vector<QnFieldDef> fields = ValueFields();
  std::istringstream in(text);
  std::string line;
  while (qnm::ReadTextLine(in, line)) {
    while (!line.empty()) {
      const size_t before = line.size();
      const std::string value = qnm::NextCsvValue(line);
      ExpectShorter(line, before, "NextCsvValue");
      for (const QnFieldDef& field : fields) {
        // Exactly as long as the field, so that a write past the field's end also leaves the
        // allocation, where a sanitizer can report it.
        std::vector<uint8_t> record(static_cast<size_t>(field.length), 0);
        qnm::ImportValue(field, value, record.data());
        qnm::ExportValue(field, record.data());
      }
    }
  }
}

// The words of the input for the command line: no file names, no options.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Goes one step past the end, where a pretended blank closes the last word; without it the "cd"
  // of "ab cd" would be lost.
  for (size_t i = 0; i <= text.size() && words.size() < kMaxWords; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(word.substr(0, kMaxWordLength));
      word.clear();
    } else if (c != '/' && static_cast<unsigned char>(c) >= ' ') {
      // Other control bytes and slashes are dropped without ending the word, so "/Page:1" becomes
      // "Page:1". The cast keeps bytes from 0x80 up, which would be negative in a signed char.
      word.push_back(c);
    }
  }
  return words;
}

void ReadCommandLine(const std::string& text) {
  std::string line = text;
  qnm::TakePageOption(line);
  qnm::SplitCommandLine(text, " ");
  qnm::SplitCommandLine(text, " ,:");
  std::vector<std::string> args;
  std::istringstream in(text);
  for (std::string arg; in >> arg;) args.push_back(arg);
  qnm::JoinArguments(args);
}

// The command line of one command; optional adds its last argument.
std::vector<std::string> CommandLine(const Files& f, MaintCommand command, bool optional,
                                     const std::vector<std::string>& words) {
  // A missing word becomes "X", so a command that needs an argument still gets one.
  const auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string("X"); };
  // The first word serves as the page size: "4096" gives /Page:4096, a word that does not start
  // with a number gives /Page:0, and no words give 1024.
  const std::string page = "/Page:" + std::to_string(words.empty() ? 1024 : std::atoi(words[0].c_str()));
  std::vector<std::string> line;
  std::string last;  // the optional argument
  switch (command) {
    case MaintCommand::kCreate: line = {"-CREate", f.database, f.description}; break;
    case MaintCommand::kImport: line = {"-IMPort", f.database, f.import}, last = f.fieldList; break;
    case MaintCommand::kExport: line = {"-EXPort", f.database, f.exported}, last = f.fieldList; break;
    case MaintCommand::kDescribe: line = {"-DEScrip", f.database, f.described}; break;
    case MaintCommand::kStatus: line = {"-STAtus", f.database}; break;
    case MaintCommand::kIndex:
      line = {"-INDex", f.database};
      line.insert(line.end(), words.begin(), words.end());
      break;
    case MaintCommand::kDrop: line = {"-DROp", f.database, word(0)}; break;
    case MaintCommand::kRebuild: line = {"-REBuild", f.database, f.newDatabase}, last = page; break;
    case MaintCommand::kClone: line = {"-CLOne", f.database, f.newDatabase}, last = page; break;
    case MaintCommand::kReset: line = {"-RESet", f.database}; break;
    case MaintCommand::kAutoInc: line = {"-AUToInc", f.database, word(0)}, last = word(1); break;
    case MaintCommand::kVerify: line = {"-VERify", f.database}; break;
    // kCount is listed only to complete the switch; DriveMaintenance takes its choice modulo
    // kCount and so does not produce it.
    case MaintCommand::kHeader:
    case MaintCommand::kCount: line = {"-HEAder", f.database, qnm::JoinArguments(words)}; break;
  }
  // Commands that set no last argument ignore the option bit.
  if (optional && !last.empty()) line.push_back(last);
  return line;
}

void RunCommand(const Files& f, MaintCommand command, bool optional, const std::vector<std::string>& words) {
  // Files a command makes are removed first: the command would otherwise
  // ask before it replaced them, and no key comes.
  for (const std::string* made : {&f.exported, &f.described, &f.newDatabase}) std::remove(made->c_str());
  // Here the database is itself the file to be made, so the one from the input or an earlier
  // command goes too.
  if (command == MaintCommand::kCreate) std::remove(f.database.c_str());
  RecordingConsole console;
  const std::vector<std::string> line = CommandLine(f, command, optional, words);
  const int exitCode = qnm::RunMaintenance(console, line);
  // Replaying an input with QUARN_FUZZ_VERBOSE set shows what each command said.
  if (std::getenv("QUARN_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "qnmaint %s (exit %d)\n%s\n", qnm::JoinArguments(line).c_str(), exitCode,
                 console.output.c_str());
}

}  // namespace

std::string JoinMaintInput(const std::string& commands, const std::string& description,
                           const std::string& importText, const std::string& fieldList,
                           const std::string& words, const std::string& database) {
  // The inverse of SplitMaintInput for one to four commands: two are stored as 1 and read as 1 + 1
  // % 4 = 2. The texts must hold no zero byte, which would end them early and shift the parts that
  // follow.
  std::string input(1, static_cast<char>(commands.empty() ? 0 : commands.size() - 1));
  input += commands;
  for (const std::string* text : {&description, &importText, &fieldList, &words}) {
    input += *text;
    input.push_back('\0');
  }
  return input + database;
}

void DriveMaintenance(const std::string& dir, const uint8_t* data, size_t size) {
  const Files f(dir);
  const MaintInput input = SplitMaintInput(data, size);
  ReadDescription(input.texts[0]);
  ReadImportLines(input.texts[1]);
  ReadDescription(input.texts[2]);
  ReadCommandLine(input.texts[3]);
  WriteFile(f.description, input.texts[0]);
  WriteFile(f.import, input.texts[1]);
  WriteFile(f.fieldList, input.texts[2]);
  // The directory may be used for many inputs, so an empty database removes the old file, and the
  // commands then meet a missing one.
  if (input.database.empty())
    std::remove(f.database.c_str());
  else
    WriteFile(f.database, input.database);
  const std::vector<std::string> words = Words(input.texts[3]);
  for (const uint8_t choice : input.commands) {
    // The option bit is masked off before the modulo, so it does not affect which command is
    // chosen, and any byte names one.
    const auto command =
        static_cast<MaintCommand>((choice & ~kWithOption) % static_cast<uint8_t>(MaintCommand::kCount));
    RunCommand(f, command, (choice & kWithOption) != 0, words);
  }
}

}  // namespace fuzz
