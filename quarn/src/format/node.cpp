#include "format/node.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quarn::detail {

namespace ln = layout::node;

NodeGeometry ComputeNodeGeometry(int32_t pageSize, int32_t keyLength) {
  NodeGeometry g;
  g.pageSize = pageSize;
  g.keyLength = keyLength;
  // A key longer than the page (a damaged definition) fits no node: both
  // capacities stay 0, which loading refuses, and the sums below cannot
  // overflow.
  if (keyLength <= 0 || keyLength > pageSize || pageSize <= layout::node::kInternalReserve) return g;
  g.internalCapacity = (pageSize - layout::node::kInternalReserve) /
                       (keyLength + layout::node::kPointerSize);
  g.leafCapacity = (pageSize - layout::node::kLeafReserve) /
                   (keyLength + layout::node::kLeafEntryExtra);
  g.childArray = layout::node::kKeys + g.internalCapacity * keyLength;
  g.recordArray = layout::node::kKeys + g.leafCapacity * keyLength;
  g.dupArray = g.recordArray + g.leafCapacity * layout::node::kPointerSize;
  return g;
}

int16_t Node::Kind() const { return bytes::GetWord(page_, layout::page::kKind); }
bool Node::IsLeaf() const { return Kind() == layout::kind::kLeaf; }
int32_t Node::Capacity() const { return IsLeaf() ? g_->leafCapacity : g_->internalCapacity; }
int32_t Node::KeyCount() const { return static_cast<uint16_t>(bytes::GetWord(page_, ln::kKeyCount)); }
int32_t Node::PointerCount() const {
  return static_cast<uint16_t>(bytes::GetWord(page_, ln::kPointerCount));
}
int32_t Node::Parent() const { return bytes::GetLong(page_, ln::kParent); }
int32_t Node::PrevLeaf() const { return bytes::GetLong(page_, ln::kPrevLeaf); }
int32_t Node::NextLeaf() const { return bytes::GetLong(page_, ln::kNextLeaf); }

void Node::SetCounts(int32_t keys) {
  bytes::PutWord(page_, ln::kKeyCount, keys);
  bytes::PutWord(page_, ln::kPointerCount, IsLeaf() ? keys : keys + 1);
}
void Node::SetParent(int32_t page) { bytes::PutLong(page_, ln::kParent, page); }
void Node::SetPrevLeaf(int32_t page) { bytes::PutLong(page_, ln::kPrevLeaf, page); }
void Node::SetNextLeaf(int32_t page) { bytes::PutLong(page_, ln::kNextLeaf, page); }

uint8_t* Node::Key(int32_t slot) const { return page_ + ln::kKeys + (slot - 1) * g_->keyLength; }
int32_t Node::Child(int32_t i) const { return bytes::GetLong(page_, g_->childArray + 4 * i); }
void Node::SetChild(int32_t i, int32_t page) { bytes::PutLong(page_, g_->childArray + 4 * i, page); }
int32_t Node::Record(int32_t slot) const { return bytes::GetLong(page_, g_->recordArray + 4 * (slot - 1)); }
void Node::SetRecord(int32_t slot, int32_t a) { bytes::PutLong(page_, g_->recordArray + 4 * (slot - 1), a); }
int32_t Node::DupList(int32_t slot) const { return bytes::GetLong(page_, g_->dupArray + 4 * (slot - 1)); }
void Node::SetDupList(int32_t slot, int32_t a) { bytes::PutLong(page_, g_->dupArray + 4 * (slot - 1), a); }

Code Node::Check() const {
  const int16_t kind = Kind();
  if (kind != layout::kind::kNode && kind != layout::kind::kLeaf) return QnErrBadPageKind;
  const int32_t n = KeyCount();
  if (g_->leafCapacity < layout::node::kMinLeafCapacity || n > Capacity()) return QnErrBadTree;
  if (PointerCount() != (IsLeaf() ? n : n + 1)) return QnErrBadTree;
  return QnOk;
}

Node::Content Node::Take() const {
  Content c;
  const int32_t n = KeyCount(), k = g_->keyLength;
  c.keys.assign(Key(1), Key(1) + static_cast<size_t>(n) * k);
  if (IsLeaf()) {
    for (int32_t s = 1; s <= n; ++s) {
      c.pointers.push_back(Record(s));
      c.dupLists.push_back(DupList(s));
    }
  } else {
    for (int32_t i = 0; i <= n; ++i) c.pointers.push_back(Child(i));
  }
  return c;
}

