// -CREate: a new database from a description file.
//
// The file is read in full before anything is done, into a plan: the
// messages and actions in the order the file asks for them, ending early at
// the first line that stops the run. A file that breaks one of the size
// limits is refused as a whole, so nothing is created from it; any other
// plan is carried out step by step, with the messages in file order.
//
// Whenever the database the file describes is not made in full (nothing
// created, an index or a counter that failed, a line that stopped the
// command) the run ends with exit code 1.
#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>

#include "commands.h"
#include "engine_access.h"
#include "desc_file.h"
#include "numbers.h"
#include "quarn/quarn.h"

namespace qnm {

namespace {

// A file that would pass one of these three counts sets limitError and is refused as a whole. Each
// count is still accepted when reached exactly: 300 field lines pass, the 301st does not.
constexpr size_t kMaxFieldLines = 300;
constexpr size_t kMaxAutoFields = 100;
constexpr size_t kMaxIndexFields = 19;
// Longer ID text is cut to this length without a message, whereas a string field length outside 1
// to kMaxTextLength stops the plan.
constexpr size_t kMaxIdLength = 64;
constexpr int64_t kMaxTextLength = 32767;

struct TypeKeyword {
  const char* keyword;
  int16_t code;
};

// TypeOfKeyword compares the whole word exactly, so QNSTRING and QNSTRINGCS cannot be taken for
// each other, whatever their order here.
constexpr TypeKeyword kTypeKeywords[] = {
    {"QNVARIABLE", QnVariable}, {"QNAUTO", QnAuto},     {"QNINTEGER", QnInteger},
    {"QNLONG", QnLong},         {"QNSINGLE", QnSingle}, {"QNDOUBLE", QnDouble},
    {"QNMBFS", QnMBFs},         {"QNMBFD", QnMBFd},     {"QNCURRENCY", QnCurrency},
    {"QNSTRING", QnString},     {"QNSTRINGCS", QnStringCS},
};

std::optional<int16_t> TypeOfKeyword(const std::string& word) {
  for (const TypeKeyword& t : kTypeKeywords)
    if (word == t.keyword) return t.code;
  return std::nullopt;
}

struct AutoStart {
  std::string name;
  int32_t start = 0;
};

// The planner keeps one of these as its settings and copies it when the field section starts;
// fields and autoStarts are filled only in that copy.
struct DatabaseRequest {
  int32_t pageSize = 0;
  int32_t preAllocation = 0;
  int16_t maxKeys = 0;
  std::vector<QnFieldDef> fields;
  std::vector<AutoStart> autoStarts;  // QNAUTO fields with a start value
};

struct IndexRequest {
  std::string name;
  bool unique = false;
  std::vector<std::string> fieldNames;
};

// One entry of the plan. The kind decides which of the other members mean anything; the rest keep
// their defaults.
struct Step {
  enum Kind { kSay, kSetId, kCreate, kBeginIndexes, kIndex, kStop };
  explicit Step(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}

  Kind kind;
  std::string text;  // kSay: the line; kSetId: the ID text; kStop: the message
  int exitCode = 0;  // kStop
  DatabaseRequest database;
  IndexRequest index;
};

class Planner {
 public:
  // Only a reference to the stream is kept, so the stream must outlive the planner.
  Planner(std::istream& in, std::string fileName) : in_(in), fileName_(std::move(fileName)) {}

  // Reads the whole file. Afterwards steps() is the plan, and limitError()
  // tells when the file breaks a size limit.
  void ReadAll();
  const std::vector<Step>& steps() const { return steps_; }
  const std::optional<std::string>& limitError() const { return limitError_; }

 private:
  bool Stopped() const { return stopped_; }
  void Say(std::string text) { steps_.emplace_back(Step::kSay, std::move(text)); }
  // The steps planned before the stop stay in the plan and are still carried out. A bad value on a
  // line after a valid #PAGESIZE therefore shows the page size message first, then this one.
  void Stop(std::string message, int exitCode) {
    Step step(Step::kStop, std::move(message));
    step.exitCode = exitCode;
    steps_.push_back(step);
    stopped_ = true;
  }
  // Unlike Stop, this adds no step: the message is kept aside so that CreateCommand can drop the
  // entire plan, including a create step that is already in it.
  void Limit(std::string message) {
    limitError_ = std::move(message);
    stopped_ = true;
  }
  // A number word of a keyword or field line, range-checked.
  std::optional<int64_t> Number(const std::string& word, int64_t low, int64_t high,
                                const std::string& what);
  void ValueKeyword(const std::string& keyword, std::string& line);
  // Reads the field lines; returns the line that ended them.
  std::string FieldSection();
  void FieldLine(std::string line, DatabaseRequest& request);
  void IndexSection();

