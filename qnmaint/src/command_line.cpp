#include "command_line.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "numbers.h"

namespace qnm {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string JoinArguments(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    const bool quote = arg.find(' ') != std::string::npos && arg.find('"') == std::string::npos;
    line += quote ? '"' + arg + '"' : arg;
  }
  return line;
}

namespace {

bool IsPageOptionWord(std::string_view word) {
  if (word.empty() || word[0] != '/') return false;
  return Upper(word.substr(1, word.find(':') - 1)) == "PAGE";
}

}  // namespace

namespace {

// Where the page option starts in line: the first blank-separated word that
// is one; npos when there is none.
size_t FindPageOption(std::string_view line) {
  size_t start = 0;
  while (start < line.size()) {
    if (line[start] == ' ' || line[start] == '\t') {
      ++start;
      continue;
    }
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    if (IsPageOptionWord(line.substr(start, end - start))) return start;
    start = end;
  }
  return std::string_view::npos;
}

// The number after the option word's ":", rounded and limited to 32 bits.
int32_t PageOptionValue(std::string_view word) {
  const size_t colon = word.find(':');
  if (colon == std::string_view::npos) return 0;
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  const std::string_view number = word.substr(colon + 1);
  if (const auto whole = ReadWhole(number, kLow, kHigh)) return static_cast<int32_t>(*whole);
  return ReadNumber(number) < 0 ? kLow : kHigh;
}

// Cuts line before its page option; the option's value, or nothing when
// the line has none.
std::optional<int32_t> CutPageOption(std::string& line) {
  const size_t start = FindPageOption(line);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = line.find_first_of(" \t", start);
  const int32_t value = PageOptionValue(std::string_view(line).substr(start, end - start));
  line.resize(start);
  return value;
}

// Stores a word; "*" after REM becomes "'*" in REM's place.
void AppendWord(std::vector<Token>& tokens, Token token) {
  if (token.word == "*" && !tokens.empty() && Upper(tokens.back().word) == "REM") {
    token.word = token.whole = "'*";
    tokens.pop_back();
  }
  tokens.push_back(std::move(token));
}

Token TokenOf(std::string whole) {
  Token token;
  token.whole = whole;
  if (const size_t colon = whole.find(':'); colon != std::string::npos) {
    token.afterColon = whole.substr(colon + 1);
    whole.resize(colon);
  }
  token.word = std::move(whole);
  return token;
}

}  // namespace

int32_t TakePageOption(std::string& line) { return CutPageOption(line).value_or(0); }

int32_t TakePageOption(std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (const std::optional<int32_t> value = CutPageOption(args[i])) {
      args.resize(i + 1);
      return *value;
    }
  }
  return 0;
}

std::vector<Token> SplitCommandLine(std::string_view text, std::string_view separators) {
  const std::string_view seps = separators.empty() ? std::string_view(" /") : separators;
  std::string copy;
  for (char c : TrimBlanks(text)) {
    if (c == '\t') c = ' ';
    if (c == ' ' && !copy.empty() && copy.back() == ' ') continue;
    copy += c;
  }
  copy = TrimBlanks(copy);  // a tab at either end became a blank

  std::vector<Token> tokens;
  while (!copy.empty()) {
    // The word ends before the first separator after its first character;
    // a separator in last place stays part of the word.
    size_t cut = copy.find_first_of(seps, 1);
    if (cut == std::string::npos || cut + 1 == copy.size()) cut = copy.size();
    AppendWord(tokens, TokenOf(TrimBlanks(copy.substr(0, cut))));
    copy = TrimBlanks(std::string_view(copy).substr(cut));
  }
  return tokens;
}

std::vector<Token> SplitArguments(const std::vector<std::string>& args, const FileRowTest& fileRow) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].empty()) continue;
    if (fileRow(tokens.size() + 1, tokens)) {
      Token token = TokenOf(args[i]);
      token.argument = i;
      tokens.push_back(std::move(token));
      continue;
    }
    for (Token& token : SplitCommandLine(args[i], " ")) {
      token.argument = i;
      AppendWord(tokens, std::move(token));
    }
  }
  return tokens;
}

}  // namespace qnm
