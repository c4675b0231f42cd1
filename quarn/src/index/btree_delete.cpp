// Key deletion: a record leaves its key's duplicate list, or the key leaves
// its leaf; a node left below its level's minimum is refilled from a
// sibling or merged with one, and the tree shrinks at the root.
//
// Fill rules: a leaf other than the root underflows below V div 2 keys, an
// internal node other than the root when it holds no more keys than the
// minimum fill. A sibling lends when it holds more keys than that limit.
// Two siblings merge only when the merged node stays below capacity;
// otherwise their keys are shared out.
#include <algorithm>
#include <cstddef>

#include "format/layout.h"
#include "index/btree.h"
#include "index/definitions.h"
#include "index/duplist.h"
#include "index/index_pages.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

// What every step of a deletion works on: the database and the index.
struct Tree {
  const Db& db;
  IndexDescriptor& index;
};

// Sibling pages of a child from its parent and its path entry.
struct SiblingPages {
  int32_t left = 0, right = 0;
  int32_t leftSeparator = 0, rightSeparator = 0;  // parent key between the pair
};

Code SiblingsOf(const IndexDescriptor& index, const Node& parent, int16_t entry, SiblingPages& s) {
  s = {};
  const int32_t n = parent.KeyCount();
  const int32_t magnitude = entry < 0 ? -entry : entry;
  if (entry == 0 || magnitude > index.geometry.internalCapacity) return QnErrNoRecord;
  // The child is C(i-1) for entry -i, Cn for entry +n.
  const int32_t child = entry < 0 ? magnitude - 1 : magnitude;
  if (child > n) return QnErrBadTree;
  if (child - 1 >= 0) {
    s.left = parent.Child(child - 1);
    s.leftSeparator = child;  // key between C(child-1) and C(child)
  }
  if (child + 1 <= n) {
    s.right = parent.Child(child + 1);
    s.rightSeparator = child + 1;
  }
  return QnOk;
}

// The two nodes of a merge or redistribution and their parent, each read
// for this step.
struct Pair {
  NodePage left, right, parent;
  int32_t separator = 0;
};

bool SameFamily(Pair& p) {
  const Node l = p.left.View(), r = p.right.View();
  return l.Kind() == r.Kind() && l.Parent() == r.Parent() && l.Parent() == p.parent.number;
}

// Minimum keys a node of this kind keeps before it underflows or may lend.
int32_t LendLimit(const IndexDescriptor& index, bool leaf) {
  return leaf ? index.geometry.leafCapacity / 2 : index.minimumFill;
}

bool MergeFits(Pair& p) {
  const Node l = p.left.View(), r = p.right.View();
  return l.KeyCount() + r.KeyCount() + (l.IsLeaf() ? 0 : 1) < l.Capacity();
}

// Whether the keys of the pair can be shared so that both keep a sound
// share: leaves at least V div 2 on the left, internal nodes a total above
// the minimum fill.
bool CanShare(const IndexDescriptor& index, Pair& p) {
  const Node l = p.left.View(), r = p.right.View();
  const int32_t total = l.KeyCount() + r.KeyCount();
  if (l.IsLeaf()) return (total + 1) / 2 >= LendLimit(index, true);
  return total >= index.minimumFill + 1;
}

Code WritePair(const Db& db, Pair& p) {
  Code rc = WriteNode(db, p.left);
  if (rc.ok()) rc = WriteNode(db, p.right);
  if (rc.ok()) rc = WriteNode(db, p.parent);
  return rc;
}

// The pair's content as one sequence: the left's keys, for internal nodes
// the parent's separator (it comes down between the halves), the right's
// keys; their pointers in the same order.
Node::Content Joined(const IndexDescriptor& index, Pair& p) {
  const Node l = p.left.View(), r = p.right.View(), parent = p.parent.View();
  Node::Content all = l.Take();
  const Node::Content second = r.Take();
  if (!l.IsLeaf()) {
    const uint8_t* sep = parent.Key(p.separator);
    all.keys.insert(all.keys.end(), sep, sep + index.keyLength);
  }
  all.keys.insert(all.keys.end(), second.keys.begin(), second.keys.end());
  all.pointers.insert(all.pointers.end(), second.pointers.begin(), second.pointers.end());
  all.dupLists.insert(all.dupLists.end(), second.dupLists.begin(), second.dupLists.end());
  return all;
}

