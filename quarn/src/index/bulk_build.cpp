#include "index/bulk_build.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "format/index_entry.h"
#include "format/layout.h"
#include "index/btree_node.h"
#include "index/definitions.h"
#include "index/duplist.h"
#include "index/index_pages.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

void BulkKeys::Add(const uint8_t* key, int32_t record) {
  const size_t n = records_.size();
  if (n == blocks_.size() * kBlockKeys)
    blocks_.push_back(
        std::make_unique_for_overwrite<uint8_t[]>(kBlockKeys * static_cast<size_t>(keyLength_)));
  records_.push_back(record);
  std::memcpy(At(n), key, static_cast<size_t>(keyLength_));
}

void BulkKeys::DropLast() {
  if (records_.empty()) return;
  records_.pop_back();
  if (records_.size() == (blocks_.size() - 1) * kBlockKeys) blocks_.pop_back();
}

namespace {

// The keys in the engine's order as runs of equal keys: the entry numbers
// sorted, equal keys in the order they were added, and where each run
// starts. A run's first entry is the key's leaf entry.
struct KeyRuns {
  std::vector<uint32_t> order;
  std::vector<size_t> starts;

  size_t Count() const { return starts.size(); }
  uint32_t First(size_t run) const { return order[starts[run]]; }
};

// Keys whose segments are all text compare as their bytes do once the
// letters of the case-blind segments are folded to upper case and the bytes
// of the descending ones inverted (CompareKeys compares text byte by byte,
// unsigned): the images of the keys with those changes made sort byte by
// byte in the engine's order, at a fraction of the cost. Empty when a
// segment has another type, or the segments do not cover the key exactly.
std::vector<uint8_t> ByteOrderImages(const IndexDescriptor& index, const BulkKeys& keys) {
  int64_t covered = 0;
  for (const QnSegmentDef& s : index.segments) {
    if ((s.type != QnString && s.type != QnStringCS) || s.length < 1) return {};
    covered += s.length;
  }
  if (covered != index.keyLength) return {};
  // Each segment's bytes through the table of its order.
  struct Span {
    size_t at, length;
    std::array<uint8_t, 256> image;
  };
  std::vector<Span> spans;
  size_t at = 0;
  for (const QnSegmentDef& s : index.segments) {
    Span span{at, static_cast<size_t>(s.length), {}};
    for (int b = 0; b < 256; ++b) {
      int folded = s.type == QnString && b >= 'a' && b <= 'z' ? b - 0x20 : b;
      span.image[static_cast<size_t>(b)] = static_cast<uint8_t>(s.descending != 0 ? 0xFF - folded : folded);
    }
    spans.push_back(span);
    at += span.length;
  }
  const auto k = static_cast<size_t>(index.keyLength);
  std::vector<uint8_t> images(keys.size() * k);
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint8_t* key = keys.Key(i);
    uint8_t* image = images.data() + i * k;
    for (const Span& span : spans)
      for (size_t b = span.at; b < span.at + span.length; ++b) image[b] = span.image[key[b]];
  }
  return images;
}

