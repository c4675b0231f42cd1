// Key insertion: the first leaf of an empty index, a new key in its leaf
// with splits upward (a new root when the root splits), or a further record
// of a present key in the key's duplicate list.
#include <cstddef>
#include <cstring>

#include "format/layout.h"
#include "index/btree.h"
#include "index/definitions.h"
#include "index/duplist.h"
#include "index/index_pages.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

Code CreateRootLeaf(const Db& db, IndexDescriptor& index, const uint8_t* key, int32_t record) {
  int32_t page = 0;
  if (const Code rc = AllocateIndexPage(db, index, layout::kind::kLeaf, page); !rc.ok()) return rc;
  NodePage leaf;
  // Allocation zeroed the page; the chain wrote its kind and links.
  if (const Code rc = ReadNewNode(db, index, page, leaf); !rc.ok()) return rc;
  Node::Content content;
  content.keys.assign(key, key + index.keyLength);
  content.pointers = {record};
  content.dupLists = {0};
  leaf.View().Put(content);
  if (const Code rc = WriteNode(db, leaf); !rc.ok()) return rc;
  return StoreRoot(db, index, page);
}

// The two halves of a full node and the key that goes up between them.
struct Halves {
  Node::Content left, right;
  std::vector<uint8_t> separator;
};

// A leaf keeps its first g keys, the right half the rest, and the separator
// is a copy of the left's last key. An internal node keeps g - 1 keys with
// g children; key g moves up; the right half gets the remaining keys with
// children C(g)..C(n).
Halves SplitContent(const Node::Content& all, bool leaf, int32_t g, int32_t keyLength) {
  const auto k = static_cast<size_t>(keyLength);
  const auto at = [&](int32_t keys) { return all.keys.begin() + static_cast<std::ptrdiff_t>(keys * k); };
  Halves h;
  const int32_t leftKeys = leaf ? g : g - 1;
  const int32_t rightFrom = g;  // keys after key g go right
  h.separator.assign(at(g - 1), at(g));
  h.left.keys.assign(all.keys.begin(), at(leftKeys));
  h.right.keys.assign(at(rightFrom), all.keys.end());
  // Entries of a leaf, children of an internal node: the first g stay.
  h.left.pointers.assign(all.pointers.begin(), all.pointers.begin() + g);
  h.right.pointers.assign(all.pointers.begin() + g, all.pointers.end());
  if (leaf) {
    h.left.dupLists.assign(all.dupLists.begin(), all.dupLists.begin() + g);
    h.right.dupLists.assign(all.dupLists.begin() + g, all.dupLists.end());
  }
  return h;
}

// Splits the full node page whose parent should be expectedParent (0 for
// the root), the node being its child at parentSlot - 1. parent receives
// the parent's image as written.
Code SplitFullNode(const Db& db, IndexDescriptor& index, int32_t page, int32_t parentSlot,
                   int32_t expectedParent, NodePage& parent) {
  NodePage node;
  Code rc = ReadNewNode(db, index, page, node);
  if (!rc.ok()) return rc;
  Node n = node.View();
  if (rc = n.Check(); !rc.ok()) return rc == QnErrBadTree ? Code(QnErrNoRecord) : rc;
  if (n.KeyCount() < n.Capacity()) return QnOk;
  if (n.Parent() != expectedParent) return QnErrBadTree;
  const bool leaf = n.IsLeaf();
  const int16_t kind = n.Kind();
  const int32_t g = leaf ? index.geometry.leafCapacity / 2 : index.minimumFill;

  int32_t rightPage = 0;
  if (rc = AllocateIndexPage(db, index, kind, rightPage); !rc.ok()) return rc;
  // Linking the new page may have changed this node's chain link: read it
  // again, and the new page as the chain left it.
  NodePage right;
  if (rc = ReadNode(db, index, page, node); !rc.ok()) return rc;
  if (rc = ReadNewNode(db, index, rightPage, right); !rc.ok()) return rc;
  n = node.View();
  Node r = right.View();
  const Halves halves = SplitContent(n.Take(), leaf, g, index.keyLength);
  n.Put(halves.left);
  r.Put(halves.right);
  r.SetParent(n.Parent());
  const int32_t oldNext = leaf ? n.NextLeaf() : 0;
  if (leaf) {
    n.SetNextLeaf(rightPage);
    r.SetPrevLeaf(page);
    r.SetNextLeaf(oldNext);
  }
  if (rc = WriteNode(db, node); !rc.ok()) return rc;
  if (rc = WriteNode(db, right); !rc.ok()) return rc;
  if (oldNext != 0 && !(rc = WriteLinkedLong(db, oldNext, layout::node::kPrevLeaf, rightPage)).ok())
    return rc;
  if (!leaf && !(rc = SetChildParents(db, right)).ok()) return rc;

  if (expectedParent != 0) {
    if (rc = ReadNode(db, index, expectedParent, parent); !rc.ok()) return rc;
    Node p = parent.View();
    if (p.IsLeaf() || parentSlot < 1 || parentSlot > p.KeyCount() + 1 ||
        p.Child(parentSlot - 1) != page)
      return QnErrBadTree;
    if (rc = p.InsertEntry(halves.separator.data(), rightPage, parentSlot); !rc.ok()) return rc;
    return WriteNode(db, parent);
  }
  // The root split: a new internal root above the two halves.
  int32_t rootPage = 0;
  if (rc = AllocateIndexPage(db, index, layout::kind::kNode, rootPage); !rc.ok()) return rc;
  if (rc = ReadNewNode(db, index, rootPage, parent); !rc.ok()) return rc;
  Node::Content top;
  top.keys = halves.separator;
  top.pointers = {page, rightPage};
  parent.View().Put(top);
  if (rc = WriteNode(db, parent); !rc.ok()) return rc;
  if (rc = WriteLong(db, page, layout::node::kParent, rootPage); !rc.ok()) return rc;
  return WriteLong(db, rightPage, layout::node::kParent, rootPage);
}

