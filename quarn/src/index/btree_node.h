// Node pages as the tree operations handle them (the page layout and the
// Node view are in format/node.h): the search inside a node, whole nodes
// read into buffers of their own, and the operations on the node held in
// the engine's page buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "format/node.h"
#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Slot of a search inside a node: the first key not lower than the key (in
// mode 2 the first key higher); when every key is lower (in mode 2 not
// higher) the last slot, with the comparison of that key. Halving gives the
// slot the linear scan would give, keys being strictly ascending.
struct SearchResult {
  int32_t slot = 1;
  int16_t compare = 0;
};
inline constexpr int16_t kSearchSkipEqual = 2;
SearchResult SearchNode(const IndexDescriptor& index, const Node& node, const uint8_t* key, int16_t mode);

// One node page held in its own buffer, tied to its page number, so that it
// is written back only to its own page.
struct NodePage {
  int32_t number = 0;
  std::vector<uint8_t> bytes;
  const NodeGeometry* geometry = nullptr;
  Node View() { return Node(bytes.data(), *geometry); }
};

// Reads a node of the index's tree into image (through the page buffer, no
// lock: callers hold the index lock) and checks it (Node::Check), so that
// no count read from the file leads outside the page. -16 for a page number
// outside 1..65535.
Code ReadNode(const Db& db, const IndexDescriptor& index, int32_t page, NodePage& image);
// The same without the check: a page just allocated for a node, or one
// whose counts the caller judges itself.
Code ReadNewNode(const Db& db, const IndexDescriptor& index, int32_t page, NodePage& image);
// The image of page as the last read left it in the page buffer.
Code TakeBufferedNode(const Db& db, const IndexDescriptor& index, int32_t page, NodePage& image);
// Writes the image to its page.
Code WriteNode(const Db& db, const NodePage& image);
// The node the last read left in the page buffer (a search's leaf), to be
// changed there, and written from there to its page: no copy of it is
// made. The view is good until the next page transfer other than that
// write, which leaves the buffer as it is.
Node BufferedNode(const Db& db, const IndexDescriptor& index, Code& rc);
Code WriteBufferedNode(const Db& db, int32_t page);

// Sets the parent field of every child of an internal node to its page.
Code SetChildParents(const Db& db, NodePage& node);
// Sets the parent field of each of the pages to parent. The children are
// checked against one measuring of the file: -36 for one outside it.
Code SetParentOf(const Db& db, const std::vector<int32_t>& children, int32_t parent);

// Writes a 32-bit field of a page that a link of the tree or of a list
// names; -36 for a page outside the file (a write there would grow the
// file to it) or a field outside the page.
Code WriteLinkedLong(const Db& db, int32_t page, int32_t offset, int32_t value);

// Header fields of a node read straight from the file (its first 32 bytes).
// -16 for a page outside 1..65535; -11 for a page that is no node (kind
// still returned).
Code ReadNodeHeader(const Db& db, int32_t page, NodeHeader& header);

// Operations on the node held in the page buffer, of the index's geometry:
// the search (a page of another kind reads as a short page, -16), and
// entry insertion and removal reporting the node's counts afterwards.
Code NodeSearch(const Db& db, const IndexDescriptor& index, const uint8_t* key, int16_t mode,
                int16_t& slot, int16_t& compare);
Code NodeInsertEntry(const Db& db, const IndexDescriptor& index, const uint8_t* key, int32_t pointer,
                     int16_t slot, int16_t& keyCount, int16_t& pointerCount);
Code NodeRemoveEntry(const Db& db, const IndexDescriptor& index, int16_t slot, uint8_t* keyOut,
                     int32_t& removed, int16_t& keyCount, int16_t& pointerCount);
// SetChildParents for the node held in the page buffer as page.
Code SetBufferedChildParents(const Db& db, const IndexDescriptor& index, int32_t page);

}  // namespace quarn::detail