// Sorts the entry numbers in order by their images (k bytes each), stably:
// by one byte at a time, the first byte first, each group of entries equal
// so far sorted on by the next byte (a counting pass that keeps the order
// within a byte's group), small groups by insertion. The groups still to
// sort wait on a list rather than in nested calls, since a long key could
// go as deep as its length.
void SortByImages(const std::vector<uint8_t>& images, size_t k, std::vector<uint32_t>& order) {
  constexpr size_t kInsertionMost = 24;
  struct Group {
    size_t first, count, depth;
  };
  std::vector<uint32_t> spare(order.size());
  std::vector<Group> groups{{0, order.size(), 0}};
  const auto byte = [&](uint32_t entry, size_t depth) { return images[entry * k + depth]; };
  while (!groups.empty()) {
    const Group g = groups.back();
    groups.pop_back();
    uint32_t* entries = order.data() + g.first;
    if (g.count < 2 || g.depth == k) continue;  // all equal: in the order they came
    if (g.count <= kInsertionMost) {
      const auto less = [&](uint32_t a, uint32_t b) {
        return std::memcmp(&images[a * k + g.depth], &images[b * k + g.depth], k - g.depth) < 0;
      };
      for (size_t i = 1; i < g.count; ++i) {
        const uint32_t entry = entries[i];
        size_t j = i;
        for (; j > 0 && less(entry, entries[j - 1]); --j) entries[j] = entries[j - 1];
        entries[j] = entry;
      }
      continue;
    }
    std::array<size_t, 256> counts{};
    for (size_t i = 0; i < g.count; ++i) ++counts[byte(entries[i], g.depth)];
    if (counts[byte(entries[0], g.depth)] == g.count) {
      groups.push_back({g.first, g.count, g.depth + 1});  // this byte tells none apart
      continue;
    }
    std::array<size_t, 256> next{};
    for (size_t b = 1; b < 256; ++b) next[b] = next[b - 1] + counts[b - 1];
    for (size_t i = 0; i < g.count; ++i) spare[next[byte(entries[i], g.depth)]++] = entries[i];
    std::copy_n(spare.begin(), g.count, entries);
    for (size_t b = 0, first = g.first; b < 256; first += counts[b], ++b)
      if (counts[b] > 1) groups.push_back({first, counts[b], g.depth + 1});
  }
}

// The keys in order and in runs, stable. CompareKeys is a strict weak
// order: the sign of the first segment that tells two keys apart, and a
// segment without an order tells none apart (CompareKeys is then positive
// both ways, so the keys stay in the order they came, as the descent of an
// insert leaves them). Two keys are one key when CompareKeys finds them
// equal, which for text keys is when their images are.
KeyRuns SortIntoRuns(const IndexDescriptor& index, const BulkKeys& keys) {
  KeyRuns runs;
  runs.order.resize(keys.size());
  std::iota(runs.order.begin(), runs.order.end(), 0U);
  const std::vector<uint8_t> images = ByteOrderImages(index, keys);
  const auto k = static_cast<size_t>(index.keyLength);
  const auto order = [&](uint32_t a, uint32_t b) {
    if (images.empty()) return CompareKeys(index, keys.Key(a), keys.Key(b));
    const int c = std::memcmp(images.data() + a * k, images.data() + b * k, k);
    return static_cast<int16_t>((c > 0) - (c < 0));
  };
  if (images.empty()) {
    std::stable_sort(runs.order.begin(), runs.order.end(),
                     [&](uint32_t a, uint32_t b) { return order(a, b) < 0; });
  } else {
    SortByImages(images, k, runs.order);
  }
  for (size_t i = 0; i < runs.order.size(); ++i) {
    if (i == 0 || order(runs.order[i - 1], runs.order[i]) != 0) runs.starts.push_back(i);
  }
  return runs;
}

// How many items (keys of a leaf, children of an internal node) each node
// of a level takes: `most` each, left to right; when the last node would
// hold fewer than `least`, the last two share theirs evenly. items >= 1.
std::vector<size_t> NodeSizes(size_t items, size_t most, size_t least) {
  std::vector<size_t> sizes((items + most - 1) / most, most);
  sizes.back() = items - (sizes.size() - 1) * most;
  const size_t n = sizes.size();
  if (n >= 2 && sizes[n - 1] < least) {
    const size_t both = sizes[n - 2] + sizes[n - 1];
    sizes[n - 2] = both - both / 2;
    sizes[n - 1] = both / 2;
  }
  return sizes;
}

// A node of the tree to be built: its page, the range of items it takes
// from the level below (key runs for a leaf, nodes for an internal node),
// its parent, and the entry number of the highest key of its subtree.
struct PlannedNode {
  int32_t page = 0;
  size_t first = 0;
  size_t count = 0;
  int32_t parent = 0;
  uint32_t highest = 0;
};
using Level = std::vector<PlannedNode>;

