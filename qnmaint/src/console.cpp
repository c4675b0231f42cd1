#include "console.h"

namespace qnm {

void ColumnText::Write(std::string_view text) {
  Emit(text);
  column_ += static_cast<int>(text.size());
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

}  // namespace qnm