  std::istream& in_;
  std::string fileName_;
  std::vector<Step> steps_;
  std::optional<std::string> limitError_;
  bool stopped_ = false;
  bool creates_ = false;  // a field section with a valid field line was read
  DatabaseRequest settings_;
};

std::optional<int64_t> Planner::Number(const std::string& word, int64_t low, int64_t high,
                                       const std::string& what) {
  // On a bad value the stop is already planned when this returns nothing, so callers just return
  // without a message of their own.
  const std::optional<int64_t> value = ReadWhole(word, low, high);
  if (!value)
    Stop("Value '" + word + "' for " + what + " is out of range (" + std::to_string(low) +
             " to " + std::to_string(high) + ").",
         1);
  return value;
}

// Takes the value word off line and leaves the rest for ReadAll to scan on. The settings reach the
// database only through the copy FieldSection makes, so they count only when they stand before
// #FIELDS.
void Planner::ValueKeyword(const std::string& keyword, std::string& line) {
  constexpr int64_t kLong = std::numeric_limits<int32_t>::max();
  const std::string word = NextToken(line);
  if (keyword == "#MAXKEYS") {
    const auto value = Number(word, std::numeric_limits<int16_t>::min(),
                              std::numeric_limits<int16_t>::max(), keyword);
    if (!value) return;
    settings_.maxKeys = static_cast<int16_t>(*value);
    Say("MaxKeys set to" + Num(*value));
    return;
  }
  // -kLong - 1 is -2147483648, the lowest 32-bit value, so the cast to int32_t below cannot lose
  // anything.
  const auto value = Number(word, -kLong - 1, kLong, keyword);
  if (!value) return;
  if (keyword == "#PAGESIZE") {
    settings_.pageSize = static_cast<int32_t>(*value);
    Say("PageSize set to" + Num(*value));
  } else {
    settings_.preAllocation = static_cast<int32_t>(*value);
    Say("PreAllocation set to" + Num(*value));
  }
}

// Scans word by word, not line by line: each branch takes what it needs and the rest of the line
// is scanned again, so one line may hold several keywords. Words that are no keyword are passed
// over. An empty string from ReadDescLine ends the scan.
void Planner::ReadAll() {
  std::string line = ReadDescLine(in_);
  while (!line.empty() && !Stopped()) {
    const std::string word = NextToken(line);
    if (word == "#DATABASEID") {
      line = TrimBlanks(line).substr(0, kMaxIdLength);
      Say("Database ID set to \"" + line + "\"");
      steps_.emplace_back(Step::kSetId, line);
      // The scan goes on over the ID text itself.
    } else if (word == "#PAGESIZE" || word == "#MAXKEYS" || word == "#PREALLOCATION") {
      ValueKeyword(word, line);
    } else if (word == "#FIELDS") {
      line = FieldSection();
      // The line returned has not been handled yet: "#INDEX" must go through the loop once more,
      // and an empty one must end it. Going on to the read below would replace an empty line with
      // a new one.
      continue;
    } else if (word == "#INDEX") {
      IndexSection();
      // The index section has used up the input. Leaving here also skips the check for a field
      // section below; when no database was made, BeginIndexes reports that instead.
      return;
    }
    if (TrimBlanks(line).empty()) line = ReadDescLine(in_);
  }
  if (!Stopped() && !creates_)
    Stop("No valid field definition found in " + fileName_ + ". Nothing was created.", 1);
}

// Plans at most one create step, after the last field line, so a stop or limit inside the section
// means no database is created. Only an empty line or one that is exactly "#INDEX" ends the
// section. Any other keyword is read as a field line: "#PAGESIZE 4096" here gives a field name and
// an invalid type, which stops the plan.
std::string Planner::FieldSection() {
  Say("Reading field definitions...");
  DatabaseRequest request = settings_;
  std::string line;
  while (!Stopped()) {
    line = ReadDescLine(in_);
    if (line.empty() || line == "#INDEX") break;
    FieldLine(line, request);
  }
  if (!Stopped() && !request.fields.empty()) {
    creates_ = true;
    Step step(Step::kCreate);
    step.database = request;
    steps_.push_back(step);
  }
  return Stopped() ? std::string() : line;
}

void Planner::FieldLine(std::string line, DatabaseRequest& request) {
  const std::string name = NextToken(line);
  const std::string typeWord = NextToken(line);
  const std::string third = NextToken(line);
  // An incomplete line is reported and left out, and the section goes on; an unknown type further
  // down stops the plan.
  if (name.empty() || typeWord.empty()) {
    Say("Invalid field definition:");
    Say("   Name: " + name);
    Say("   Type: " + typeWord);
    return;
  }
  const std::optional<int16_t> type = TypeOfKeyword(typeWord);
  if (!type) return Stop("Field type '" + typeWord + "' is invalid.", 1);
  if (request.fields.size() == kMaxFieldLines)
    return Limit("Too many fields: a description file holds at most " +
                 std::to_string(kMaxFieldLines) + " field lines. Nothing was created.");
  if (name.size() > kStoredNameLength)
    return Stop("Field name '" + name + "' is longer than " +
                    std::to_string(kStoredNameLength) + " characters.",
                1);
  // Stays 0 for every type but the two string types, which must give a length as their third word.
  int32_t length = 0;
  if (*type == QnString || *type == QnStringCS) {
    if (third.empty()) return Stop("No length specified for field '" + name + "'.", 1);
    const std::optional<int64_t> given = ReadWhole(third, 1, kMaxTextLength);
    if (!given) return Stop("Invalid length specified for field '" + name + "'.", 1);
    length = static_cast<int32_t>(*given);
  }
  if (*type == QnAuto) {
    // A QNAUTO field without a third word is recorded too, with start 0, so this count covers all
    // QNAUTO fields. Builder::Create passes over the zeros.
    if (request.autoStarts.size() == kMaxAutoFields)
      return Limit("Too many QNAUTO fields: a description file holds at most " +
                   std::to_string(kMaxAutoFields) + " of them. Nothing was created.");
    // The counter is stored as start - 1, so the lowest 32-bit value cannot start.
    const auto start = third.empty()
                           ? std::optional<int64_t>(0)
                           : Number(third, std::numeric_limits<int32_t>::min() + int64_t{1},
                                    std::numeric_limits<int32_t>::max(),
                                    "the start of field '" + name + "'");
    if (!start) return;
    request.autoStarts.push_back({name, static_cast<int32_t>(*start)});
  }
  request.fields.push_back({PadName(name), *type, length, 0});
}

// Each line is an index name followed by field names, with UNIQUE allowed among them. A name alone
// indexes the field of that name: "CITY" gives an index on CITY, "CITY UNIQUE" a unique one, and
// "BYCITY UNIQUE CITY" a unique index BYCITY on CITY.
void Planner::IndexSection() {
  // Planned before any index line is read, so the check for an existing database runs even when
  // the section is empty.
  steps_.emplace_back(Step::kBeginIndexes);
  for (std::string line = ReadDescLine(in_); !line.empty() && !Stopped();
       line = ReadDescLine(in_)) {
    IndexRequest index;
    index.name = NextToken(line);
    bool nameUsedAsField = false;
    if (TrimBlanks(line).empty()) {
      index.fieldNames.push_back(index.name);
      nameUsedAsField = true;
    }
    while (!TrimBlanks(line).empty()) {
      const std::string word = NextToken(line);
      if (word != "UNIQUE") {
        index.fieldNames.push_back(word);
        continue;
      }
      index.unique = true;
      if (TrimBlanks(line).empty() && !nameUsedAsField) {
        index.fieldNames.push_back(index.name);
        nameUsedAsField = true;
      }
    }
    if (index.fieldNames.size() > kMaxIndexFields)
      return Limit("Too many field names for index '" + index.name + "': an index line names at most " +
                   std::to_string(kMaxIndexFields) + " fields. Nothing was created.");
    Step step(Step::kIndex);
    step.index = index;
    steps_.push_back(step);
  }
}

// Carries out the plan; returns when the command or the run ends.
class Builder {
 public:
  explicit Builder(MaintRun& run) : run_(run), con_(run.con) {}
  // Carries out the plan; the run ends with exit code 1 unless the
  // database was made in full.
  void Carry(const std::vector<Step>& steps);

