/*
 * Handles B-tree nodes in two forms: a NodePage that owns a copy of the page bytes, and a Node
 * view laid directly over the page buffer. Copies are read or taken from the buffer, changed
 * through View() and sent back by WriteNode under the page number they carry. Buffered nodes are
 * changed in place and reach the file only through a separate WriteBufferedNode. Both forms depend
 * on the index's geometry to find keys and pointers.
 */
#include "index/btree_node.h"

#include <algorithm>
#include <vector>

#include "format/layout.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace ln = layout::node;

SearchResult SearchNode(const IndexDescriptor& index, const Node& node, const uint8_t* key, int16_t mode) {
  SearchResult r;
  const int32_t n = node.KeyCount();
  if (n == 0) {
    r.compare = -1;  // nothing in the node is lower
    return r;
  }
  const bool skipEqual = mode == kSearchSkipEqual;
  // Halving for the first slot whose key is not lower (mode 2: higher).
  int32_t lo = 1, hi = n + 1;
  // Slots below lo hold keys already passed, slots from hi on do not. With keys 10, 20, 30 and key
  // 25, lo=1 and hi=4: mid 2 moves lo to 3, mid 3 moves hi to 3, and slot 3 results.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int16_t c = CompareKeys(index, key, node.Key(mid));
    if (c > 0 || (skipEqual && c == 0)) lo = mid + 1;
    else hi = mid;
  }
  // lo ends at n + 1 when every key was passed, which is no slot, so it is pulled back to the last
  // one.
  r.slot = std::min(lo, n);
  // Compared afresh because the last mid probed need not be the chosen slot. TreeSearch takes a
  // positive result as the sign to follow the last child.
  r.compare = CompareKeys(index, key, node.Key(r.slot));
  return r;
}

// The image keeps a pointer to the index's geometry, so the descriptor must outlive it.
Code ReadNewNode(const Db& db, const IndexDescriptor& index, int32_t page, NodePage& image) {
  image.number = page;
  image.geometry = &index.geometry;
  return ReadPageCopy(db, page, image.bytes);
}

Code ReadNode(const Db& db, const IndexDescriptor& index, int32_t page, NodePage& image) {
  const Code rc = ReadNewNode(db, index, page, image);
  return !rc.ok() ? rc : image.View().Check();
}

// Nothing is read from the file: page must be the number of the page now in the buffer, since
// WriteNode later writes to it.
Code TakeBufferedNode(const Db& db, const IndexDescriptor& index, int32_t page, NodePage& image) {
  image.number = page;
  image.geometry = &index.geometry;
  return TakeBufferedPage(db, image.bytes);
}

Code WriteNode(const Db& db, const NodePage& image) { return WritePageCopy(db, image.number, image.bytes); }

// Look at rc before using the view, which is built even when PageBytes fails.
Node BufferedNode(const Db& db, const IndexDescriptor& index, Code& rc) {
  rc = QnOk;
  uint8_t* bytes = PageBytes(db, rc);
  return Node(bytes, index.geometry);
}

Code WriteBufferedNode(const Db& db, int32_t page) { return PageIo(db, page, Transfer::kWrite); }

Code SetChildParents(const Db& db, NodePage& image) {
  Node node = image.View();
  if (node.IsLeaf()) return QnErrNoRecord;
  std::vector<int32_t> children;
  for (int32_t i = 0; i < node.PointerCount(); ++i) children.push_back(node.Child(i));
  return SetParentOf(db, children, image.number);
}

Code SetParentOf(const Db& db, const std::vector<int32_t>& children, int32_t parent) {
  const int64_t pages = FilePages(db);
  for (const int32_t child : children) {
    // Pages count from 0, so in a file of 10 pages the highest child accepted is 9. Parents set
    // before a bad child stay written here.
    if (child < 1 || child > layout::kMaxPageNumber || child >= pages) return QnErrBadTree;
    if (const Code rc = WriteLong(db, child, ln::kParent, parent); !rc.ok()) return rc;
  }
  return QnOk;
}

Code WriteLinkedLong(const Db& db, int32_t page, int32_t offset, int32_t value) {
  // All four bytes must fit: with 1024-byte pages the last offset allowed is 1020.
  if (!PageInFile(db, page) || offset < 0 || offset > db.pageSize - 4) return QnErrBadTree;
  return WriteLong(db, page, offset, value);
}

Code ReadNodeHeader(const Db& db, int32_t page, NodeHeader& header) {
  header = NodeHeader{};
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  uint8_t bytes[ln::kKeys];
  if (const Code rc = ReadBytes(db, page, 0, bytes, ln::kKeys); !rc.ok()) return rc;
  return NodeHeader::Decode(bytes, header);
}

Code NodeSearch(const Db& db, const IndexDescriptor& index, const uint8_t* key, int16_t mode,
                int16_t& slot, int16_t& compare) {
  Code rc = QnOk;
  uint8_t* page = PageBytes(db, rc);
  if (page == nullptr) return rc;
  const Node node(page, index.geometry);
  // A page of another kind reads as a short page here; counts that no
  // operation leaves are a damaged tree.
  if (const Code check = node.Check(); !check.ok())
    return check == QnErrBadPageKind ? Code(QnErrShortPage) : check;
  const SearchResult r = SearchNode(index, node, key, mode);
  slot = static_cast<int16_t>(r.slot);
  compare = r.compare;
  return QnOk;
}

namespace {

// Applies change to the node in the page buffer, after checking it, and
// reports the node's counts afterwards.
template <typename Change>
Code ChangeBufferedNode(const Db& db, const IndexDescriptor& index, Change change, int16_t& keyCount,
                        int16_t& pointerCount) {
  Code rc = QnOk;
  uint8_t* page = PageBytes(db, rc);
  if (page == nullptr) return rc;
  Node node(page, index.geometry);
  if (rc = node.Check(); !rc.ok()) return rc;
  rc = change(node);
  // Counts are reported even when the change fails, but stay untouched when the node could not be
  // obtained or checked.
  keyCount = static_cast<int16_t>(node.KeyCount());
  pointerCount = static_cast<int16_t>(node.PointerCount());
  return rc;
}

}  // namespace

Code NodeInsertEntry(const Db& db, const IndexDescriptor& index, const uint8_t* key, int32_t pointer,
                     int16_t slot, int16_t& keyCount, int16_t& pointerCount) {
  return ChangeBufferedNode(
      db, index, [&](Node& node) { return node.InsertEntry(key, pointer, slot); }, keyCount, pointerCount);
}

Code NodeRemoveEntry(const Db& db, const IndexDescriptor& index, int16_t slot, uint8_t* keyOut,
                     int32_t& removed, int16_t& keyCount, int16_t& pointerCount) {
  return ChangeBufferedNode(
      db, index, [&](Node& node) { return node.RemoveEntry(slot, keyOut, removed); }, keyCount,
      pointerCount);
}

Code SetBufferedChildParents(const Db& db, const IndexDescriptor& index, int32_t page) {
  NodePage image;
  if (const Code rc = TakeBufferedNode(db, index, page, image); !rc.ok()) return rc;
  return SetChildParents(db, image);
}

}  // namespace quarn::detail
