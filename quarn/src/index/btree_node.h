// B+-tree node pages of an index (page kinds 6 internal, 7 leaf).
//
// Node page layout; K = key length, U and V the capacities (keys.h):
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
#include <functional>
#include <vector>

#include "index/keys.h"

namespace btree {

// A node in a buffer of one page, with the geometry of its index. Slots of
// keys and leaf entries count from 1, children from 0.
class Node {
 public:
  Node(uint8_t* page, const eng::NodeGeometry& geometry) : page_(page), g_(&geometry) {}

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
  int16_t Check() const;

  // Makes key number slot the new key, moving later keys (and entries or
  // children) up. In a leaf the entry gets record address pointer and no
  // duplicate list; in an internal node pointer becomes child C(slot).
  int16_t InsertEntry(const uint8_t* key, int32_t pointer, int32_t slot);
  // Removes key number slot and, in a leaf, its entry (record address
  // returned), in an internal node the child C(slot) to its right
  // (returned); the positions left free are cleared.
  int16_t RemoveEntry(int32_t slot, uint8_t* keyOut, int32_t& removed);

  // The node's keys and pointers as a sequence, and a node rebuilt from
  // one: positions past the content are cleared, counts set by the kind.
  struct Content;
  Content Take() const;
  void Put(const Content& content);

 private:
  uint8_t* page_;
  const eng::NodeGeometry* g_;
};

// Keys (count x K bytes, in order) with their pointers: for a leaf the
// record and duplicate-list addresses of each key, for an internal node
// count + 1 children.
struct Node::Content {
  std::vector<uint8_t> keys;
  std::vector<int32_t> pointers;
  std::vector<int32_t> dupLists;
};

// Slot of a search inside a node: the first key not lower than the key (in
// mode 2 the first key higher); when every key is lower (in mode 2 not
// higher) the last slot, with the comparison of that key. Halving gives the
// slot the linear scan would give, keys being strictly ascending.
struct SearchResult {
  int32_t slot = 1;
  int16_t compare = 0;
};
inline constexpr int16_t kSearchSkipEqual = 2;
SearchResult SearchNode(const Node& node, const uint8_t* key, int16_t mode);

// One node page held in its own buffer, tied to its page number, so that it
// is written back only to its own page.
struct NodePage {
  int32_t number = 0;
  std::vector<uint8_t> bytes;
  Node View();
};

int16_t FileHandle();  // of the current database

// Whole pages through the page buffer, copied out of it or into it at once,
// so that a page's bytes are only ever written back to that page.
int16_t ReadPage(int32_t page, std::vector<uint8_t>& bytes);
int16_t WritePage(int32_t page, const std::vector<uint8_t>& bytes);

// Runs change under the header-page lock (page allocation and release
// change chains whose heads live in the header).
int16_t WithHeaderLock(const std::function<int16_t()>& change);

// Reads a node of the tree into image (through the page buffer, no lock:
// callers hold the index lock) and checks it (Node::Check), so that no count
// read from the file leads outside the page. -16 for a page number outside
// 1..65535.
int16_t ReadNode(int32_t page, NodePage& image);
// The same without the check: a page just allocated for a node, or one
// whose counts the caller judges itself.
int16_t ReadNewNode(int32_t page, NodePage& image);
// The page buffer's bytes as the last read left them.
int16_t TakeBufferedPage(std::vector<uint8_t>& bytes);
// The image of page as the last read left it in the page buffer.
int16_t TakeBufferedNode(int32_t page, NodePage& image);
// Writes the image to its page.
int16_t WriteNode(NodePage& image);
// A zeroed image for a page.
NodePage BlankNode(int32_t page);

// A 32-bit field of a page, read or written straight in the file.
int16_t ReadPageLong(int32_t page, int32_t offset, int32_t& value);
int16_t WritePageLong(int32_t page, int32_t offset, int32_t value);

// Sets the parent field of every child of an internal node to its page.
int16_t SetChildParents(NodePage& node);

}  // namespace btree

// Header fields of a node read straight from the file. -11 for a page that
// is no node (kind still returned). Leaf links only for leaves.
int16_t QnReadNodeHeader(int32_t page, int16_t& kind, int16_t& internal, int32_t& parent,
                         int16_t& keyCount, int16_t& pointerCount, int32_t& prevLeaf,
                         int32_t& nextLeaf);

// Operations on the node held in the engine's page buffer, of the current
// index's geometry.
int16_t QnNodeSearch(const uint8_t* key, int16_t mode, int16_t& slot, int16_t& compare);
int16_t QnNodeInsertEntry(const uint8_t* key, int32_t pointer, int16_t slot, int16_t& keyCount,
                          int16_t& pointerCount);
int16_t QnNodeRemoveEntry(int16_t slot, uint8_t* keyOut, int32_t& removed, int16_t& keyCount,
                          int16_t& pointerCount);
int16_t QnSetChildParents(int32_t page);
