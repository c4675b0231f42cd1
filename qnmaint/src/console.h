// The utility's console: plain text with a tracked cursor column, two text
// colours, key reads with and without waiting, and the date and time.
//
// The command logic talks only to this interface. The terminal console
// (terminal_console.h) is the real one; tests use a recording console that
// keeps the output as text and answers keys from a prepared list.
#pragma once

#include <string>
#include <string_view>

namespace qnm {

inline constexpr int kColourNormal = 7;
inline constexpr int kColourBright = 15;
inline constexpr int kNoKey = -1;
inline constexpr int kEscKey = 27;
// ReadKey answers this once the user interrupted the program (Ctrl-C).
inline constexpr int kInterruptKey = -2;

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

// Text written line by line with a known cursor column: the console, and
// the text files the utility writes.
class ColumnText {
 public:
  virtual ~ColumnText() = default;

  // Text without line ends; the column moves by one per byte.
  void Write(std::string_view text);
  // Ends the current line; the next output starts at column 1.
  void LineEnd();
  // Ends the current line unless the cursor is at its start already.
  void EndOpenLine() {
    if (column_ > 1) LineEnd();
  }
  // Write(text) and LineEnd().
  void Line(std::string_view text = {});
  // Columns count from 1. Left of column: blanks up to it. At the column:
  // nothing. Past it: the output continues at that column of the next line.
  void TabTo(int column);
  // Moves back to column 1 of the current line (the next output overwrites it).
  void ToLineStart();
  // Moves to a column of the current line, left or right, for output that
  // overwrites what stood there.
  void MoveToColumn(int column);
  int Column() const { return column_; }

 protected:
  // Sends bytes to the device.
  virtual void Emit(std::string_view bytes) = 0;
  // Sends the move to column of the current line; a device that cannot
  // move its cursor goes back to the line start and writes blanks.
  virtual void EmitMoveToColumn(int column);
  virtual std::string_view LineEndBytes() const { return "\n"; }

 private:
  int column_ = 1;
};

class Console : public ColumnText {
 public:
  virtual void SetColour(int colour) = 0;
  // The next key, or kNoKey when none is waiting (wait false) or when there
  // is no more input at all.
  virtual int ReadKey(bool wait) = 0;
  // True when the output is a screen a user reads (pauses make sense).
  virtual bool IsConsole() const = 0;
  virtual DateTime Now() const = 0;
};

}  // namespace qnm