// Shares the keys of the pair: the left keeps Q = (T + 1) div 2 of the T
// leaf entries; of internal nodes the sequence left keys, separator, right
// keys is cut so that the left keeps Q - 1 keys with Q children, key Q goes
// up and the right keeps the rest.
Code Share(const Tree& t, Pair& p) {
  if (!SameFamily(p) || !CanShare(t.index, p)) return QnErrNoRecord;
  Node l = p.left.View(), r = p.right.View(), parent = p.parent.View();
  const auto k = static_cast<size_t>(t.index.keyLength);
  const bool leaf = l.IsLeaf();
  const Node::Content all = Joined(t.index, p);
  const int32_t total = l.KeyCount() + r.KeyCount();
  const int32_t q = (total + 1) / 2;
  const int32_t leftKeys = leaf ? q : q - 1;
  const auto keyAt = [&](int32_t i) { return all.keys.begin() + static_cast<std::ptrdiff_t>(i * k); };
  Node::Content a, b;
  a.keys.assign(all.keys.begin(), keyAt(leftKeys));
  b.keys.assign(keyAt(q), all.keys.end());
  // Leaves: entries split at q; internal nodes: children split at q.
  a.pointers.assign(all.pointers.begin(), all.pointers.begin() + q);
  b.pointers.assign(all.pointers.begin() + q, all.pointers.end());
  if (leaf) {
    a.dupLists.assign(all.dupLists.begin(), all.dupLists.begin() + q);
    b.dupLists.assign(all.dupLists.begin() + q, all.dupLists.end());
  }
  // The new separator: the left's last key for leaves, key Q of the
  // sequence for internal nodes.
  std::copy(keyAt(q - 1), keyAt(q), parent.Key(p.separator));
  l.Put(a);
  r.Put(b);
  Code rc = WritePair(t.db, p);
  if (rc.ok() && !leaf) rc = SetChildParents(t.db, p.left);
  if (rc.ok() && !leaf) rc = SetChildParents(t.db, p.right);
  return rc;
}

// Merges the right node into the left one: the separator comes down
// between internal halves; the right node leaves the leaf list and the
// index. Shares the keys instead when the merged node would be full.
Code Merge(const Tree& t, Pair& p) {
  if (!SameFamily(p)) return QnErrBadTree;
  if (!MergeFits(p)) return Share(t, p);
  Node l = p.left.View(), r = p.right.View(), parent = p.parent.View();
  const bool leaf = l.IsLeaf();
  const Node::Content all = Joined(t.index, p);
  const std::vector<int32_t> movedChildren = leaf ? std::vector<int32_t>{} : r.Take().pointers;
  int32_t removed = 0;
  Code rc = parent.RemoveEntry(p.separator, nullptr, removed);
  if (rc.ok() && removed != p.right.number) rc = QnErrBadTree;
  if (rc.ok()) rc = WriteNode(t.db, p.parent);
  if (!rc.ok()) return rc;
  l.Put(all);
  const int32_t next = leaf ? r.NextLeaf() : 0;
  if (leaf) l.SetNextLeaf(next);
  if (rc = WriteNode(t.db, p.left); !rc.ok()) return rc;
  if (next != 0 && !(rc = WriteLinkedLong(t.db, next, layout::node::kPrevLeaf, p.left.number)).ok())
    return rc;
  // The right node's children now belong to the left one.
  if (!leaf && !(rc = SetParentOf(t.db, movedChildren, p.left.number)).ok()) return rc;
  // Unlinking changes the chain links of neighbouring pages in the file, so
  // it comes after every write of an image read before.
  return ReleaseIndexPage(t.db, t.index, p.right.number, r.Kind());
}

// The empty internal root gives way to its only child.
Code ShrinkRoot(const Tree& t, int32_t oldRoot, int32_t child) {
  Code rc = WriteLinkedLong(t.db, child, layout::node::kParent, 0);
  if (rc.ok()) rc = StoreRoot(t.db, t.index, child);
  if (rc.ok()) rc = ReleaseIndexPage(t.db, t.index, oldRoot, layout::kind::kNode);
  return rc;
}