// The slot in the parent for the separator of a split child, from the path
// entry one level up: the child was C(|p| - 1) for p < 1, Cp otherwise.
int32_t ParentSlot(int16_t pathEntry) { return pathEntry < 1 ? -pathEntry : pathEntry + 1; }

// Splits the leaf at the end of the last descent and every ancestor that
// the split fills up.
Code SplitUpward(const Db& db, IndexDescriptor& index) {
  for (int level = index.depth;; --level) {
    const auto up = static_cast<size_t>(level - 1);
    const int32_t page = index.pathPage[static_cast<size_t>(level)];
    const int32_t parentSlot = level == 0 ? 0 : ParentSlot(index.path[up]);
    const int32_t expectedParent = level == 0 ? 0 : index.pathPage[up];
    NodePage parent;
    if (const Code rc = SplitFullNode(db, index, page, parentSlot, expectedParent, parent); !rc.ok())
      return rc;
    if (level == 0) return StoreRoot(db, index, parent.number);
    if (parent.View().KeyCount() < index.geometry.internalCapacity) return QnOk;
  }
}

Code InsertIntoTree(const Db& db, IndexDescriptor& index, const uint8_t* key, int32_t record) {
  int32_t page = index.rootPage;
  int16_t compare = 0;
  Code rc = TreeSearch(db, index, page, key, 0, compare);
  if (!rc.ok()) return rc;
  const int32_t slot = index.path[static_cast<size_t>(index.depth)];
  if (compare == 0) {
    if (index.unique) return QnErrDuplicate;
    NodePage leaf;
    if (rc = TakeBufferedNode(db, index, page, leaf); !rc.ok()) return rc;
    int32_t list = leaf.View().DupList(slot);
    if (rc = DupListAdd(db, index, list, record); !rc.ok()) return rc;
    // The list's pages went through the page buffer, and a new list page
    // may have changed the leaf's chain link: read the leaf again.
    if (rc = ReadNode(db, index, page, leaf); !rc.ok()) return rc;
    leaf.View().SetDupList(slot, list);
    return WriteNode(db, leaf);
  }
  // The key goes into the leaf where the search left it, in the page
  // buffer, and the leaf is written from there.
  Node n = BufferedNode(db, index, rc);
  if (!rc.ok()) return rc;
  if (rc = n.InsertEntry(key, record, compare > 0 ? slot + 1 : slot); !rc.ok()) return rc;
  const bool full = n.KeyCount() >= index.geometry.leafCapacity;
  if (rc = WriteBufferedNode(db, page); !rc.ok()) return rc;
  return full ? SplitUpward(db, index) : Code(QnOk);
}

}  // namespace

Code KeyInsert(const Db& db, IndexDescriptor& index, const uint8_t* key, int32_t record) {
  if (index.keyLength <= 0) return QnErrNoSuchIndex;
  // The header-page lock before the index lock, the order every change
  // keeps; the insert is one change, or one scope of the caller's.
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const IndexLock lock(db, index, IndexAccess::kChange);
  if (!lock.held()) return lock.code();
  const Code rc = index.rootPage == 0 ? CreateRootLeaf(db, index, key, record)
                                      : InsertIntoTree(db, index, key, record);
  if (!rc.ok()) return rc;
  return header.Finish(AdvanceChangeCounter(db, index));
}

Code SplitNode(const Db& db, IndexDescriptor& index, int32_t page, int16_t parentSlot, int32_t& parentPage,
               int16_t& parentKeys, int16_t& parentPointers) {
  NodePage parent;
  const Code rc = SplitFullNode(db, index, page, parentSlot, parentPage, parent);
  if (rc.ok() && !parent.bytes.empty()) {
    parentPage = parent.number;
    parentKeys = static_cast<int16_t>(parent.View().KeyCount());
    parentPointers = static_cast<int16_t>(parent.View().PointerCount());
  }
  return rc;
}

}  // namespace quarn::detail
