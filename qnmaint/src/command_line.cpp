#include "command_line.h"

#include <algorithm>
#include <limits>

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

int32_t TakePageOption(std::string& line) {
  size_t start = 0;
  while (start < line.size()) {
    if (line[start] == ' ' || line[start] == '\t') {
      ++start;
      continue;
    }
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    const std::string_view word(line.data() + start, end - start);
    if (IsPageOptionWord(word)) {
      const size_t colon = word.find(':');
      int32_t pageSize = 0;
      if (colon != std::string_view::npos) {
        constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
        constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
        const double value = ReadNumber(word.substr(colon + 1));
        const auto whole = ReadWhole(word.substr(colon + 1), kLow, kHigh);
        pageSize = whole ? static_cast<int32_t>(*whole) : (value < 0 ? kLow : kHigh);
      }
      line.resize(start);
      return pageSize;
    }
    start = end;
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
    std::string word = TrimBlanks(copy.substr(0, cut));
    Token token;
    token.whole = word;
    if (const size_t colon = word.find(':'); colon != std::string::npos) {
      token.afterColon = word.substr(colon + 1);
      word.resize(colon);
    }
    token.word = word;
    if (token.word == "*" && !tokens.empty() && Upper(tokens.back().word) == "REM") {
      token.word = token.whole = "'*";
      tokens.pop_back();
    }
    tokens.push_back(token);
    copy = TrimBlanks(std::string_view(copy).substr(cut));
  }
  return tokens;
}

}  // namespace qnm
