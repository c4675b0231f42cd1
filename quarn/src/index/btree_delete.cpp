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

#include "index/btree.h"
#include "index/duplist.h"
#include "api/engine_state.h"
#include "index/index_pages.h"
#include "index/keys.h"
#include "format/layout.h"

namespace {

using btree::Node;
using btree::NodePage;

eng::IndexDescriptor& Index() { return eng::Engine().index; }

// Sibling pages of a child from its parent and its path entry.
struct SiblingPages {
  int32_t left = 0, right = 0;
  int32_t leftSeparator = 0, rightSeparator = 0;  // parent key between the pair
};

int16_t SiblingsOf(const Node& parent, int16_t entry, SiblingPages& s) {
  s = {};
  const int32_t n = parent.KeyCount();
  const int32_t magnitude = entry < 0 ? -entry : entry;
  if (entry == 0 || magnitude > Index().geometry.internalCapacity) return QnErrNoRecord;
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
int32_t LendLimit(bool leaf) {
  return leaf ? Index().geometry.leafCapacity / 2 : Index().minimumFill;
}

bool MergeFits(Pair& p) {
  const Node l = p.left.View(), r = p.right.View();
  return l.KeyCount() + r.KeyCount() + (l.IsLeaf() ? 0 : 1) < l.Capacity();
}

// Whether the keys of the pair can be shared so that both keep a sound
// share: leaves at least V div 2 on the left, internal nodes a total above
// the minimum fill.
bool CanShare(Pair& p) {
  const Node l = p.left.View(), r = p.right.View();
  const int32_t total = l.KeyCount() + r.KeyCount();
  if (l.IsLeaf()) return (total + 1) / 2 >= LendLimit(true);
  return total >= Index().minimumFill + 1;
}

int16_t WritePair(Pair& p) {
  int16_t rc = btree::WriteNode(p.left);
  if (rc == QnOk) rc = btree::WriteNode(p.right);
  if (rc == QnOk) rc = btree::WriteNode(p.parent);
  return rc;
}

// The pair's content as one sequence: the left's keys, for internal nodes
// the parent's separator (it comes down between the halves), the right's
// keys; their pointers in the same order.
Node::Content Joined(Pair& p) {
  const Node l = p.left.View(), r = p.right.View(), parent = p.parent.View();
  Node::Content all = l.Take();
  const Node::Content second = r.Take();
  if (!l.IsLeaf()) {
    const uint8_t* sep = parent.Key(p.separator);
    all.keys.insert(all.keys.end(), sep, sep + Index().keyLength);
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
int16_t Share(Pair& p) {
  if (!SameFamily(p) || !CanShare(p)) return QnErrNoRecord;
  Node l = p.left.View(), r = p.right.View(), parent = p.parent.View();
  const auto k = static_cast<size_t>(Index().keyLength);
  const bool leaf = l.IsLeaf();
  const Node::Content all = Joined(p);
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
  int16_t rc = WritePair(p);
  if (rc == QnOk && !leaf) rc = btree::SetChildParents(p.left);
  if (rc == QnOk && !leaf) rc = btree::SetChildParents(p.right);
  return rc;
}

// Merges the right node into the left one: the separator comes down
// between internal halves; the right node leaves the leaf list and the
// index. Shares the keys instead when the merged node would be full.
int16_t Merge(Pair& p) {
  if (!SameFamily(p)) return QnErrBadTree;
  if (!MergeFits(p)) return Share(p);
  Node l = p.left.View(), r = p.right.View(), parent = p.parent.View();
  const bool leaf = l.IsLeaf();
  const Node::Content all = Joined(p);
  const std::vector<int32_t> movedChildren = leaf ? std::vector<int32_t>{} : r.Take().pointers;
  int32_t removed = 0;
  int16_t rc = parent.RemoveEntry(p.separator, nullptr, removed);
  if (rc == QnOk && removed != p.right.number) rc = QnErrBadTree;
  if (rc == QnOk) rc = btree::WriteNode(p.parent);
  if (rc != QnOk) return rc;
  l.Put(all);
  const int32_t next = leaf ? r.NextLeaf() : 0;
  if (leaf) l.SetNextLeaf(next);
  if (rc = btree::WriteNode(p.left); rc != QnOk) return rc;
  if (next != 0 && (rc = btree::WritePageLong(next, layout::node::kPrevLeaf, p.left.number)) != QnOk)
    return rc;
  // The right node's children now belong to the left one.
  if (!leaf) {
    for (const int32_t child : movedChildren)
      if ((rc = btree::WritePageLong(child, layout::node::kParent, p.left.number)) != QnOk) return rc;
  }
  // Unlinking changes the chain links of neighbouring pages in the file, so
  // it comes after every write of an image read before.
  return btree::ReleaseIndexPage(p.right.number, r.Kind());
}

// The empty internal root gives way to its only child.
int16_t ShrinkRoot(int32_t oldRoot, int32_t child) {
  int16_t rc = btree::WritePageLong(child, layout::node::kParent, 0);
  if (rc == QnOk) rc = keys::StoreRoot(child);
  if (rc == QnOk) rc = btree::ReleaseIndexPage(oldRoot, layout::kind::kNode);
  return rc;
}

// Restores the fill of the node at level (written, under its limit) and
// of every ancestor that loses a key by it.
int16_t Refill(NodePage node, int level) {
  eng::IndexDescriptor& index = Index();
  for (;; --level) {
    const auto up = static_cast<size_t>(level - 1);
    const int32_t parentPage = index.pathPage[up];
    if (node.View().Parent() != parentPage) return QnErrBadTree;
    Pair pair;
    int16_t rc = btree::ReadNode(parentPage, pair.parent);
    if (rc != QnOk) return rc;
    SiblingPages s;
    if (rc = SiblingsOf(pair.parent.View(), index.path[up], s); rc != QnOk) return rc;
    const int32_t limit = LendLimit(node.View().IsLeaf());
    NodePage left, right;
    if (s.left != 0 && (rc = btree::ReadNode(s.left, left)) != QnOk) return rc;
    if (s.left != 0 && left.View().KeyCount() > limit) {
      pair.left = left;
      pair.right = node;
      pair.separator = s.leftSeparator;
      return Share(pair);
    }
    if (s.right != 0 && (rc = btree::ReadNode(s.right, right)) != QnOk) return rc;
    if (s.right != 0 && right.View().KeyCount() > limit) {
      pair.left = node;
      pair.right = right;
      pair.separator = s.rightSeparator;
      return Share(pair);
    }
    if (s.left == 0 && s.right == 0) return QnOk;
    pair.left = s.left != 0 ? left : node;
    pair.right = s.left != 0 ? node : right;
    pair.separator = s.left != 0 ? s.leftSeparator : s.rightSeparator;
    // Sharing keys takes none from the parent, so the refill ends there; so
    // it does when the pair can neither merge nor share (both nodes keep
    // their keys and the tree stays sound). Only a merge takes a key from
    // the parent and may leave it short in turn.
    if (!MergeFits(pair)) return CanShare(pair) ? Share(pair) : QnOk;
    rc = Merge(pair);
    if (rc != QnOk) return rc;
    // Upward, the limit is the minimum fill; the parent is read again, as
    // the step may have changed it.
    if (rc = btree::ReadNode(parentPage, node); rc != QnOk) return rc;
    const Node parent = node.View();
    if (parent.KeyCount() > index.minimumFill) return QnOk;
    if (level - 1 == 0) {
      if (parent.KeyCount() > 0) return QnOk;
      return ShrinkRoot(parentPage, parent.Child(0));
    }
  }
}

// Takes the record out of the key's duplicate list: the list's first
// record replaces a leaf record that is the one removed.
int16_t RemoveFromList(NodePage& leaf, int32_t slot) {
  const int32_t record = Index().keyRecord;
  Node n = leaf.View();
  int32_t list = n.DupList(slot);
  int32_t kept = n.Record(slot);
  int16_t rc = kept == record ? duplist::TakeFirst(list, kept) : duplist::Remove(list, record);
  if (rc != QnOk) return rc;
  if (rc = btree::ReadNode(leaf.number, leaf); rc != QnOk) return rc;
  n = leaf.View();
  n.SetRecord(slot, kept);
  n.SetDupList(slot, list);
  return btree::WriteNode(leaf);
}

int16_t DeleteFromTree(const uint8_t* key) {
  eng::IndexDescriptor& index = Index();
  if (index.rootPage == 0) return QnErrNoRecord;
  int32_t page = index.rootPage;
  int16_t compare = 0;
  int16_t rc = QnTreeSearch(page, key, 0, compare);
  if (rc != QnOk) return rc;
  if (compare != 0) return QnErrNoRecord;
  NodePage leaf;
  if (rc = btree::TakeBufferedNode(page, leaf); rc != QnOk) return rc;
  const int32_t slot = index.path[static_cast<size_t>(index.depth)];
  Node n = leaf.View();
  if (n.DupList(slot) != 0) return RemoveFromList(leaf, slot);
  if (n.Record(slot) != index.keyRecord) return QnErrNoRecord;
  int32_t removed = 0;
  if (rc = n.RemoveEntry(slot, nullptr, removed); rc != QnOk) return rc;
  if (rc = btree::WriteNode(leaf); rc != QnOk) return rc;
  if (index.depth == 0) {
    if (n.KeyCount() > 0) return QnOk;
    // The last key left the root leaf: the index is empty.
    if (rc = keys::StoreRoot(0); rc != QnOk) return rc;
    return btree::ReleaseIndexPage(page, layout::kind::kLeaf);
  }
  if (n.KeyCount() >= LendLimit(true)) return QnOk;
  return Refill(leaf, index.depth);
}

}  // namespace

int16_t QnKeyDelete(const uint8_t* key) {
  eng::IndexDescriptor& index = Index();
  if (index.keyLength <= 0) return QnErrNoSuchIndex;
  int16_t rc = QnLockIndex();
  if (rc != QnOk) return rc;
  rc = keys::RefreshRootAndCounter();
  if (rc == QnOk) rc = DeleteFromTree(key);
  if (rc == QnOk) rc = keys::AdvanceChangeCounter();
  QnUnlockIndex();
  return rc;
}

int16_t QnFindSiblings(int32_t parentPage, int16_t pathEntry, QnSiblings& siblings) {
  siblings = {};
  NodePage parent;
  int16_t rc = btree::ReadNode(parentPage, parent);
  if (rc != QnOk) return rc;
  SiblingPages s;
  if (rc = SiblingsOf(parent.View(), pathEntry, s); rc != QnOk) return rc;
  int16_t kind = 0, internal = 0;
  int32_t parentOfSibling = 0, prev = 0, next = 0;
  siblings.leftPage = s.left;
  siblings.rightPage = s.right;
  if (s.left != 0 && (rc = QnReadNodeHeader(s.left, kind, internal, parentOfSibling, siblings.leftKeys,
                                            siblings.leftPointers, prev, next)) != QnOk)
    return rc;
  if (s.right != 0)
    rc = QnReadNodeHeader(s.right, kind, internal, parentOfSibling, siblings.rightKeys,
                          siblings.rightPointers, prev, next);
  return rc;
}

namespace {

// Reads the pair and parent for the public merge and redistribution.
int16_t ReadPair(int16_t separatorSlot, int32_t leftPage, int32_t rightPage, int32_t parentPage,
                 Pair& pair) {
  int16_t rc = btree::ReadNode(leftPage, pair.left);
  if (rc == QnOk) rc = btree::ReadNode(rightPage, pair.right);
  if (rc == QnOk) rc = btree::ReadNode(parentPage, pair.parent);
  if (rc == QnOk && (separatorSlot < 1 || separatorSlot > pair.parent.View().KeyCount()))
    rc = QnErrNoRecord;
  pair.separator = separatorSlot;
  return rc;
}

int16_t ReportParent(int32_t parentPage, int16_t& keys, int16_t& pointers) {
  int16_t kind = 0, internal = 0;
  int32_t grandparent = 0, prev = 0, next = 0;
  return QnReadNodeHeader(parentPage, kind, internal, grandparent, keys, pointers, prev, next);
}

}  // namespace

namespace {

// Reads two siblings and their parent, joins or shares them with change,
// and reports the parent's counts afterwards.
template <typename Change>
int16_t ChangeSiblings(int16_t separatorSlot, int32_t leftPage, int32_t rightPage,
                       int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers,
                       Change change) {
  Pair pair;
  int16_t rc = ReadPair(separatorSlot, leftPage, rightPage, parentPage, pair);
  if (rc == QnOk) rc = change(pair);
  if (rc == QnOk) rc = ReportParent(parentPage, parentKeys, parentPointers);
  return rc;
}

}  // namespace

int16_t QnMergeNodes(int16_t separatorSlot, int32_t leftPage, int32_t rightPage,
                     int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers) {
  return ChangeSiblings(separatorSlot, leftPage, rightPage, parentPage, parentKeys,
                        parentPointers, [](Pair& pair) { return Merge(pair); });
}

int16_t QnRedistribute(int16_t separatorSlot, int32_t leftPage, int32_t rightPage,
                       int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers) {
  return ChangeSiblings(separatorSlot, leftPage, rightPage, parentPage, parentKeys,
                        parentPointers, [](Pair& pair) { return Share(pair); });
}
