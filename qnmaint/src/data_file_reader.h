// Reading the records of a comma-delimited data file for -IMPort.
//
// A record is one line, except that a text value may hold line ends: a
// card's note keeps its lines, and the export writes them as they are. So
// while the last value of a record opens a double quote that its line does
// not close, the record goes on in the next line, and the line end between
// them stays part of the value. One stray double quote must not swallow the
// records after it, so a value may run on only as far as the field it goes
// into can hold it: a value that grows longer than its field, or that the
// file never closes, was not meant to run on. The record is then its first
// line alone, and the lines that were joined are read again as records of
// their own.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <vector>

namespace qnm {

struct DataRecord {
  enum class Unclosed {
    kNone,      // every joined value closed within its field
    kTooLong,   // the value at unclosedColumn grew longer than its field
    kNeverClosed,  // the file ended inside the value at unclosedColumn
  };

  std::string text;        // the record's lines, joined by their line ends
  int64_t firstLine = 0;   // line numbers in the file, from 1
  int64_t lastLine = 0;
  Unclosed unclosed = Unclosed::kNone;
  size_t unclosedColumn = 0;  // from 0, in the order of the field list
};

class DataFileReader {
 public:
  // columnLimits: per column of the field list, the most bytes a value may
  // hold when it runs over several lines; 0 for a column whose values never
  // run on (numbers, skipped columns), as for every column past the list.
  DataFileReader(std::istream& in, std::vector<int32_t> columnLimits)
      : in_(in), limits_(std::move(columnLimits)) {}

  // Passes the field-name line: the first line that is not empty once its
  // comment is cut and its blanks are trimmed.
  void SkipFieldNames();
  // The next record; false at the end of the file.
  bool Next(DataRecord& record);

 private:
  struct Line {
    std::string text;  // without its line end
    bool crlf = false;
    int64_t number = 0;
  };

  bool ReadLine(Line& line);
  int32_t Limit(size_t column) const { return column < limits_.size() ? limits_[column] : 0; }

  std::istream& in_;
  std::vector<int32_t> limits_;
  std::deque<Line> again_;  // lines to be read again, in file order
  int64_t lineNumber_ = 0;
};

// The records of a data file as the import will read them.
int64_t CountDataRecords(std::istream& in, const std::vector<int32_t>& columnLimits,
                         bool skipFieldNames);

}  // namespace qnm
