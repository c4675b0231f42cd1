#include "console.h"

namespace qnm {

void Console::Write(std::string_view text) {
  Emit(text);
  column_ += static_cast<int>(text.size());
}

void Console::LineEnd() {
  Emit("\n");
  column_ = 1;
}

void Console::Line(std::string_view text) {
  Write(text);
  LineEnd();
}

void Console::TabTo(int column) {
  if (column_ > column) LineEnd();
  if (column_ < column) Write(std::string(static_cast<size_t>(column - column_), ' '));
}

void Console::ToLineStart() {
  Emit("\r");
  column_ = 1;
}

}  // namespace qnm
