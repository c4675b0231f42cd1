// Rules of the database file format that open and create apply: the first
// header of a new file, recognising a database, the ID text check and the
// page-size rules.
#pragma once

#include <cstdint>
#include <string>

namespace fmt {

// A stored page size is valid when it is a multiple of 512 in 512..65024.
bool PageSizeValid(int32_t pageSize);

// Writes the 512-byte header of a new, empty database: all zero, page size
// 512, the ID text (first 64 characters) at offset 16.
int16_t WriteInitialHeader(int16_t fileHandle, const std::string& databaseId);

// 0 when the first 512 bytes of a file are a database header (kind and link
// both 0), else -11.
int16_t Recognise(const uint8_t* header);

// The ID check at open: the stored text without trailing NULs and blanks
// must equal the program's ID text, unless that is exactly one blank.
bool IdAccepted(const uint8_t* header, const std::string& programId);

}  // namespace fmt
