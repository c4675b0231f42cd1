// B+-tree node pages of an index (page kinds 6 internal, 7 leaf).
//
// Node page layout; K = key length, U and V the capacities:
//
//   offset  width       internal node (6)            leaf node (7)
//   0       word        6                            7
//   2       long        next page of the index's page chain
//   6       long        previous page of the index's page chain
//   10      long        parent node page, 0 for the root
//   14      word        number of keys n
//   16      word        n + 1 pointers               n pointers
//   18      long        0                            previous leaf in key order
//   22      long        0                            next leaf in key order
//   26      6 bytes     0
//   32      U*K / V*K   keys K1..Kn, then zero bytes
//   32+U*K  (U+1)*4     children C0..Cn              -
//   32+V*K  V*4         -                            record addresses R1..Rn
//   32+V*K+4V  V*4      -                            duplicate-list addresses D1..Dn
//
// Keys within a node ascend strictly. Every key of subtree C(i-1) is at most
// Ki and every key of subtree Ci is above it; a separator is a copy of the
// highest key of its left subtree when the split made it. All leaves lie at
// one depth and form a doubly linked list in key order.
#pragma once

#include <cstdint>
#include <vector>

#include "format/bytes.h"
#include "format/layout.h"
#include "os/code.h"

namespace quarn::detail {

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

// Capacities and array offsets of node pages; both capacities are 0 when
// the key length is not positive or larger than the page.
NodeGeometry ComputeNodeGeometry(int32_t pageSize, int32_t keyLength);

// A node in a buffer of one page, with the geometry of its index. Slots of
// keys and leaf entries count from 1, children from 0.
class Node {
 public:
  Node(uint8_t* page, const NodeGeometry& geometry) : page_(page), g_(&geometry) {}

  int16_t Kind() const;
  bool IsLeaf() const;
  int32_t Capacity() const;  // U for internal nodes, V for leaves
  int32_t KeyCount() const;
  int32_t PointerCount() const;
  int32_t Parent() const;
  int32_t PrevLeaf() const;
  int32_t NextLeaf() const;
  void SetCounts(int32_t keys);  // pointer count follows the kind
  void SetParent(int32_t page);
  void SetPrevLeaf(int32_t page);
  void SetNextLeaf(int32_t page);

  uint8_t* Key(int32_t slot) const;
  int32_t Child(int32_t i) const;
  void SetChild(int32_t i, int32_t page);
  int32_t Record(int32_t slot) const;
  void SetRecord(int32_t slot, int32_t address);
  int32_t DupList(int32_t slot) const;
  void SetDupList(int32_t slot, int32_t address);

  // 0 when the kind is a node kind and the counts fit it and the capacity;
  // -11 for another kind, -36 for counts no tree operation leaves.
  Code Check() const;

  // Makes key number slot the new key, moving later keys (and entries or
  // children) up. In a leaf the entry gets record address pointer and no
  // duplicate list; in an internal node pointer becomes child C(slot).
  Code InsertEntry(const uint8_t* key, int32_t pointer, int32_t slot);
  // Removes key number slot and, in a leaf, its entry (record address
  // returned), in an internal node the child C(slot) to its right
  // (returned); the positions left free are cleared.
  Code RemoveEntry(int32_t slot, uint8_t* keyOut, int32_t& removed);

  // The node's keys and pointers as a sequence, and a node rebuilt from
  // one: positions past the content are cleared, counts set by the kind.
  struct Content;
  Content Take() const;
  void Put(const Content& content);

 private:
  // Clears every byte past the header that n entries leave unused.
  void ClearPast(int32_t n);

  uint8_t* page_;
  const NodeGeometry* g_;
};

// Keys (count x K bytes, in order) with their pointers: for a leaf the
// record and duplicate-list addresses of each key, for an internal node
// count + 1 children.
struct Node::Content {
  std::vector<uint8_t> keys;
  std::vector<int32_t> pointers;
  std::vector<int32_t> dupLists;
};

// The fixed fields at the start of a node page (its first 32 bytes).
struct NodeHeader {
  int16_t kind = 0;
  int32_t parent = 0;
  int16_t keyCount = 0;
  int16_t pointerCount = 0;
  int32_t prevLeaf = 0;  // leaves only
  int32_t nextLeaf = 0;  // leaves only

  // -11 for a page that is no node (the kind is still decoded).
  static Code Decode(const uint8_t* page, NodeHeader& header);
  bool IsLeaf() const { return kind == layout::kind::kLeaf; }
};

}  // namespace quarn::detail