// Restores the fill of the node at level (written, under its limit) and
// of every ancestor that loses a key by it.
Code Refill(const Tree& t, NodePage node, int level) {
  IndexDescriptor& index = t.index;
  for (;; --level) {
    const auto up = static_cast<size_t>(level - 1);
    const int32_t parentPage = index.pathPage[up];
    if (node.View().Parent() != parentPage) return QnErrBadTree;
    Pair pair;
    Code rc = ReadNode(t.db, index, parentPage, pair.parent);
    if (!rc.ok()) return rc;
    SiblingPages s;
    if (rc = SiblingsOf(index, pair.parent.View(), index.path[up], s); !rc.ok()) return rc;
    const int32_t limit = LendLimit(index, node.View().IsLeaf());
    NodePage left, right;
    if (s.left != 0 && !(rc = ReadNode(t.db, index, s.left, left)).ok()) return rc;
    if (s.left != 0 && left.View().KeyCount() > limit) {
      pair.left = left;
      pair.right = node;
      pair.separator = s.leftSeparator;
      return Share(t, pair);
    }
    if (s.right != 0 && !(rc = ReadNode(t.db, index, s.right, right)).ok()) return rc;
    if (s.right != 0 && right.View().KeyCount() > limit) {
      pair.left = node;
      pair.right = right;
      pair.separator = s.rightSeparator;
      return Share(t, pair);
    }
    if (s.left == 0 && s.right == 0) return QnOk;
    pair.left = s.left != 0 ? left : node;
    pair.right = s.left != 0 ? node : right;
    pair.separator = s.left != 0 ? s.leftSeparator : s.rightSeparator;
    // Sharing keys takes none from the parent, so the refill ends there; so
    // it does when the pair can neither merge nor share (both nodes keep
    // their keys and the tree stays sound). Only a merge takes a key from
    // the parent and may leave it short in turn.
    if (!MergeFits(pair)) return CanShare(index, pair) ? Share(t, pair) : Code(QnOk);
    rc = Merge(t, pair);
    if (!rc.ok()) return rc;
    // Upward, the limit is the minimum fill; the parent is read again, as
    // the step may have changed it.
    if (rc = ReadNode(t.db, index, parentPage, node); !rc.ok()) return rc;
    const Node parent = node.View();
    if (parent.KeyCount() > index.minimumFill) return QnOk;
    if (level - 1 == 0) {
      if (parent.KeyCount() > 0) return QnOk;
      return ShrinkRoot(t, parentPage, parent.Child(0));
    }
  }
}

// Takes the record out of the key's duplicate list: the list's first
// record replaces a leaf record that is the one removed.
Code RemoveFromList(const Tree& t, NodePage& leaf, int32_t slot, int32_t record) {
  Node n = leaf.View();
  int32_t list = n.DupList(slot);
  int32_t kept = n.Record(slot);
  Code rc = kept == record ? DupListTakeFirst(t.db, list, kept) : DupListRemove(t.db, list, record);
  if (!rc.ok()) return rc;
  if (rc = ReadNode(t.db, t.index, leaf.number, leaf); !rc.ok()) return rc;
  n = leaf.View();
  n.SetRecord(slot, kept);
  n.SetDupList(slot, list);
  return WriteNode(t.db, leaf);
}

Code DeleteFromTree(const Tree& t, const uint8_t* key, int32_t record) {
  IndexDescriptor& index = t.index;
  if (index.rootPage == 0) return QnErrNoRecord;
  int32_t page = index.rootPage;
  int16_t compare = 0;
  Code rc = TreeSearch(t.db, index, page, key, 0, compare);
  if (!rc.ok()) return rc;
  if (compare != 0) return QnErrNoRecord;
  const int32_t slot = index.path[static_cast<size_t>(index.depth)];
  // The key leaves the leaf where the search left it, in the page buffer,
  // and the leaf is written from there; the work that reads other pages
  // first gets a copy of its own.
  Node n = BufferedNode(t.db, index, rc);
  if (!rc.ok()) return rc;
  NodePage leaf;
  if (n.DupList(slot) != 0) {
    if (rc = TakeBufferedNode(t.db, index, page, leaf); !rc.ok()) return rc;
    return RemoveFromList(t, leaf, slot, record);
  }
  if (n.Record(slot) != record) return QnErrNoRecord;
  int32_t removed = 0;
  if (rc = n.RemoveEntry(slot, nullptr, removed); !rc.ok()) return rc;
  const int32_t keys = n.KeyCount();
  const bool refill = index.depth > 0 && keys < LendLimit(index, true);
  if (refill)
    if (rc = TakeBufferedNode(t.db, index, page, leaf); !rc.ok()) return rc;
  if (rc = WriteBufferedNode(t.db, page); !rc.ok()) return rc;
  if (index.depth == 0) {
    if (keys > 0) return QnOk;
    // The last key left the root leaf: the index is empty.
    if (rc = StoreRoot(t.db, index, 0); !rc.ok()) return rc;
    return ReleaseIndexPage(t.db, index, page, layout::kind::kLeaf);
  }
  return refill ? Refill(t, std::move(leaf), index.depth) : Code(QnOk);
}

