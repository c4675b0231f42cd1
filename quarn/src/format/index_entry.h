// The index-definition page (kind 2) and its entries:
//
//   page offset 0  word  2        2  long  0        6  long  free bytes
//              10        entries of 64 + 16 x segments bytes, packed
//
// An entry (layout::idxdef) starts with its 30-byte blank-padded name and
// ends with its 16-byte key segments (layout::segment). Every walk of the
// entries checks that each entry lies inside the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/bytes.h"
#include "format/layout.h"
#include "os/code.h"
#include "quarn/quarn.h"

namespace quarn::detail {

// An index definition entry in a buffer.
class IndexEntryView {
 public:
  explicit IndexEntryView(const uint8_t* entry) : e_(entry) {}

  std::string name() const;  // 30 bytes as stored
  std::string_view storedName() const;  // the same, in place
  int32_t root() const { return Long(layout::idxdef::kRoot); }
  bool unique() const { return e_[layout::idxdef::kDupFlag] == layout::idxdef::kUnique; }
  int16_t segmentCount() const { return Word(layout::idxdef::kSegmentCount); }
  int32_t keyLength() const { return Long(layout::idxdef::kKeyLength); }
  int16_t minimumFill() const { return Word(layout::idxdef::kMinFill); }
  int32_t firstPage() const { return Long(layout::idxdef::kFirstPage); }
  int32_t lastPage() const { return Long(layout::idxdef::kLastPage); }
  int16_t useCount() const { return Word(layout::idxdef::kUseCount); }
  int32_t changeCounter() const { return Long(layout::idxdef::kChangeCounter); }
  int32_t stamp() const { return Long(layout::idxdef::kStamp); }
  // The entry's key segments (count of them, none for a count below 1).
  std::vector<QnSegmentDef> Segments(int16_t count) const;

 private:
  int32_t Long(int32_t offset) const { return bytes::GetLong(e_, offset); }
  int16_t Word(int32_t offset) const { return bytes::GetWord(e_, offset); }
  const uint8_t* e_;
};

// The bytes of an entry of a segment count.
inline int32_t IndexEntrySize(int32_t segments) {
  return layout::idxdef::kFixedSize + layout::segment::kSize * segments;
}

// The entry as index creation writes it: root 0, empty page chain, use
// count 0, the change counter that has never moved (kFreshChangeCounter),
// the creation stamp, the first count segments from offset 64 with their
// reserved words 0.
std::vector<uint8_t> MakeIndexEntry(const std::string& name, const std::vector<QnSegmentDef>& segments,
                                    int16_t count, bool unique, int32_t keyLength, int16_t minimumFill,
                                    int32_t stamp);

// The stamp that follows the header's last one (0 is never given).
inline int32_t NextIndexStamp(int32_t last) {
  const auto next = static_cast<int32_t>(static_cast<uint32_t>(last) + 1);
  return next == 0 ? 1 : next;
}

// Stored value of a change counter that has never moved, and its successor
// rule: the counter runs 0x80000001 .. 0x7FFFFFFF and wraps to 0x80000001,
// so 0x80000000 marks an index that has never changed.
inline constexpr int32_t kFreshChangeCounter = INT32_MIN;
int32_t NextChangeCounter(int32_t counter);

// Walks the first indexCount entries of an index-definition page, calling
// visit with each entry's offset and size; visit returns false to stop.
// -11 for a page of another kind, or an entry that does not fit the page
// or has fewer than leastSegments segments.
Code WalkIndexEntries(const uint8_t* page, int32_t pageSize, int16_t indexCount,
                      int16_t leastSegments,
                      const std::function<bool(int32_t offset, int32_t size)>& visit);

}  // namespace quarn::detail
