/*
 * Cuts text into lines, words and comma-delimited values for the code that reads description
 * files, field lists and import data. ReadDescLine takes raw lines from ReadTextLine and passes
 * them through DescLineText until one has text left. NextToken and NextCsvValue eat their argument
 * from the front, so repeated calls on the same string walk along it.
 */
#include "desc_file.h"

#include "command_line.h"

namespace qnm {

bool ReadTextLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string DescLineText(std::string line) {
  if (const size_t comment = line.find('\''); comment != std::string::npos) line.resize(comment);
  for (char& c : line)
    if (c == '\t') c = ' ';
  return Upper(TrimBlanks(line));
}

std::string ReadDescLine(std::istream& in) {
  std::string line;
  while (ReadTextLine(in, line)) {
    line = DescLineText(std::move(line));
    if (!line.empty()) return line;
  }
  return {};
}

std::string NextToken(std::string& line) {
  line = TrimBlanks(line);
  const size_t cut = line.find_first_of(" :,");
  if (cut == std::string::npos) {
    std::string word = line;
    line.clear();
    return word;
  }
  std::string word = line.substr(0, cut);
  // Just one separator goes with the word: "NAME ,AGE" yields NAME, then an empty word for the
  // comma, then AGE.
  line.erase(0, cut + 1);
  return word;
}

std::string NextCsvValue(std::string& line) {
  line = TrimBlanks(line);
  std::string value;
  if (line.empty()) return value;
  if (line[0] == '"') {
    const size_t pair = line.find("\",", 1);
    if (pair != std::string::npos) {
      value = line.substr(1, pair - 1);
      line.erase(0, pair + 2);
    } else {
      value = line.size() > 1 ? line.substr(1, line.size() - 2) : std::string();
      line.clear();
    }
  } else {
    const size_t comma = line.find(',');
    value = line.substr(0, comma);
    line = comma == std::string::npos ? std::string() : line.substr(comma + 1);
  }
  return TrimBlanks(value);
}

std::string FieldNameAt(const Schema& schema, int32_t offset, int32_t length) {
  int64_t running = 0;
  for (const QnFieldDef& field : schema.fields) {
    const std::string name = NameKey(field.name);
    if (name.empty()) break;
    // Both numbers must match: with field lengths 4, 20 and 2, offset 24 and length 2 find the
    // third field, while offset 0 and length 24 find none.
    if (running == offset && field.length == length) return name;
    running += field.length;
  }
  return {};
}

}  // namespace qnm
