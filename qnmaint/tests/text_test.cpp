// The text routines every command relies on: the console's columns, the
// number format and number reading, the command line and the readers of
// description and comma-delimited files.
#include <gtest/gtest.h>

#include <sstream>

#include "command_line.h"
#include "desc_file.h"
#include "numbers.h"
#include "recording_console.h"

using namespace qnm;

TEST(Console, TabToPadsStaysOrBreaksTheLine) {
  RecordingConsole con;
  con.Write("ab");
  con.TabTo(5);     // left of the column: blanks up to it
  con.Write("c");
  con.TabTo(6);     // at the column: nothing
  con.Write("d");
  con.TabTo(3);     // past it: next line, same column
  con.Write("e");
  con.ToLineStart();
  con.Write("f");
  EXPECT_EQ(con.output, "ab  cd\n  e\rf");
  EXPECT_EQ(con.Column(), 2);
}

TEST(Numbers, MessageFormatHasBlanksAroundTheDigits) {
  EXPECT_EQ("Error" + Num(-5) + "occurred.", "Error-5 occurred.");
  EXPECT_EQ("Error" + Num(105) + "occurred.", "Error 105 occurred.");
  EXPECT_EQ(Num(0), " 0 ");
}

TEST(Numbers, ReadNumberTakesTheNumberAtTheStart) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12abc", 12},   {"abc", 0},     {"  -3.5", -3.5}, {"+7", 7},   {"1E3", 1000},
      {"1d2", 100},    {"12E", 12},    {"12e+", 12},     {".5", 0.5}, {".", 0},
      {"-", 0},        {"", 0},        {"2.5e-1x", 0.25}, {"0x1F", 0}, {"inf", 0},
      {"1 2", 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value) << c.text;
}

TEST(Numbers, ReadWholeRoundsTiesToEvenAndRefusesWhatDoesNotFit) {
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {
      {"2.5", 2},           {"3.5", 4},          {"-2.5", -2},        {"1024.4", 1024},
      {"32767", 32767},     {"32767.6", std::nullopt}, {"-32768", -32768},
      {"-32769", std::nullopt}, {"1e400", std::nullopt}, {"x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadWhole(c.text, -32768, 32767), c.value) << c.text;
}

TEST(CommandLine, JoinArgumentsQuotesArgumentsWithBlanks) {
  EXPECT_EQ(JoinArguments({"-HEA", "cards.dat", "my new id"}), "-HEA cards.dat \"my new id\"");
  EXPECT_EQ(JoinArguments({"-HEA", "cards.dat", "say \"hi\" now"}),
            "-HEA cards.dat say \"hi\" now");
  EXPECT_EQ(JoinArguments({}), "");
}

TEST(CommandLine, PageOptionIsCutFromTheLine) {
  const struct {
    const char* line;
    const char* rest;
    int32_t pageSize;
  } cases[] = {
      {"-CLO a.dat new /Page:2048 extra", "-CLO a.dat new ", 2048},
      {"-CLO a.dat new /page:1024.5", "-CLO a.dat new ", 1024},
      {"-CLO a.dat new /PAGE", "-CLO a.dat new ", 0},
      {"-CLO /data/a.dat ../b.dat", "-CLO /data/a.dat ../b.dat", 0},
      {"-CLO a.dat /PAGES:12 /Page:x", "-CLO a.dat /PAGES:12 ", 0},
      {"/Page:512", "", 512},
      {"-CLO a b /Page:99999999999", "-CLO a b ", INT32_MAX},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(TakePageOption(line), c.pageSize) << c.line;
    EXPECT_EQ(line, c.rest) << c.line;
  }
}

TEST(CommandLine, SplitMakesWordsAndColonTexts) {
  const struct {
    const char* text;
    const char* separators;
    std::vector<std::string> words;      // word|afterColon
  } cases[] = {
      {"  -STA   cards.dat\t x ", " ", {"-STA|", "cards.dat|", "x|"}},
      {"-X a:b c:", " ", {"-X|", "a|b", "c|"}},
      {"REM * x", " ", {"'*|", "x|"}},
      {"rem *", " ", {"'*|"}},
      {"-CLO /data/a.dat", " ", {"-CLO|", "/data/a.dat|"}},
      {"-STA a/b", "", {"-STA|", "a|", "/b|"}},
      {"ab/", "", {"ab/|"}},
      {"", " ", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const Token& t : SplitCommandLine(c.text, c.separators))
      got.push_back(t.word + "|" + t.afterColon);
    EXPECT_EQ(got, c.words) << c.text;
  }
  EXPECT_EQ(SplitCommandLine("-DES /tmp/a:b.dat", " ")[1].whole, "/tmp/a:b.dat");
}

TEST(DescFile, ReadDescLineCutsCommentsAndSkipsEmptyLines) {
  std::istringstream in("' a comment\r\n\r\n  \t\n\tname qnString\t30 ' the name\r\nlast");
  EXPECT_EQ(ReadDescLine(in), "NAME QNSTRING 30");
  EXPECT_EQ(ReadDescLine(in), "LAST");
  EXPECT_EQ(ReadDescLine(in), "");
}

TEST(DescFile, NextTokenSplitsAtBlankColonAndComma) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"A, B", {"A", "B"}},
      {"A,,B", {"A", "", "B"}},
      {"  #PAGESIZE 1024 #MAXKEYS:8 ", {"#PAGESIZE", "1024", "#MAXKEYS", "8"}},
      {"12:30", {"12", "30"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    std::vector<std::string> got;
    while (!TrimBlanks(line).empty()) got.push_back(NextToken(line));
    EXPECT_EQ(got, c.words) << c.line;
  }
}

TEST(DescFile, NextCsvValueFollowsTheQuoteCommaRule) {
  const struct {
    const char* line;
    std::vector<std::string> values;
  } cases[] = {
      {"\"a\",\"b\"", {"a", "b"}},
      {"\"Smith, John\", 12 ,x", {"Smith, John", "12", "x"}},
      {"\"he said \"hi\"\",\"x\"", {"he said \"hi\"", "x"}},
      {"\"no end", {"no en"}},
      {"\"", {""}},
      {"a \"b\" c,'d'", {"a \"b\" c", "'d'"}},
      {"\"  padded  \",", {"padded"}},
      {",,z", {"", "", "z"}},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    std::vector<std::string> got;
    while (!TrimBlanks(line).empty()) got.push_back(NextCsvValue(line));
    EXPECT_EQ(got, c.values) << c.line;
  }
  std::string empty;
  EXPECT_EQ(NextCsvValue(empty), "");
}

TEST(DescFile, FieldNameAtFindsWholeFieldsUpToTheFirstUnnamedOne) {
  Schema schema;
  schema.fields = {{PadName("first"), QnString, 10, 0},
                   {PadName("second"), QnLong, 4, 10},
                   {PadName(""), QnLong, 4, 14},
                   {PadName("hidden"), QnLong, 4, 18}};
  EXPECT_EQ(FieldNameAt(schema, 0, 10), "FIRST");
  EXPECT_EQ(FieldNameAt(schema, 10, 4), "SECOND");
  EXPECT_EQ(FieldNameAt(schema, 10, 2), "");   // part of a field
  EXPECT_EQ(FieldNameAt(schema, 18, 4), "");   // behind the unnamed field
}