 private:
  void CarrySteps(const std::vector<Step>& steps);

  bool Create(DatabaseRequest request);
  bool BeginIndexes();
  bool CreateIndex(const IndexRequest& index);

  MaintRun& run_;
  Console& con_;
  // Filled from NameKey once the database exists; CreateIndex looks up its names in the same form,
  // since the planned names were padded by PadName.
  std::vector<std::string> fieldNames_;
  // A failed counter does not end the steps: the other counters and the indexes are still made,
  // and Carry sets the exit code afterwards.
  bool everyCounter_ = true;
};

void Builder::Carry(const std::vector<Step>& steps) {
  CarrySteps(steps);
  if (!everyCounter_) run_.End(1);
}

void Builder::CarrySteps(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kSay:
        con_.Line(step.text);
        break;
      case Step::kSetId:
        // The planner handles #DATABASEID only ahead of the field section, so this step comes
        // before the create step.
        QnReplaceDatabaseId(step.text);
        break;
      case Step::kCreate:
        if (!Create(step.database)) return run_.End(1);
        break;
      case Step::kBeginIndexes:
        // BeginIndexes has already ended the run with code 1 when it returns false.
        if (!BeginIndexes()) return;
        break;
      case Step::kIndex:
        if (!CreateIndex(step.index)) return run_.End(1);
        break;
      case Step::kStop:
        con_.Line(step.text);
        run_.End(step.exitCode);
        return;
    }
  }
}

