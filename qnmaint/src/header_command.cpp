// -HEAder: replaces the database ID text in the examined file.
#include <vector>

#include "commands.h"
#include "desc_file.h"
#include "engine_access.h"
#include "numbers.h"
#include "quarn/quarn.h"

namespace qnm {

namespace {

constexpr size_t kIdLength = kHeaderIdLength;

// The new ID text, from the arguments after the database file: a
// double-quoted text, or the plain words (the shell has removed the quotes
// of a single word), or else the engine's default ID text. A double quote
// in the file name does not count.
std::string NewIdText(const MaintRun& run) {
  const auto first = static_cast<std::ptrdiff_t>(run.tokens[1].argument + 1);
  const std::vector<std::string> after(run.args.begin() + first, run.args.end());
  const std::string rest = Upper(JoinArguments(after));
  if (const size_t quote = rest.find('"'); quote != std::string::npos) {
    std::string quoted = rest.substr(quote);
    return NextCsvValue(quoted);
  }
  std::string words;
  for (size_t row = 3; row <= run.tokens.size(); ++row)
    words += (words.empty() ? "" : " ") + Upper(run.tokens[row - 1].whole);
  return words.empty() ? run.savedId : words;
}

}  // namespace

void HeaderCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string id = NewIdText(run).substr(0, kIdLength);
  con.Line("Changing database ID to: \"" + id + "\"");
  std::string stored = id;
  stored.resize(kIdLength, ' ');
  // Straight into the header page's ID field; the other header bytes stay.
  const int16_t file = QnGetFileHandle(run.db);
  int16_t rc = QnFileSeek(file, kHeaderIdOffset);
  if (rc == 0) {
    int32_t count = static_cast<int32_t>(kIdLength);
    rc = QnFileWrite(file, stored.data(), count);
  }
  if (rc != 0)
    con.Line("Error" + Num(rc) + "occurred. ID change NOT successful.");
  else
    con.Line("ID change was successful.");
}

}  // namespace qnm
