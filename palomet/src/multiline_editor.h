// The editing behind the several-line text box (the card's note): the text
// is bytes with CR LF between lines, as stored; lines longer than the box
// continue on the next row. This part knows nothing of the screen.
#pragma once

#include <string>
#include <vector>

namespace pal {

class MultiLineEditor {
 public:
  // width: characters a row shows; maxLength: most bytes (0 no limit).
  MultiLineEditor(int width, int maxLength);

  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);  // the cursor goes to the start

  // Editing at the cursor; false when nothing changed (the text is full,
  // or the cursor is at that end).
  bool Insert(char c);
  bool NewLine();  // CR LF
  bool Backspace();
  bool Delete();
  void Left();
  void Right();
  void Up();
  void Down();
  void Home();  // start of the row
  void End();   // end of the row

  struct Row {
    size_t start;   // byte offset in the text
    size_t length;  // bytes shown (no line break)
  };
  // The rows the text fills: each line cut into rows of the width; a line
  // that fills its last row exactly continues on an empty row.
  std::vector<Row> Rows() const;
  size_t Cursor() const { return cursor_; }
  int CursorRow() const;
  int CursorColumn() const;

 private:
  size_t BreakLength(size_t at) const;  // 2 for CR LF, 1 for a lone LF, else 0
  bool Fits(size_t extra) const;
  void MoveToRow(int row, int column);

  int width_;
  int maxLength_;
  std::string text_;
  size_t cursor_ = 0;
};

}  // namespace pal
