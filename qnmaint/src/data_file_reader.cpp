#include "data_file_reader.h"

#include <optional>

#include "desc_file.h"

namespace qnm {

namespace {

// Where a value stands in a record's text, read as NextCsvValue reads it.
struct ValueSpan {
  size_t column = 0;
  size_t start = 0;  // the value's first byte (after an opening double quote)
  size_t end = 0;    // one past its last byte
  bool open = false;  // a double-quoted last value that its text does not close
};

std::vector<ValueSpan> ValueSpans(const std::string& text) {
  std::vector<ValueSpan> spans;
  size_t at = 0;
  for (size_t column = 0;; ++column) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return spans;
    if (text[at] != '"') {
      const size_t comma = text.find(',', at);
      spans.push_back({column, at, comma == std::string::npos ? text.size() : comma, false});
      if (comma == std::string::npos) return spans;
      at = comma + 1;
      continue;
    }
    const size_t pair = text.find("\",", at + 1);
    if (pair != std::string::npos) {
      spans.push_back({column, at + 1, pair, false});
      at = pair + 2;
      continue;
    }
    // The last value: it runs to a closing double quote in last place. A
    // lone double quote is an empty value, not an open one.
    const size_t last = text.find_last_not_of(' ');
    const bool open = last != at && text[last] != '"';
    spans.push_back({column, at + 1, open ? last + 1 : last, open});
    return spans;
  }
}

const ValueSpan* SpanAt(const std::vector<ValueSpan>& spans, size_t column) {
  for (const ValueSpan& span : spans)
    if (span.column == column) return &span;
  return nullptr;
}

}  // namespace

bool DataFileReader::ReadLine(Line& line) {
  if (!again_.empty()) {
    line = std::move(again_.front());
    again_.pop_front();
    return true;
  }
  if (!std::getline(in_, line.text)) return false;
  line.crlf = !line.text.empty() && line.text.back() == '\r';
  if (line.crlf) line.text.pop_back();
  line.number = ++lineNumber_;
  return true;
}

void DataFileReader::SkipFieldNames() {
  for (Line line; ReadLine(line);)
    if (!DescLineText(line.text).empty()) return;
}

bool DataFileReader::Next(DataRecord& record) {
  Line first;
  if (!ReadLine(first)) return false;
  record = DataRecord{};
  record.text = first.text;
  record.firstLine = record.lastLine = first.number;
  std::vector<Line> joined;
  bool crlf = first.crlf;
  std::optional<size_t> runningColumn;  // the value that the last joined line continued
  for (;;) {
    const std::vector<ValueSpan> spans = ValueSpans(record.text);
    if (runningColumn) {
      const ValueSpan* value = SpanAt(spans, *runningColumn);
      if (value != nullptr && value->end - value->start > static_cast<size_t>(Limit(*runningColumn))) {
        record.unclosed = DataRecord::Unclosed::kTooLong;
        record.unclosedColumn = *runningColumn;
        break;
      }
    }
    if (spans.empty() || !spans.back().open || Limit(spans.back().column) == 0) return true;
    Line next;
    if (!ReadLine(next)) {
      if (joined.empty()) return true;  // a one-line record that ends the file
      record.unclosed = DataRecord::Unclosed::kNeverClosed;
      record.unclosedColumn = spans.back().column;
      break;
    }
    runningColumn = spans.back().column;
    record.text += (crlf ? "\r\n" : "\n") + next.text;
    record.lastLine = next.number;
    crlf = next.crlf;
    joined.push_back(std::move(next));
  }
  // The value was not meant to run on: the record is its first line, and
  // the joined lines are read again.
  record.text = first.text;
  record.lastLine = record.firstLine;
  again_.insert(again_.begin(), std::make_move_iterator(joined.begin()),
                std::make_move_iterator(joined.end()));
  return true;
}

int64_t CountDataRecords(std::istream& in, const std::vector<int32_t>& columnLimits,
                         bool skipFieldNames) {
  DataFileReader reader(in, columnLimits);
  if (skipFieldNames) reader.SkipFieldNames();
  int64_t records = 0;
  for (DataRecord record; reader.Next(record);) ++records;
  return records;
}

}  // namespace qnm
