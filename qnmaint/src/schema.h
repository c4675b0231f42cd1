// The schema snapshot: the utility's own copy of the examined database's
// fields, indexes and header, filled once by ReadSchema and read by every
// command.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace qnm {

inline constexpr int kHeaderValues = 25;
inline constexpr size_t kStoredNameLength = 30;

// Header value numbers (the 25 values of the header page, in offset order).
namespace hv {
inline constexpr int kPageSize = 2;
inline constexpr int kBusyFlag = 3;
inline constexpr int kOpenCount = 4;
inline constexpr int kRecordLength = 7;
inline constexpr int kFieldCount = 8;
inline constexpr int kVarFlag = 9;
inline constexpr int kFirstDefPage = 10;
inline constexpr int kDefPageCount = 11;
inline constexpr int kIndexDefPage = 12;
inline constexpr int kIndexCount = 13;
inline constexpr int kFirstFreePage = 14;
inline constexpr int kFreePageCount = 15;
inline constexpr int kFirstSlotPage = 19;
inline constexpr int kSlotPageCount = 20;
inline constexpr int kActiveRecords = 23;
}  // namespace hv

struct SchemaIndex {
  std::string name;      // at most 30 characters, no trailing blanks
  int16_t unique = 0;    // nonzero: unique keys
  std::vector<QnSegmentDef> segments;
};

struct Schema {
  std::array<int32_t, kHeaderValues> header{};
  std::string reserved;  // the 2 bytes at header offset 14
  std::string id;        // the database ID text, trailing blanks and NULs cut
  // Field names blank-padded to 30 characters, as the listings show them.
  std::vector<QnFieldDef> fields;
  std::vector<SchemaIndex> indexes;
};

// A stored name blank-padded (or cut) to 30 characters.
std::string PadName(const std::string& name);
// A name with trailing blanks and NULs removed, letters upper case: the form
// in which the utility compares field and index names.
std::string NameKey(const std::string& name);

}  // namespace qnm
