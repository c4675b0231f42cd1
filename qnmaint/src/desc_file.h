// Reading the utility's text files: description files, field-name lists and
// comma-delimited data. Lines may end with CR LF or LF.
#pragma once

#include <istream>
#include <string>

#include "schema.h"

namespace qnm {

// The next line of the file without its line end; false at the end.
bool ReadTextLine(std::istream& in, std::string& line);

// A line of a description file as it is read: cut before its comment
// (from the first "'"), tabs as blanks, blanks at both ends removed,
// letters upper case.
std::string DescLineText(std::string line);

// The next line that DescLineText leaves not empty; that text, or an empty
// text at the end of the file.
std::string ReadDescLine(std::istream& in);

// The first word of line; blank, ":" and "," end a word. The line keeps what
// follows that one separator, so two separators in a row give an empty word.
std::string NextToken(std::string& line);

// The first value of a comma-delimited line, with blanks at both ends
// removed; the line keeps the rest. A value that starts with a double quote
// runs to the next double quote that a comma follows, or, without such a
// pair, to the last character but one of the line.
std::string NextCsvValue(std::string& line);

// The name (trailing blanks cut, upper case) of the first field of the
// snapshot that starts at offset with exactly length bytes; empty when no
// field does. Offsets are summed from the field lengths, up to the first
// field without a name.
std::string FieldNameAt(const Schema& schema, int32_t offset, int32_t length);

}  // namespace qnm
