// Index definitions and keys: the current index descriptor, finding and
// loading a definition by name, building a key from a record, the order of
// keys, the index lock and the change counter.
//
// A key is the concatenation of an index's segments copied from a record
// buffer, segment after segment, without conversion. Keys carry no record
// address: the records of one key value share one leaf entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace eng {

// Where the arrays of a node page lie for one page size and key length.
// Internal nodes hold U keys and U + 1 children, leaves V keys with a record
// address and a duplicate-list address each; a node that reaches its
// capacity during an insert is split at once, so between operations a node
// holds at most capacity - 1 keys.
struct NodeGeometry {
  int32_t pageSize = 0;
  int32_t keyLength = 0;
  int32_t internalCapacity = 0;  // U = (P - 36) div (K + 4)
  int32_t leafCapacity = 0;      // V = (P - 32) div (K + 8)
  int32_t childArray = 0;        // internal: C0..CU from 32 + U x K
  int32_t recordArray = 0;       // leaf: R1..RV from 32 + V x K
  int32_t dupArray = 0;          // leaf: D1..DV from 32 + V x K + 4V
};

// A descent deeper than this meets a damaged tree (a cycle or a chain of
// nodes no insert could have built): every node above the leaves has at
// least two children, and a file has at most 65535 pages.
inline constexpr int kMaxTreeDepth = 32;

// The index the current operation works on, loaded by name from its
// definition entry before each operation that needs it. Nothing of it is
// trusted across engine calls: root and change counter are re-read from the
// entry under the index lock by every insert and delete.
// The name it was loaded by is the index work area's (engine_state.h).
struct IndexDescriptor {
  int32_t definitionAddress = 0; // definition page << 16 | entry offset
  int32_t rootPage = 0;          // 0: the index holds no key
  bool unique = false;
  int16_t segmentCount = 0;
  int32_t keyLength = 0;
  int16_t minimumFill = 0;       // split point and underflow limit of internal nodes
  int16_t useCount = 0;
  int32_t changeCounter = 0;
  std::vector<QnSegmentDef> segments;
  NodeGeometry geometry;
  // The engine's record-address variable: the record that the next key
  // insert stores under its key, or the next key delete removes from it.
  int32_t keyRecord = 0;
  // The descent of the last tree search: per level from the root (0), the
  // page read and the path entry: -i when the search went to C(i-1), +n past
  // the last key to Cn; at the leaf the slot (1-based) where it stopped.
  int16_t depth = 0;
  std::array<int16_t, kMaxTreeDepth> path{};
  std::array<int32_t, kMaxTreeDepth> pathPage{};
};

}  // namespace eng

namespace keys {

// Stored value of a change counter that has never moved, and its successor
// rule: the counter runs 0x80000001 .. 0x7FFFFFFF and wraps to 0x80000001,
// so 0x80000000 marks an index that has never changed.
inline constexpr int32_t kFreshChangeCounter = INT32_MIN;
int32_t NextChangeCounter(int32_t counter);

// Capacities and array offsets of node pages; both capacities are 0 when
// the key length is not positive.
eng::NodeGeometry ComputeNodeGeometry(int32_t pageSize, int32_t keyLength);

// Bytes a segment of this type compares (codes 4..13 have a fixed width and
// ignore the stored length); 0 for types that compare no bytes.
int32_t FixedSegmentWidth(int16_t type);

// The comparison of QnCompareKeys over explicit segments. keyLength bounds
// both keys: bytes a damaged segment table places beyond it read as zero.
int16_t CompareKeys(const std::vector<QnSegmentDef>& segments, int32_t keyLength,
                    const uint8_t* a, const uint8_t* b);

// Checks a segment table read from a file against the record length and
// the stored key length: every segment at least one byte (at least the
// fixed width of its type), inside the record, and the lengths adding up to
// the key length. -11 for a table that no index creation could have written.
int16_t CheckSegments(const std::vector<QnSegmentDef>& segments, int32_t recordLength,
                      int32_t keyLength);

// Reads the 16-byte segment records of a definition entry.
std::vector<QnSegmentDef> ReadSegments(const uint8_t* entry, int16_t count);

// Index lock range of the current index: its whole definition entry.
int64_t IndexLockPosition();
int64_t IndexLockLength();

// Re-reads root page and change counter of the current index from its
// definition entry into the descriptor (the caller holds the index lock).
int16_t RefreshRootAndCounter();

// Writes the root field of the current definition and the descriptor.
int16_t StoreRoot(int32_t page);

// Advances the change counter of the current index in the file and in the
// descriptor, read from the file just before (the caller holds the index
// lock).
int16_t AdvanceChangeCounter();

}  // namespace keys

// Finds the definition named in the index work area: 0 found (header-page lock
// and index-definition lock still held, descriptor filled except the
// segment table), 1 no index of that name (locks released), negative error
// (locks released). -23 for an empty or too long name, no index-definition
// page or no indexes.
int16_t QnFindIndexDef();
// Releases the two locks QnFindIndexDef left held on success.
void QnReleaseIndexDef();

// QnFindIndexDef, then the segment table; 1 becomes -23. No lock stays held.
int16_t QnLoadIndex();

// Copies the current index's segments from record to key, appending.
void QnBuildKey(const uint8_t* record, uint8_t* key);

// Order of two keys of the current index: 0 equal; the sign of the first
// differing segment (negated for a descending one), negative when a sorts
// first; magnitude 1, or 10 x (i + 1) + 1 when segment i (from 0, at or
// after the first difference) carries the no-change flag and differs.
int16_t QnCompareKeys(const uint8_t* a, const uint8_t* b);

// The index lock: the current index's definition entry, held by every tree
// search, insert, delete and cursor move.
int16_t QnLockIndex();
void QnUnlockIndex();