// The levels of the tree, leaves first, each node with its page allocated
// and linked into the index's chain.
Code PlanTree(const Db& db, const IndexDescriptor& index, size_t runs, std::vector<Level>& levels) {
  const NodeGeometry& g = index.geometry;
  size_t items = runs;
  for (bool leaves = true;; leaves = false) {
    // A leaf keeps at least V div 2 keys (fewer is an underflow); an
    // internal node more than the minimum fill, so minimum fill + 2
    // children.
    const std::vector<size_t> sizes =
        leaves ? NodeSizes(items, static_cast<size_t>(g.leafCapacity - 1), static_cast<size_t>(g.leafCapacity / 2))
               : NodeSizes(items, static_cast<size_t>(g.internalCapacity),
                           static_cast<size_t>(std::max<int32_t>(index.minimumFill, 0) + 2));
    Level level;
    size_t first = 0;
    for (const size_t size : sizes) {
      PlannedNode node;
      node.first = first;
      node.count = size;
      const int16_t kind = leaves ? layout::kind::kLeaf : layout::kind::kNode;
      if (const Code rc = AllocateIndexPage(db, index, kind, node.page); !rc.ok()) return rc;
      level.push_back(node);
      first += size;
    }
    if (!levels.empty()) {
      for (const PlannedNode& parent : level)
        for (size_t i = parent.first; i < parent.first + parent.count; ++i) levels.back()[i].parent = parent.page;
    }
    levels.push_back(std::move(level));
    if (levels.back().size() == 1) return QnOk;
    items = levels.back().size();
  }
}

// Makes the duplicate lists: every record of a key after its first is
// added to the key's list in the order the records came, as inserts add
// them, so the lists hold the same pieces in the same order.
Code BuildDuplicateLists(const Db& db, const IndexDescriptor& index, const BulkKeys& keys, const KeyRuns& runs,
                         std::vector<int32_t>& lists) {
  lists.assign(runs.Count(), 0);
  std::vector<uint32_t> runOf(keys.size());
  for (size_t r = 0; r < runs.Count(); ++r) {
    const size_t end = r + 1 < runs.Count() ? runs.starts[r + 1] : runs.order.size();
    for (size_t i = runs.starts[r]; i < end; ++i) runOf[runs.order[i]] = static_cast<uint32_t>(r);
  }
  for (uint32_t entry = 0; entry < keys.size(); ++entry) {
    const uint32_t run = runOf[entry];
    if (runs.First(run) == entry) continue;
    if (const Code rc = DupListAdd(db, index, lists[run], keys.Record(entry)); !rc.ok()) return rc;
  }
  return QnOk;
}

// Reads a planned node's page as allocation and the chain left it, lays
// its content down with its parent, and writes it.
Code WritePlannedNode(const Db& db, const IndexDescriptor& index, const PlannedNode& node,
                      const Node::Content& content, int32_t prevLeaf, int32_t nextLeaf) {
  NodePage image;
  if (const Code rc = ReadNewNode(db, index, node.page, image); !rc.ok()) return rc;
  Node n = image.View();
  n.Put(content);
  n.SetParent(node.parent);
  if (n.IsLeaf()) {
    n.SetPrevLeaf(prevLeaf);
    n.SetNextLeaf(nextLeaf);
  }
  return WriteNode(db, image);
}

Code WriteLeaves(const Db& db, const IndexDescriptor& index, const BulkKeys& keys, const KeyRuns& runs,
                 const std::vector<int32_t>& lists, Level& leaves) {
  const auto k = static_cast<size_t>(index.keyLength);
  for (size_t j = 0; j < leaves.size(); ++j) {
    PlannedNode& leaf = leaves[j];
    Node::Content content;
    content.keys.reserve(leaf.count * k);
    for (size_t r = leaf.first; r < leaf.first + leaf.count; ++r) {
      const uint32_t entry = runs.First(r);
      content.keys.insert(content.keys.end(), keys.Key(entry), keys.Key(entry) + k);
      content.pointers.push_back(keys.Record(entry));
      content.dupLists.push_back(lists[r]);
    }
    leaf.highest = runs.First(leaf.first + leaf.count - 1);
    const int32_t prev = j > 0 ? leaves[j - 1].page : 0;
    const int32_t next = j + 1 < leaves.size() ? leaves[j + 1].page : 0;
    if (const Code rc = WritePlannedNode(db, index, leaf, content, prev, next); !rc.ok()) return rc;
  }
  return QnOk;
}

