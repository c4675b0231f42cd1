// Index definitions and keys: the descriptor of the index an operation works
// on, building a key from a record and the order of keys.
//
// A key is the concatenation of an index's segments copied from a record
// buffer, segment after segment, without conversion. Keys carry no record
// address: the records of one key value share one leaf entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/node.h"
#include "os/code.h"
#include "quarn/quarn.h"

namespace quarn::detail {

// A descent deeper than this meets a damaged tree (a cycle or a chain of
// nodes no insert could have built): every node above the leaves has at
// least two children, and a file has at most 65535 pages.
inline constexpr int kMaxTreeDepth = 32;

// The index an operation works on, loaded by name from its definition
// entry. A descriptor may be kept across engine calls, but nothing of it is
// trusted without a check: the index lock reads the entry again, finds it
// still the same index (name, stamp, key) or looks the index up anew, and
// takes root and change counter from it (index/definitions.h).
struct IndexDescriptor {
  std::string name;              // as the operation named it, blank-padded to 30
  int32_t definitionAddress = 0; // definition page << 16 | entry offset
  int32_t stamp = 0;             // the entry's creation stamp
  int32_t rootPage = 0;          // 0: the index holds no key
  bool unique = false;
  int16_t segmentCount = 0;
  int32_t keyLength = 0;
  int16_t minimumFill = 0;       // split point and underflow limit of internal nodes
  int16_t useCount = 0;
  int32_t changeCounter = 0;
  std::vector<QnSegmentDef> segments;
  NodeGeometry geometry;
  // The descent of the last tree search: per level from the root (0), the
  // page read and the path entry: -i when the search went to C(i-1), +n past
  // the last key to Cn; at the leaf the slot (1-based) where it stopped.
  int16_t depth = 0;
  std::array<int16_t, kMaxTreeDepth> path{};
  std::array<int32_t, kMaxTreeDepth> pathPage{};
};

// Bytes a segment of this type compares (codes 4..13 have a fixed width and
// ignore the stored length); 0 for types that compare no bytes.
int32_t FixedSegmentWidth(int16_t type);

// Whether a segment type has an order (codes 0 to 15). Under any other code
// a key sorts after every key it meets: a search goes past every key that
// the segments before it do not tell apart from the searched one, and never
// finds one equal.
bool SegmentTypeHasOrder(int16_t type);

// Order of two keys: 0 equal; the sign of the first differing segment
// (negated for a descending one), negative when a sorts first; magnitude 1,
// or 10 x (i + 1) + 1 when segment i (from 0, at or after the first
// difference) carries the no-change flag and differs. keyLength bounds both
// keys: bytes a damaged segment table places beyond it read as zero.
int16_t CompareKeys(const std::vector<QnSegmentDef>& segments, int32_t keyLength,
                    const uint8_t* a, const uint8_t* b);
// The same under an index's segments.
int16_t CompareKeys(const IndexDescriptor& index, const uint8_t* a, const uint8_t* b);

// Copies the index's segments from record to key, appending.
void BuildKey(const IndexDescriptor& index, const uint8_t* record, uint8_t* key);
// The key of record under the index.
std::vector<uint8_t> KeyOf(const IndexDescriptor& index, const uint8_t* record);

// Checks a segment table read from a file against the record length and
// the stored key length: every segment at least one byte (at least the
// fixed width of its type), inside the record, and the lengths adding up to
// the key length. -11 for a table that no index creation could have written.
Code CheckSegments(const std::vector<QnSegmentDef>& segments, int32_t recordLength, int32_t keyLength);

}  // namespace quarn::detail
