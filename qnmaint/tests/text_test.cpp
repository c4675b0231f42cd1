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
  // Columns count from 1. After "ab" the column is 3, so TabTo(5) writes two blanks; "c" and "d"
  // lead to column 7, so TabTo(3) needs a new line and two blanks. The return puts the column back
  // to 1, and "f" makes it 2.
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
  // The first blank gives way to a minus sign, the last one stays. Messages are therefore joined
  // without blanks of their own around the number.
  EXPECT_EQ("Error" + Num(-5) + "occurred.", "Error-5 occurred.");
  EXPECT_EQ("Error" + Num(105) + "occurred.", "Error 105 occurred.");
  EXPECT_EQ(Num(0), " 0 ");
}

// Reading stops at the first character that cannot continue the number, and no number at all gives
// 0. D works as an exponent letter like E, and an exponent without digits is dropped, so "12E" is
// 12. Unlike strtod, hexadecimal and "inf" are not accepted: "0x1F" gives the 0 before the x.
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

// The limits are inclusive and apply after rounding: "32767.6" becomes 32768 and is refused. A
// refusal is nullopt, which differs from the 0 that text without a number gives.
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
  // An argument that already holds quotes gets none around it, even though it has blanks.
  EXPECT_EQ(JoinArguments({"-HEA", "cards.dat", "say \"hi\" now"}),
            "-HEA cards.dat say \"hi\" now");
  EXPECT_EQ(JoinArguments({}), "");
}

// The line is cut from the option to its end, so "extra" goes too, while the blank before the
// option stays. A result of 0 means either no option or one without a usable number; only the
// shortened line tells them apart. /PAGES and paths with slashes do not count as the option, and a
// number too large is held at INT32_MAX.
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

// A colon divides a word from the text behind it, and tabs part words as blanks do. REM in either
// case turns into an apostrophe joined to the next word, so "REM * x" gives "'*" and "x".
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
  // A path may contain a colon, so the token also keeps its undivided text.
  EXPECT_EQ(SplitCommandLine("-DES /tmp/a:b.dat", " ")[1].whole, "/tmp/a:b.dat");
}

TEST(DescFile, ReadDescLineCutsCommentsAndSkipsEmptyLines) {
  // The first three lines hold only a comment or blanks and are skipped within one call. Tabs turn
  // into blanks, letters into capitals, and the last line counts without a line end.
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
    // NextToken takes each word off the front of the line, so the loop works on a copy and ends
    // once only blanks are left.
    std::string line = c.line;
    std::vector<std::string> got;
    while (!TrimBlanks(line).empty()) got.push_back(NextToken(line));
    EXPECT_EQ(got, c.words) << c.line;
  }
}

// A quote closes a value only when a comma or the line end follows. In "he said "hi"","x" the
// quote after hi is followed by another quote and stays in the text; the next one has the comma
// and closes. Quotes inside a value that does not start with one are plain text.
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

TEST(Console, UnprintableBytesAreShownEscapedAndColumnsCountWhatIsShown) {
  const struct {
    // A std::string, because one case holds a NUL byte that would end a C string early.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\there", "tab\\x09here"},
      {"esc\x1b[2J", "esc\\x1B[2J"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7F"},
      {"M\xc3\xbcller \xe2\x82\xac", "M\xc3\xbcller \xe2\x82\xac"},  // UTF-8 text stays
      {"cp437 M\x81ller", "cp437 M\\x81ller"},                        // a lone byte above 127
      {"c1 \xc2\x9b", "c1 \\xC2\\x9B"},                               // a C1 control
      {"cut \xe2\x82", "cut \\xE2\\x82"},                             // a character cut short
      {"long \xc0\xaf", "long \\xC0\\xAF"},                           // an overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
    RecordingConsole con;
    con.Write(c.text);
    EXPECT_EQ(con.output, c.shown);
    EXPECT_EQ(con.Column(), 1 + static_cast<int>(c.shown.size()));
  }
}

TEST(Console, ProgressIsRewrittenOnAConsoleAndWrittenOnceWhenRedirected) {
  for (const bool isConsole : {true, false}) {
    RecordingConsole con;
    con.isConsole = isConsole;
    con.Write("Checking ....");
    ProgressValue progress(con, "Processing:", con.Column());
    for (int64_t n = 1; n <= 3; ++n) progress.Show(n);
    progress.Finish();
    con.LineEnd();
    // A message in the middle ends the open line first.
    con.Write("Copy");
    ProgressValue copy(con, "#", 1);
    copy.Show(1);
    con.EndOpenLine();
    con.Line("Error in 1");
    copy.Show(2);
    copy.Finish();
    con.LineEnd();
    // "Checking ...." fills 13 columns, so the value starts at column 14. On a console each new
    // value returns to the left edge and writes 13 blanks to get there, which wipes the text;
    // redirected output gets only the last value, from Finish.
    const std::string toValue = "\r" + std::string(13, ' ');
    EXPECT_EQ(con.output, isConsole ? "Checking ...." + toValue + "Processing: 1 " + toValue +
                                          "Processing: 2 " + toValue + "Processing: 3 \n"
                                          "Copy\r# 1 \nError in 1\n\r# 2 \n"
                                    : "Checking ....Processing: 3 \n"
                                      "Copy\nError in 1\n# 2 \n")
        << isConsole;
  }
  // A loop without records shows no value.
  RecordingConsole con;
  ProgressValue none(con, "#", 1);
  none.Finish();
  EXPECT_EQ(con.output, "");
}

TEST(CommandLine, FileNamesAreWholeArgumentsAndOtherArgumentsAreSplit) {
  // Rows count words from 1, while the argument numbers in the results count from 0. The row is
  // looked up where an argument starts: "-STA cards.dat" starts at row 1 and is split, which makes
  // "more words" row 3 and keeps it whole.
  const auto fileRows = [](size_t row, const std::vector<Token>&) { return row == 2 || row == 3; };
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> words;  // whole|argument
  } cases[] = {
      {{"-STA", "with blank.dat"}, {"-STA|0", "with blank.dat|1"}},
      {{"-EXP", " lead.dat", "a:b \"c\".exp", "x y"}, {"-EXP|0", " lead.dat|1", "a:b \"c\".exp|2", "x|3", "y|3"}},
      {{"-STA cards.dat", "more words"}, {"-STA|0", "cards.dat|0", "more words|1"}},
      {{"-X", "", "f.dat"}, {"-X|0", "f.dat|2"}},
      {{"-X", "a", "b", "REM", "*"}, {"-X|0", "a|1", "b|2", "'*|4"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const Token& t : SplitArguments(c.args, fileRows))
      got.push_back(t.whole + "|" + std::to_string(t.argument));
    EXPECT_EQ(got, c.words) << c.args[0];
  }
  // The page option ends the arguments, also inside one of them.
  std::vector<std::string> args = {"-CLO", "a b.dat", "new.dat /Page:2048 x", "more"};
  EXPECT_EQ(TakePageOption(args), 2048);
  EXPECT_EQ(args, (std::vector<std::string>{"-CLO", "a b.dat", "new.dat "}));
  std::vector<std::string> none = {"-CLO", "/data/a.dat"};
  EXPECT_EQ(TakePageOption(none), 0);
  EXPECT_EQ(none.size(), 2u);
}
