// The header page (page 0): a typed view of its fields, the first header of
// a new file, the checks a header must pass before the engine trusts it,
// and the header array of QnGetHeader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/layout.h"
#include "os/code.h"

namespace quarn::detail {

class HeaderView {
 public:
  explicit HeaderView(const uint8_t* page) : p_(page) {}
  int32_t pageSize() const { return Long(layout::hdr::kPageSize); }
  int16_t openCount() const { return Word(layout::hdr::kOpenCount); }
  int32_t recordLength() const { return Long(layout::hdr::kRecordLength); }
  int16_t fieldCount() const { return Word(layout::hdr::kFieldCount); }
  int16_t varFlag() const { return Word(layout::hdr::kVarFlag); }
  int32_t firstDefPage() const { return Long(layout::hdr::kFirstDefPage); }
  int32_t defPageCount() const { return Long(layout::hdr::kDefPageCount); }
  int32_t indexDefPage() const { return Long(layout::hdr::kIndexDefPage); }
  int16_t indexCount() const { return Word(layout::hdr::kIndexCount); }
  int32_t heapDirEntries() const { return Long(layout::hdr::kHeapDirEntries); }
  std::string databaseId() const;

 private:
  int32_t Long(int32_t offset) const { return bytes::GetLong(p_, offset); }
  int16_t Word(int32_t offset) const { return bytes::GetWord(p_, offset); }
  const uint8_t* p_;
};

using InitialHeader = std::array<uint8_t, layout::hdr::kInitialSize>;

// A stored page size is valid when it is a multiple of 512 in 512..65024.
bool PageSizeValid(int32_t pageSize);

// The 512-byte header of a new, empty database: all zero, page size 512,
// the ID text (first 64 characters) at offset 16.
InitialHeader MakeInitialHeader(const std::string& databaseId);

// 0 when the first 512 bytes of a file are a database header (kind and link
// both 0), else -11.
Code Recognise(const uint8_t* header);

// 0 when the first 512 bytes of a file are a database header this engine
// can work with, else -11: recognised, the page size is valid, a record
// slot fits in a page, and the field, index and heap directory counts fit
// their pages.
Code CheckHeader(const uint8_t* header);

// The ID check at open: the stored text without trailing NULs and blanks
// must equal the program's ID text, unless that is exactly one blank.
bool IdAccepted(const uint8_t* header, const std::string& programId);

// The header array: 25 numbers (the header fields in offset order, words
// widened with their sign) into header (at least 25 elements), and 2 texts
// (the reserved bytes at 14 and the database ID text, unchanged).
void FillHeaderArray(const uint8_t* page, std::vector<int32_t>& header,
                     std::vector<std::string>& texts);

}  // namespace quarn::detail