// Reads the pair and parent for the public merge and redistribution.
Code ReadPair(const Tree& t, int16_t separatorSlot, int32_t leftPage, int32_t rightPage,
              int32_t parentPage, Pair& pair) {
  Code rc = ReadNode(t.db, t.index, leftPage, pair.left);
  if (rc.ok()) rc = ReadNode(t.db, t.index, rightPage, pair.right);
  if (rc.ok()) rc = ReadNode(t.db, t.index, parentPage, pair.parent);
  if (rc.ok() && (separatorSlot < 1 || separatorSlot > pair.parent.View().KeyCount()))
    rc = QnErrNoRecord;
  pair.separator = separatorSlot;
  return rc;
}

Code ReportParent(const Db& db, int32_t parentPage, int16_t& keys, int16_t& pointers) {
  NodeHeader header;
  const Code rc = ReadNodeHeader(db, parentPage, header);
  keys = header.keyCount;
  pointers = header.pointerCount;
  return rc;
}

// Reads two siblings and their parent, joins or shares them with change,
// and reports the parent's counts afterwards.
template <typename Change>
Code ChangeSiblings(const Tree& t, int16_t separatorSlot, int32_t leftPage, int32_t rightPage,
                    int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers, Change change) {
  Pair pair;
  Code rc = ReadPair(t, separatorSlot, leftPage, rightPage, parentPage, pair);
  if (rc.ok()) rc = change(pair);
  if (rc.ok()) rc = ReportParent(t.db, parentPage, parentKeys, parentPointers);
  return rc;
}

}  // namespace

Code KeyDelete(const Db& db, IndexDescriptor& index, const uint8_t* key, int32_t record) {
  if (index.keyLength <= 0) return QnErrNoSuchIndex;
  // The header-page lock before the index lock, the order every change
  // keeps; the delete is one change, or one scope of the caller's.
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const IndexLock lock(db, index, IndexAccess::kChange);
  if (!lock.held()) return lock.code();
  if (const Code rc = DeleteFromTree(Tree{db, index}, key, record); !rc.ok()) return rc;
  return header.Finish(AdvanceChangeCounter(db, index));
}

Code FindSiblings(const Db& db, const IndexDescriptor& index, int32_t parentPage, int16_t pathEntry,
                  Siblings& siblings) {
  siblings = {};
  NodePage parent;
  Code rc = ReadNode(db, index, parentPage, parent);
  if (!rc.ok()) return rc;
  SiblingPages s;
  if (rc = SiblingsOf(index, parent.View(), pathEntry, s); !rc.ok()) return rc;
  siblings.leftPage = s.left;
  siblings.rightPage = s.right;
  NodeHeader header;
  if (s.left != 0) {
    rc = ReadNodeHeader(db, s.left, header);
    siblings.leftKeys = header.keyCount;
    siblings.leftPointers = header.pointerCount;
    if (!rc.ok()) return rc;
  }
  if (s.right != 0) {
    rc = ReadNodeHeader(db, s.right, header);
    siblings.rightKeys = header.keyCount;
    siblings.rightPointers = header.pointerCount;
  }
  return rc;
}

Code MergeNodes(const Db& db, IndexDescriptor& index, int16_t separatorSlot, int32_t leftPage,
                int32_t rightPage, int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers) {
  const Tree t{db, index};
  return ChangeSiblings(t, separatorSlot, leftPage, rightPage, parentPage, parentKeys, parentPointers,
                        [&](Pair& pair) { return Merge(t, pair); });
}

Code Redistribute(const Db& db, IndexDescriptor& index, int16_t separatorSlot, int32_t leftPage,
                  int32_t rightPage, int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers) {
  const Tree t{db, index};
  return ChangeSiblings(t, separatorSlot, leftPage, rightPage, parentPage, parentKeys, parentPointers,
                        [&](Pair& pair) { return Share(t, pair); });
}

}  // namespace quarn::detail
