// The note editor: rows, line breaks kept as CR LF, the length limit and
// cursor moves.
#include <gtest/gtest.h>

#include "multiline_editor.h"

namespace pal {
namespace {

std::string Type(MultiLineEditor& e, const std::string& keys) {
  // '|' stands for Enter, '<' for Backspace.
  for (char k : keys) {
    if (k == '|') e.NewLine();
    else if (k == '<') e.Backspace();
    else e.Insert(k);
  }
  return e.Text();
}

TEST(MultiLineEditorTest, EnterStoresCrLfAndBackspaceRemovesTheWholeBreak) {
  MultiLineEditor e(10, 512);
  EXPECT_EQ(Type(e, "ab|cd"), "ab\r\ncd");
  EXPECT_EQ(Type(e, "<<<"), "ab");
  e.SetText("x\r\ny");
  e.Right();
  EXPECT_EQ(e.Cursor(), 1u);
  e.Right();
  EXPECT_EQ(e.Cursor(), 3u) << "never between CR and LF";
  e.Left();
  EXPECT_EQ(e.Cursor(), 1u);
  e.Delete();
  EXPECT_EQ(e.Text(), "xy");
}

TEST(MultiLineEditorTest, LongLinesContinueOnTheNextRow) {
  MultiLineEditor e(4, 0);
  e.SetText("abcdefghij\r\n\r\nxyzw");
  std::vector<std::pair<size_t, size_t>> rows;
  for (const auto& r : e.Rows()) rows.emplace_back(r.start, r.length);
  EXPECT_EQ(rows, (std::vector<std::pair<size_t, size_t>>{
                      {0, 4}, {4, 4}, {8, 2}, {12, 0}, {14, 4}, {18, 0}}));
}

TEST(MultiLineEditorTest, TheTextNeverGrowsBeyondItsLimit) {
  MultiLineEditor e(43, 5);
  EXPECT_EQ(Type(e, "abcd|"), "abcd");  // a break needs two bytes
  EXPECT_TRUE(e.Insert('e'));
  EXPECT_FALSE(e.Insert('f'));
  EXPECT_EQ(e.Text(), "abcde");
}

TEST(MultiLineEditorTest, UpAndDownKeepTheColumnWherePossible) {
  MultiLineEditor e(5, 0);
  e.SetText("abcdefg\r\nhi");
  e.Right();
  e.Right();
  e.Right();  // row 0, column 3
  e.Down();
  EXPECT_EQ(e.CursorRow(), 1);
  EXPECT_EQ(e.CursorColumn(), 2);  // "fg" has two characters
  e.Down();
  EXPECT_EQ(e.CursorRow(), 2);
  EXPECT_EQ(e.Cursor(), 11u);  // end of "hi"
  e.Up();
  e.Up();
  e.End();
  EXPECT_EQ(e.CursorRow(), 1) << "the end of a full row is the start of the next";
  e.Home();
  EXPECT_EQ(e.Cursor(), 5u);
  e.Down();
  e.Down();
  EXPECT_EQ(e.CursorRow(), 2) << "stays on the last row";
}

}  // namespace
}  // namespace pal