void Node::Put(const Content& c) {
  const int32_t k = g_->keyLength;
  const auto n = static_cast<int32_t>(c.keys.size() / static_cast<size_t>(k));
  // Clear the key area and the pointer arrays up to the end of the page's
  // used part, then lay the content down from the start.
  std::memset(page_ + ln::kKeys, 0, static_cast<size_t>(g_->pageSize - ln::kKeys));
  // An empty content (two nodes of a damaged tree merged) copies no key.
  if (!c.keys.empty()) std::memcpy(Key(1), c.keys.data(), c.keys.size());
  if (IsLeaf()) {
    for (int32_t s = 1; s <= n; ++s) {
      SetRecord(s, c.pointers[static_cast<size_t>(s - 1)]);
      SetDupList(s, c.dupLists[static_cast<size_t>(s - 1)]);
    }
  } else {
    for (int32_t i = 0; i <= n; ++i) SetChild(i, c.pointers[static_cast<size_t>(i)]);
  }
  SetCounts(n);
}

namespace {

// Moves count items of size bytes from index from to index from + by (by
// is 1 or -1) within an array.
void Shift(uint8_t* array, int32_t size, int32_t from, int32_t count, int32_t by) {
  if (count > 0)
    std::memmove(array + static_cast<ptrdiff_t>(from + by) * size,
                 array + static_cast<ptrdiff_t>(from) * size, static_cast<size_t>(count) * size);
}

}  // namespace

void Node::ClearPast(int32_t n) {
  const auto clear = [&](int32_t from, int32_t to) {
    if (to > from) std::memset(page_ + from, 0, static_cast<size_t>(to - from));
  };
  const int32_t keysEnd = ln::kKeys + n * g_->keyLength;
  if (IsLeaf()) {
    clear(keysEnd, g_->recordArray);
    clear(g_->recordArray + 4 * n, g_->dupArray);
    clear(g_->dupArray + 4 * n, g_->pageSize);
  } else {
    clear(keysEnd, g_->childArray);
    clear(g_->childArray + 4 * (n + 1), g_->pageSize);
  }
}

// Both change the node in place and leave the bytes Put would leave for the
// same content: the entries in order from the start of each array, every
// other byte past the header cleared.
Code Node::InsertEntry(const uint8_t* key, int32_t pointer, int32_t slot) {
  const int32_t n = KeyCount();
  const int32_t lowest = IsLeaf() ? 1 : 0;
  if (slot < lowest || slot > Capacity() || n >= Capacity()) return QnErrNoRecord;
  // An internal slot 0 names child C0 and puts the key first.
  const int32_t keySlot = std::clamp(slot, 1, n + 1);
  const int32_t k = g_->keyLength;
  Shift(page_ + ln::kKeys, k, keySlot - 1, n - keySlot + 1, 1);
  std::memcpy(Key(keySlot), key, static_cast<size_t>(k));
  if (IsLeaf()) {
    Shift(page_ + g_->recordArray, 4, keySlot - 1, n - keySlot + 1, 1);
    Shift(page_ + g_->dupArray, 4, keySlot - 1, n - keySlot + 1, 1);
    SetRecord(keySlot, pointer);
    SetDupList(keySlot, 0);
  } else {
    const int32_t child = std::min(slot, n + 1);
    Shift(page_ + g_->childArray, 4, child, n + 1 - child, 1);
    SetChild(child, pointer);
  }
  ClearPast(n + 1);
  SetCounts(n + 1);
  return QnOk;
}

Code Node::RemoveEntry(int32_t slot, uint8_t* keyOut, int32_t& removed) {
  removed = 0;
  const int32_t n = KeyCount();
  if (slot < 1 || slot > Capacity()) return QnErrNoRecord;
  if (slot > n) return QnOk;  // nothing stored there: counts stay (not below 0)
  if (n > Capacity()) return QnErrBadTree;  // the arrays would run past their ends
  const int32_t k = g_->keyLength;
  if (keyOut != nullptr) std::memcpy(keyOut, Key(slot), static_cast<size_t>(k));
  Shift(page_ + ln::kKeys, k, slot, n - slot, -1);
  if (IsLeaf()) {
    removed = Record(slot);
    Shift(page_ + g_->recordArray, 4, slot, n - slot, -1);
    Shift(page_ + g_->dupArray, 4, slot, n - slot, -1);
  } else {
    removed = Child(slot);
    Shift(page_ + g_->childArray, 4, slot + 1, n - slot, -1);
  }
  ClearPast(n - 1);
  SetCounts(n - 1);
  return QnOk;
}

Code NodeHeader::Decode(const uint8_t* page, NodeHeader& h) {
  h = NodeHeader{};
  h.kind = bytes::GetWord(page, layout::page::kKind);
  if (h.kind != layout::kind::kNode && h.kind != layout::kind::kLeaf) return QnErrBadPageKind;
  h.parent = bytes::GetLong(page, ln::kParent);
  h.keyCount = bytes::GetWord(page, ln::kKeyCount);
  h.pointerCount = bytes::GetWord(page, ln::kPointerCount);
  if (h.IsLeaf()) {
    h.prevLeaf = bytes::GetLong(page, ln::kPrevLeaf);
    h.nextLeaf = bytes::GetLong(page, ln::kNextLeaf);
  }
  return QnOk;
}

}  // namespace quarn::detail
