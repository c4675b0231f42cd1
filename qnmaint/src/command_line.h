// Taking the utility's command line apart.
//
// The shell has already split the line into arguments and removed the
// double quotes the user typed. TakePageOption removes the /Page:xxxx
// option; SplitArguments makes the words: a file name is the whole of its
// argument, blanks and all, and every other argument is cut into words as
// the line would be (SplitCommandLine). Words keep the case typed here: the
// caller upper-cases every word except the file names (file names are
// case-sensitive on Linux).
#pragma once

#include <cstdint>
#include <functional>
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
  size_t argument = 0;     // the program argument it came from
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
// The same over the program's arguments: the argument that holds the
// option is cut before it and the arguments after it are dropped.
int32_t TakePageOption(std::vector<std::string>& args);

// Tells whether the word that would stand at row (from 1), after the
// words before it, is a file name.
using FileRowTest = std::function<bool(size_t row, const std::vector<Token>& before)>;

// The words of the arguments. An argument that fileRow takes for a file
// name is one word as it stands; any other is split with SplitCommandLine
// (blank separators). Empty arguments give no word.
std::vector<Token> SplitArguments(const std::vector<std::string>& args, const FileRowTest& fileRow);

// Splits text into words at the separators (blank when empty); tabs count
// as blanks and runs of blanks as one. A word "*" after a word REM becomes
// "'*" in its place.
std::vector<Token> SplitCommandLine(std::string_view text, std::string_view separators);

// Letters a to z turned into A to Z; nothing else changes.
std::string Upper(std::string_view text);

// Text with leading and trailing blanks removed.
std::string TrimBlanks(std::string_view text);

}  // namespace qnm
