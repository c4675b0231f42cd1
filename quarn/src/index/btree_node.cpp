// Node pages: field access, entry insertion and removal, the search inside
// a node, and reading and writing whole nodes.
#include "index/btree_node.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>

#include "format/bytes.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace ln = layout::node;

namespace btree {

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

int16_t Node::Check() const {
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
  std::memcpy(Key(1), c.keys.data(), c.keys.size());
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

int16_t Node::InsertEntry(const uint8_t* key, int32_t pointer, int32_t slot) {
  const int32_t n = KeyCount();
  const int32_t lowest = IsLeaf() ? 1 : 0;
  if (slot < lowest || slot > Capacity() || n >= Capacity()) return QnErrNoRecord;
  // An internal slot 0 names child C0 and puts the key first.
  const int32_t keySlot = std::clamp(slot, 1, n + 1);
  Content c = Take();
  const auto k = static_cast<size_t>(g_->keyLength);
  c.keys.insert(c.keys.begin() + static_cast<std::ptrdiff_t>((keySlot - 1) * k), key, key + k);
  if (IsLeaf()) {
    c.pointers.insert(c.pointers.begin() + (keySlot - 1), pointer);
    c.dupLists.insert(c.dupLists.begin() + (keySlot - 1), 0);
  } else {
    c.pointers.insert(c.pointers.begin() + std::min(slot, n + 1), pointer);
  }
  Put(c);
  return QnOk;
}

int16_t Node::RemoveEntry(int32_t slot, uint8_t* keyOut, int32_t& removed) {
  removed = 0;
  const int32_t n = KeyCount();
  if (slot < 1 || slot > Capacity()) return QnErrNoRecord;
  if (slot > n) return QnOk;  // nothing stored there: counts stay (not below 0)
  if (keyOut != nullptr) std::memcpy(keyOut, Key(slot), static_cast<size_t>(g_->keyLength));
  Content c = Take();
  const auto k = static_cast<size_t>(g_->keyLength);
  const auto at = static_cast<std::ptrdiff_t>((slot - 1) * k);
  c.keys.erase(c.keys.begin() + at, c.keys.begin() + at + static_cast<std::ptrdiff_t>(k));
  if (IsLeaf()) {
    removed = c.pointers[static_cast<size_t>(slot - 1)];
    c.pointers.erase(c.pointers.begin() + (slot - 1));
    c.dupLists.erase(c.dupLists.begin() + (slot - 1));
  } else {
    removed = c.pointers[static_cast<size_t>(slot)];
    c.pointers.erase(c.pointers.begin() + slot);
  }
  Put(c);
  return QnOk;
}

SearchResult SearchNode(const Node& node, const uint8_t* key, int16_t mode) {
  SearchResult r;
  const int32_t n = node.KeyCount();
  if (n == 0) {
    r.compare = -1;  // nothing in the node is lower
    return r;
  }
  const bool skipEqual = mode == kSearchSkipEqual;
  // Halving for the first slot whose key is not lower (mode 2: higher).
  int32_t lo = 1, hi = n + 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int16_t c = QnCompareKeys(key, node.Key(mid));
    if (c > 0 || (skipEqual && c == 0)) lo = mid + 1;
    else hi = mid;
  }
  r.slot = std::min(lo, n);
  r.compare = QnCompareKeys(key, node.Key(r.slot));
  return r;
}

Node NodePage::View() { return Node(bytes.data(), eng::Engine().index.geometry); }

NodePage BlankNode(int32_t page) {
  NodePage image;
  image.number = page;
  image.bytes.assign(static_cast<size_t>(eng::Engine().index.geometry.pageSize), 0);
  return image;
}

int16_t FileHandle() { return eng::Engine().work.fileHandle; }

int16_t ReadPage(int32_t page, std::vector<uint8_t>& bytes) {
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  return TakeBufferedPage(bytes);
}

int16_t WritePage(int32_t page, const std::vector<uint8_t>& bytes) {
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return QnPageIo(page, QnPageWrite, pagelock::kNone);
}

int16_t ReadNewNode(int32_t page, NodePage& image) {
  image.number = page;
  return ReadPage(page, image.bytes);
}

int16_t ReadNode(int32_t page, NodePage& image) {
  const int16_t rc = ReadNewNode(page, image);
  return rc != QnOk ? rc : image.View().Check();
}

int16_t TakeBufferedPage(std::vector<uint8_t>& bytes) {
  int16_t rc = QnOk;
  const uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  bytes.assign(buffer, buffer + eng::Engine().work.pageSize);
  return QnOk;
}

int16_t TakeBufferedNode(int32_t page, NodePage& image) {
  image.number = page;
  return TakeBufferedPage(image.bytes);
}

int16_t WriteNode(NodePage& image) { return WritePage(image.number, image.bytes); }

int16_t ReadPageLong(int32_t page, int32_t offset, int32_t& value) {
  return QnReadFileLong(FileHandle(), QnPagePosition(page) + offset, value);
}

int16_t WritePageLong(int32_t page, int32_t offset, int32_t value) {
  return QnWriteFileLong(FileHandle(), QnPagePosition(page) + offset, value);
}

int16_t WithHeaderLock(const std::function<int16_t()>& change) {
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  const int16_t rc = change();
  QnUnlockHeader();
  return rc;
}

int16_t SetChildParents(NodePage& image) {
  Node node = image.View();
  if (node.IsLeaf()) return QnErrNoRecord;
  for (int32_t i = 0; i < node.PointerCount(); ++i)
    if (const int16_t rc = WritePageLong(node.Child(i), ln::kParent, image.number); rc != QnOk)
      return rc;
  return QnOk;
}

}  // namespace btree

