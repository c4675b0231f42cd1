// The utility's console: plain text with a tracked cursor column, two text
// colours, key reads with and without waiting, and the date and time.
//
// The command logic talks only to this interface. The terminal console
// (terminal_console.h) is the real one; tests use a recording console that
// keeps the output as text and answers keys from a prepared list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// Text as the console shows it: every byte that is not printable (control
// bytes, DEL, and bytes above 127 that are not part of a printable UTF-8
// character) becomes \xNN with two upper-case hex digits, so that input
// quoted in a message cannot move the cursor, change colours or garble the
// screen.
std::string Printable(std::string_view text);

// Text written line by line with a known cursor column: the console, and
// the text files the utility writes.
class ColumnText {
 public:
  virtual ~ColumnText() = default;

  // Text without line ends, as Shown() makes it; the column moves by one
  // per byte written.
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
  // The bytes that Write sends for text: the text itself, unless the
  // device shows text to a user.
  virtual std::string Shown(std::string_view text) const { return std::string(text); }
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
  // is no more input at all; kInterruptKey once a stop was requested.
  virtual int ReadKey(bool wait) = 0;
  // True when the output is a screen a user reads: pauses and progress
  // values rewritten in place make sense only there.
  virtual bool IsConsole() const = 0;
  virtual DateTime Now() const = 0;
  // True once the run was asked to stop from outside: Ctrl-C, a signal to
  // end (SIGTERM, SIGHUP), or an output whose reader has gone.
  virtual bool StopRequested() const = 0;
  // Sends what is buffered to the device.
  virtual void Flush() {}
  // The run is closing its databases: from here on only a stop request
  // that comes later cancels a lock wait, because a close must get its
  // lock to put the open count back.
  virtual void BeginClosing() {}

 protected:
  std::string Shown(std::string_view text) const override { return Printable(text); }
};

// A value that a record loop updates once per record, written after its
// label at a fixed column ("Processing #" n). On a console the value is
// rewritten in place at every update. On a redirected output nothing is
// written until Finish, which writes the last value once, so that a log
// holds no carriage returns and no text is overwritten.
class ProgressValue {
 public:
  ProgressValue(Console& con, std::string label, int column)
      : con_(con), label_(std::move(label)), column_(column) {}
  void Show(int64_t value);
  // Writes the last value on a redirected output (nothing when no value
  // was shown); the line stays open.
  void Finish();

 private:
  void WriteValue(int64_t value);

  Console& con_;
  std::string label_;
  int column_;
  bool shown_ = false;
  int64_t last_ = 0;
};

}  // namespace qnm