bool Builder::Create(DatabaseRequest request) {
  const std::string& file = run_.databaseFile;
  con_.Write("Creating Quarn database '" + file + "'...");
  int16_t err = 0;
  QnCreate(file, request.pageSize, request.preAllocation, request.fields, request.maxKeys,
           run_.db, err);
  if (err != 0) {
    con_.LineEnd();
    con_.Line("Error" + Num(err) + "occurred while creating the database " + file);
    return false;
  }
  con_.Line("Ok!");
  for (const QnFieldDef& field : request.fields) fieldNames_.push_back(NameKey(field.name));
  bool announced = false;
  for (const AutoStart& field : request.autoStarts) {
    // Zero means no start was asked for, so the counter stays as QnCreate left it.
    if (field.start == 0) continue;
    if (!announced) con_.Line("Setting AutoIncrement field values...");
    announced = true;
    // QnSetAutoValue is given no database handle, so the database has to be selected first. If
    // that fails, the set is skipped and the select error is the one shown.
    int16_t rc = QnSelectDatabase(run_.db, "", -1, -1);
    con_.TabTo(5);
    con_.Write(field.name + " =" + Num(field.start) + " ");
    if (rc == 0) rc = QnSetAutoValue(field.name, CounterBefore(field.start));
    con_.Line(rc != 0 ? "Error" + Num(rc) + "!" : "Ok!");
    if (rc != 0) everyCounter_ = false;
  }
  return true;
}

bool Builder::BeginIndexes() {
  // The handle is still 0 when the plan held no create step; a failed creation ends the steps
  // before this point.
  if (run_.db == 0) {
    con_.Line("#Fields and a successful database creation must preceed #Index.");
    run_.End(1);
    return false;
  }
  con_.Line("Reading index definitions...");
  return true;
}

// All field names are checked before the engine is called, so an unknown name creates nothing of
// this index. Indexes made by earlier steps remain.
bool Builder::CreateIndex(const IndexRequest& index) {
  for (const std::string& name : index.fieldNames) {
    if (std::find(fieldNames_.begin(), fieldNames_.end(), NameKey(name)) == fieldNames_.end()) {
      con_.Line("Invalid field name '" + name + "'.");
      return false;
    }
  }
  con_.Write("Creating index '" + index.name + "'...");
  int16_t err = 0;
  QnCreateIndex(run_.db, index.name, index.unique ? -1 : 0, index.fieldNames, err);
  if (err != 0) {
    con_.LineEnd();
    con_.Line("Error" + Num(err) + "creating index " + index.name);
    return false;
  }
  con_.Line("Ok!");
  return true;
}

}  // namespace

void CreateCommand(MaintRun& run) {
  Console& con = run.con;
  con.Line("Reading description file '" + run.secondFile + "'.");
  // Binary mode hands ReadDescLine the bytes as they are stored, with no line end translation on
  // any platform.
  std::ifstream in(run.secondFile, std::ios::binary);
  if (!in) {
    con.Line("Cannot open file: " + run.secondFile);
    return run.End(1);
  }
  Planner planner(in, run.secondFile);
  planner.ReadAll();
  // Must come before the Builder: steps planned ahead of the limit would otherwise be carried out.
  // Not even their messages are shown.
  if (planner.limitError()) {
    con.Line(*planner.limitError());
    run.End(1);
    return;
  }
  Builder(run).Carry(planner.steps());
}

}  // namespace qnm