namespace {

// The node in the page buffer; nullptr data (and the memory error in rc)
// when there is no buffer.
uint8_t* BufferedPage(int16_t& rc) { return QnPageBuffer(rc); }

}  // namespace

int16_t QnReadNodeHeader(int32_t page, int16_t& kind, int16_t& internal, int32_t& parent,
                         int16_t& keyCount, int16_t& pointerCount, int32_t& prevLeaf,
                         int32_t& nextLeaf) {
  kind = 0;
  internal = 0;
  parent = prevLeaf = nextLeaf = 0;
  keyCount = pointerCount = 0;
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  uint8_t header[ln::kKeys];
  if (const int16_t rc = QnReadBytes(btree::FileHandle(), QnPagePosition(page), header, ln::kKeys);
      rc != QnOk)
    return rc;
  kind = bytes::GetWord(header, layout::page::kKind);
  if (kind != layout::kind::kNode && kind != layout::kind::kLeaf) return QnErrBadPageKind;
  internal = kind == layout::kind::kNode ? -1 : 0;
  parent = bytes::GetLong(header, ln::kParent);
  keyCount = bytes::GetWord(header, ln::kKeyCount);
  pointerCount = bytes::GetWord(header, ln::kPointerCount);
  if (kind == layout::kind::kLeaf) {
    prevLeaf = bytes::GetLong(header, ln::kPrevLeaf);
    nextLeaf = bytes::GetLong(header, ln::kNextLeaf);
  }
  return QnOk;
}

int16_t QnNodeSearch(const uint8_t* key, int16_t mode, int16_t& slot, int16_t& compare) {
  int16_t rc = QnOk;
  uint8_t* page = BufferedPage(rc);
  if (page == nullptr) return rc;
  const btree::Node node(page, eng::Engine().index.geometry);
  // A page of another kind reads as a short page here; counts that no
  // operation leaves are a damaged tree.
  if (const int16_t check = node.Check(); check != QnOk)
    return check == QnErrBadPageKind ? QnErrShortPage : check;
  const btree::SearchResult r = btree::SearchNode(node, key, mode);
  slot = static_cast<int16_t>(r.slot);
  compare = r.compare;
  return QnOk;
}

namespace {

// Applies change to the node in the page buffer, after checking it, and
// reports the node's counts afterwards.
template <typename Change>
int16_t ChangeBufferedNode(Change change, int16_t& keyCount, int16_t& pointerCount) {
  int16_t rc = QnOk;
  uint8_t* page = BufferedPage(rc);
  if (page == nullptr) return rc;
  btree::Node node(page, eng::Engine().index.geometry);
  if (rc = node.Check(); rc != QnOk) return rc;
  rc = change(node);
  keyCount = static_cast<int16_t>(node.KeyCount());
  pointerCount = static_cast<int16_t>(node.PointerCount());
  return rc;
}

}  // namespace

int16_t QnNodeInsertEntry(const uint8_t* key, int32_t pointer, int16_t slot, int16_t& keyCount,
                          int16_t& pointerCount) {
  return ChangeBufferedNode([&](btree::Node& node) { return node.InsertEntry(key, pointer, slot); },
                            keyCount, pointerCount);
}

int16_t QnNodeRemoveEntry(int16_t slot, uint8_t* keyOut, int32_t& removed, int16_t& keyCount,
                          int16_t& pointerCount) {
  return ChangeBufferedNode([&](btree::Node& node) { return node.RemoveEntry(slot, keyOut, removed); },
                            keyCount, pointerCount);
}

int16_t QnSetChildParents(int32_t page) {
  btree::NodePage image;
  if (const int16_t rc = btree::TakeBufferedNode(page, image); rc != QnOk) return rc;
  return btree::SetChildParents(image);
}