// An internal node's separators are the highest keys of its children's
// subtrees, all but the last child's.
Code WriteInternalLevel(const Db& db, const IndexDescriptor& index, const BulkKeys& keys, const Level& below,
                        Level& level) {
  const auto k = static_cast<size_t>(index.keyLength);
  for (PlannedNode& node : level) {
    Node::Content content;
    for (size_t i = node.first; i < node.first + node.count; ++i) {
      const PlannedNode& child = below[i];
      content.pointers.push_back(child.page);
      if (i + 1 < node.first + node.count)
        content.keys.insert(content.keys.end(), keys.Key(child.highest), keys.Key(child.highest) + k);
    }
    node.highest = below[node.first + node.count - 1].highest;
    if (const Code rc = WritePlannedNode(db, index, node, content, 0, 0); !rc.ok()) return rc;
  }
  return QnOk;
}

// The change counter moves on once for every key, as the inserts of the
// keys one by one would move it: an index built over the same records
// comes out with the same definition entry either way.
Code AdvanceCounterForEachKey(const Db& db, IndexDescriptor& index, size_t keys) {
  int32_t counter = index.changeCounter;
  for (size_t i = 0; i < keys; ++i) counter = NextChangeCounter(counter);
  const Code rc =
      WriteLong(db, DefinitionPage(index), DefinitionField(index, layout::idxdef::kChangeCounter), counter);
  if (rc.ok()) index.changeCounter = counter;
  return rc;
}

bool HasTwoEqualKeys(const KeyRuns& runs) { return runs.Count() < runs.order.size(); }

Code BuildTree(const Db& db, IndexDescriptor& index, const BulkKeys& keys) {
  const NodeGeometry& g = index.geometry;
  if (g.leafCapacity < layout::node::kMinLeafCapacity || g.internalCapacity < 3 ||
      keys.keyLength() != index.keyLength)
    return QnErrBadPageKind;
  if (index.rootPage != 0) return QnErrNoRecord;
  const KeyRuns runs = SortIntoRuns(index, keys);
  if (index.unique && HasTwoEqualKeys(runs)) return QnErrDuplicate;
  std::vector<Level> levels;
  if (const Code rc = PlanTree(db, index, runs.Count(), levels); !rc.ok()) return rc;
  // The lists after the nodes: their pages stand at the front of the
  // index's chain, where an insert that starts a new list looks for room.
  std::vector<int32_t> lists;
  if (const Code rc = BuildDuplicateLists(db, index, keys, runs, lists); !rc.ok()) return rc;
  if (const Code rc = WriteLeaves(db, index, keys, runs, lists, levels.front()); !rc.ok()) return rc;
  for (size_t up = 1; up < levels.size(); ++up)
    if (const Code rc = WriteInternalLevel(db, index, keys, levels[up - 1], levels[up]); !rc.ok()) return rc;
  if (const Code rc = StoreRoot(db, index, levels.back().front().page); !rc.ok()) return rc;
  return AdvanceCounterForEachKey(db, index, keys.size());
}

}  // namespace

Code BulkBuild(const Db& db, IndexDescriptor& index, const BulkKeys& keys) {
  if (keys.empty()) return QnOk;
  if (index.keyLength <= 0) return QnErrNoSuchIndex;
  // The order every change keeps: the header-page lock, then the index's.
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const IndexLock lock(db, index, IndexAccess::kChange);
  if (!lock.held()) return lock.code();
  return header.Finish(BuildTree(db, index, keys));
}

}  // namespace quarn::detail
