#include "console.h"

#include "numbers.h"

namespace qnm {

namespace {

// The length of the printable UTF-8 character at the start of text, or 0
// when text does not start with one. C1 controls (U+0080 to U+009F) count
// as not printable: some terminals act on them.
size_t PrintableCharacterLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    size_t length = PrintableCharacterLength(text);
    if (length > 0) {
      shown.append(text.substr(0, length));
    } else {
      const auto b = static_cast<unsigned char>(text[0]);
      shown += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
      length = 1;
    }
    text.remove_prefix(length);
  }
  return shown;
}

void ColumnText::Write(std::string_view text) {
  const std::string bytes = Shown(text);
  Emit(bytes);
  column_ += static_cast<int>(bytes.size());
}

void ColumnText::LineEnd() {
  Emit(LineEndBytes());
  column_ = 1;
}

void ColumnText::Line(std::string_view text) {
  Write(text);
  LineEnd();
}

void ColumnText::TabTo(int column) {
  if (column_ > column) LineEnd();
  if (column_ < column) Write(std::string(static_cast<size_t>(column - column_), ' '));
}

void ColumnText::MoveToColumn(int column) {
  EmitMoveToColumn(column);
  column_ = column;
}

void ColumnText::EmitMoveToColumn(int column) {
  Emit("\r");
  Emit(std::string(static_cast<size_t>(column > 1 ? column - 1 : 0), ' '));
}

void ColumnText::ToLineStart() {
  Emit("\r");
  column_ = 1;
}

void ProgressValue::WriteValue(int64_t value) { con_.Write(label_ + Num(value)); }

void ProgressValue::Show(int64_t value) {
  shown_ = true;
  last_ = value;
  if (!con_.IsConsole()) return;
  con_.MoveToColumn(column_);
  WriteValue(value);
}

void ProgressValue::Finish() {
  if (!shown_ || con_.IsConsole()) return;
  // A message written since the label may have moved the cursor on.
  con_.TabTo(column_);
  WriteValue(last_);
}

}  // namespace qnm
