// Taking the utility's command line apart.
//
// The shell has already split the line into arguments and removed the
// double quotes the user typed; JoinArguments rebuilds one line from them,
// TakePageOption removes the /Page:xxxx option and SplitCommandLine cuts the
// rest into words. Words keep the case typed here: the caller upper-cases
// every word except the file names (file names are case-sensitive on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qnm {

// The most words a command line may have.
inline constexpr size_t kMaxCommandWords = 20;

struct Token {
  std::string word;        // the word, cut before its first ":"
  std::string afterColon;  // what followed the first ":", else empty
  std::string whole;       // the word as it stood, colon part included
};

// The arguments joined by single blanks; an argument that holds a blank but
// no double quote goes back into double quotes, as the user typed it.
std::string JoinArguments(const std::vector<std::string>& args);

// Finds the page-size option: the first blank-separated word that starts
// with "/" and whose text before ":" is PAGE in any case. The line is cut
// before that word (so the option and all after it are dropped) and the
// number after its ":" is returned, rounded and limited to 32 bits; 0 when
// there is no option or no number.
int32_t TakePageOption(std::string& line);

// Splits text into words at the separators (blank when empty); tabs count
// as blanks and runs of blanks as one. A word "*" after a word REM becomes
// "'*" in its place.
std::vector<Token> SplitCommandLine(std::string_view text, std::string_view separators);

// Letters a to z turned into A to Z; nothing else changes.
std::string Upper(std::string_view text);

// Text with leading and trailing blanks removed.
std::string TrimBlanks(std::string_view text);

}  // namespace qnm
