/*
 * Provides a small database for testing index trees directly and an independent checker for the
 * resulting file. IndexedDatabase writes the header and definition page by hand, opens the file
 * through the engine, and passes keys straight to KeyInsert and KeyDelete without storing records.
 * WalkIndex then reads the whole file afresh and follows the tree, the duplicate lists and the
 * index's page chain, collecting every broken rule as text in a TreeReport. Both sides find an
 * index through ReadDefinitions, which compares names trimmed and in upper case.
 */
#include "index_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "index/btree.h"
#include "index/keys.h"

using namespace quarn::detail;

namespace indextest {

namespace {

Bytes ReadAt(const std::string& path, int64_t position, size_t length) {
  Bytes data(length);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  // pread may return fewer bytes than asked, for instance at the end of the file. That is an error
  // here, since callers decode fixed positions in the buffer; the descriptor is closed before the
  // check so the throw does not leak it.
  const ssize_t n = pread(fd, data.data(), length, position);
  close(fd);
  if (n != static_cast<ssize_t>(length)) throw std::runtime_error("short read from " + path);
  return data;
}

std::string Upper(std::string s) {
  s = QnTrimText(s);
  // toupper is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The definition entries of a file: name -> offset in the definition page.
struct Definitions {
  int32_t page = 0;
  // Keys are trimmed and in upper case, so look-ups must go through Upper as well.
  std::map<std::string, int32_t> offsets;
};

Definitions ReadDefinitions(const std::string& file, int32_t pageSize) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  Definitions d;
  d.page = bytes::GetLong(data, layout::hdr::kIndexDefPage);
  const int16_t count = bytes::GetWord(data, layout::hdr::kIndexCount);
  int32_t offset = layout::idxpage::kEntries;
  const uint8_t* page = data + static_cast<int64_t>(d.page) * pageSize;
  // Entries vary in length, so each one can be found only by stepping over those before it: 80
  // bytes for one segment, 96 for two.
  for (int16_t i = 0; i < count; ++i) {
    const std::string name(reinterpret_cast<const char*>(page + offset), layout::idxdef::kNameLen);
    d.offsets[Upper(name)] = offset;
    offset += layout::idxdef::kFixedSize +
              layout::segment::kSize * bytes::GetWord(page + offset, layout::idxdef::kSegmentCount);
  }
  return d;
}

}  // namespace

// The arguments start with the type, unlike the members of QnSegmentDef, which start with offset
// and length.
QnSegmentDef Segment(int16_t type, int32_t offset, int32_t length, bool descending) {
  QnSegmentDef s;
  s.type = type;
  s.offset = offset;
  s.length = length;
  s.descending = descending ? 1 : 0;
  return s;
}

IndexedDatabase::IndexedDatabase(int32_t pageSize, int32_t recordLength,
                                 const std::vector<IndexDefinition>& indexes)
    : path_(dir_.File("trees.dat")), pageSize_(pageSize) {
  // Written by hand rather than by QnCreate, which never makes pages below
  // 1536 bytes: the header (page 0) with one text field of the record's
  // length, and the index-definition page (page 1) with every index empty
  // and its counter never changed, as index creation leaves them.
  Bytes file(static_cast<size_t>(2 * pageSize_), 0);
  // The buffer starts as zeros, so whatever is not written below stays 0. For an index that
  // includes the root and the first and last page, which is how an empty index looks to Walker.
  uint8_t* header = file.data();
  bytes::PutLong(header, layout::hdr::kPageSize, pageSize_);
  const std::string id = QnDefaultDatabaseId;
  std::copy(id.begin(), id.end(), header + layout::hdr::kDatabaseId);
  bytes::PutLong(header, layout::hdr::kRecordLength, recordLength);
  bytes::PutWord(header, layout::hdr::kFieldCount, 1);
  uint8_t* field = header + layout::hdr::kFieldDefs;
  const std::string fieldName = "DATA";
  std::copy(fieldName.begin(), fieldName.end(), field + layout::fielddef::kName);
  bytes::PutLong(field, layout::fielddef::kLength, recordLength);
  bytes::PutWord(field, layout::fielddef::kType, QnStringCS);
  bytes::PutLong(header, layout::hdr::kIndexDefPage, 1);
  bytes::PutWord(header, layout::hdr::kIndexCount, static_cast<int32_t>(indexes.size()));
  // Walker reads this number back to know how many directory entries a list page has and where its
  // data area begins.
  bytes::PutLong(header, layout::hdr::kHeapDirEntries, pageSize_ / layout::hdr::kHeapDirDivisor);

  uint8_t* page = file.data() + pageSize_;
  bytes::PutWord(page, layout::page::kKind, layout::kind::kIndexDef);
  // All entries must fit the one definition page; nothing here moves on to a second. Each takes 64
  // bytes plus 16 per segment.
  int32_t offset = layout::idxpage::kEntries;
  for (const IndexDefinition& definition : indexes) {
    uint8_t* e = page + offset;
    std::string name = definition.name;
    // Stored names have a fixed width and are padded with blanks, which Upper trims off again when
    // reading.
    name.resize(layout::idxdef::kNameLen, ' ');
    std::copy(name.begin(), name.end(), e + layout::idxdef::kName);
    int32_t keyLength = 0;
    for (const QnSegmentDef& s : definition.segments) keyLength += s.length;
    e[layout::idxdef::kDupFlag] = definition.unique ? layout::idxdef::kUnique : layout::idxdef::kDuplicates;
    bytes::PutWord(e, layout::idxdef::kSegmentCount, static_cast<int32_t>(definition.segments.size()));
    bytes::PutLong(e, layout::idxdef::kKeyLength, keyLength);
    // The minimum fill is half the internal capacity, rounded down, the same rule the creation
    // test checks: capacity 27 gives 13.
    const int32_t u = ComputeNodeGeometry(pageSize_, keyLength).internalCapacity;
    bytes::PutWord(e, layout::idxdef::kMinFill, u / 2);
    bytes::PutLong(e, layout::idxdef::kChangeCounter, kFreshChangeCounter);
    for (size_t i = 0; i < definition.segments.size(); ++i) {
      uint8_t* s = e + layout::idxdef::kSegments + layout::segment::kSize * static_cast<int32_t>(i);
      bytes::PutLong(s, layout::segment::kOffset, definition.segments[i].offset);
      bytes::PutLong(s, layout::segment::kLength, definition.segments[i].length);
      bytes::PutWord(s, layout::segment::kType, definition.segments[i].type);
      bytes::PutWord(s, layout::segment::kDescending, definition.segments[i].descending);
      bytes::PutWord(s, layout::segment::kNoChange, definition.segments[i].noChange);
    }
    offset += layout::idxdef::kFixedSize + layout::segment::kSize * static_cast<int32_t>(definition.segments.size());
  }
  // By now offset counts the page head and all entries. Two one-segment indexes end at 10 + 160 =
  // 170, leaving 1366 bytes of a 1536-byte page.
  bytes::PutLong(page, layout::idxpage::kFreeBytes, pageSize_ - offset);
  WriteWholeFile(path_, std::string(file.begin(), file.end()));
  int16_t err = 0;
  QnOpen(path_, handle_, err);
  // Throwing from the constructor means the destructor does not run, so QnClose is not called for
  // a handle that never opened.
  if (err != 0) throw std::runtime_error("open failed: " + std::to_string(err));
}

// The handle is closed in the body, before the members, dir_ among them, are destroyed.
IndexedDatabase::~IndexedDatabase() { QnClose(handle_); }

int16_t IndexedDatabase::Select(const std::string& index) {
  return SelectHandle(handle_, index, false, false);
}

// Select must come first: KeyInsert works on the database and index that it made current. The key
// is passed without a length, so it must hold the full key length of the index. The record number
// is only an address to store, but Walker reports 0 and repeated addresses.
int16_t IndexedDatabase::Insert(const std::string& index, const Bytes& key, int32_t record) {
  if (const int16_t rc = Select(index); rc != QnOk) return rc;
  return KeyInsert(CurrentDb(), Engine().index, key.data(), record);
}

int16_t IndexedDatabase::Delete(const std::string& index, const Bytes& key, int32_t record) {
  if (const int16_t rc = Select(index); rc != QnOk) return rc;
  return KeyDelete(CurrentDb(), Engine().index, key.data(), record);
}

// The file is read again on each call, so the position follows an entry that has moved. An unknown
// index name makes at() throw std::out_of_range.
int64_t IndexedDatabase::EntryPosition(const std::string& index) const {
  const Definitions d = ReadDefinitions(ReadWholeFile(path_), pageSize_);
  return static_cast<int64_t>(d.page) * pageSize_ + d.offsets.at(Upper(index));
}

int32_t IndexedDatabase::Root(const std::string& index) const {
  // 64 bytes cover the fixed part of an entry, which holds the root and the change counter; the
  // segments come after it.
  return bytes::GetLong(ReadAt(path_, EntryPosition(index), 64).data(), layout::idxdef::kRoot);
}

int32_t IndexedDatabase::ChangeCounter(const std::string& index) const {
  return bytes::GetLong(ReadAt(path_, EntryPosition(index), 64).data(), layout::idxdef::kChangeCounter);
}

// Page and offset packed into one number, the form in which the first piece of a duplicate list
// points back to its index.
int32_t IndexedDatabase::DefinitionAddress(const std::string& index) const {
  const Definitions d = ReadDefinitions(ReadWholeFile(path_), pageSize_);
  return layout::MakeAddress(d.page, d.offsets.at(Upper(index)));
}

// Gives one line per problem and an empty string for a sound tree, so it can serve as the message
// of a failed check.
std::string TreeReport::Summary() const {
  std::ostringstream out;
  for (const auto& p : problems) out << p << "\n";
  return out.str();
}

namespace {

namespace ln = layout::node;
namespace he = layout::heapentry;

// Checks one index in a copy of the file taken at construction. data_ and entry_ point into file_,
// so a Walker must stay where it was built and not be copied or moved.
class Walker {
 public:
  Walker(const std::string& path, const std::string& index) : file_(ReadWholeFile(path)) {
    data_ = reinterpret_cast<const uint8_t*>(file_.data());
    pageSize_ = bytes::GetLong(data_, layout::hdr::kPageSize);
    pages_ = static_cast<int32_t>(file_.size() / static_cast<size_t>(pageSize_));
    const Definitions d = ReadDefinitions(file_, pageSize_);
    const int32_t offset = d.offsets.at(Upper(index));
    entry_ = Page(d.page) + offset;
    definitionAddress_ = layout::MakeAddress(d.page, offset);
    unique_ = entry_[layout::idxdef::kDupFlag] == layout::idxdef::kUnique;
    keyLength_ = bytes::GetLong(entry_, layout::idxdef::kKeyLength);
    segments_ = IndexEntryView(entry_).Segments(bytes::GetWord(entry_, layout::idxdef::kSegmentCount));
    g_ = ComputeNodeGeometry(pageSize_, keyLength_);
    dirEntries_ = bytes::GetLong(data_, layout::hdr::kHeapDirEntries);
  }

  // Order matters: Visit fills the leaf list and the sets of tree and list pages that the later
  // checks compare against. The chain is checked for an empty tree too. The report is moved out at
  // the end, so Run serves once per Walker.
  TreeReport Run() {
    const int32_t root = bytes::GetLong(entry_, layout::idxdef::kRoot);
    if (root != 0) {
      Visit(root, 0, 0, nullptr, nullptr);
      CheckLeafList();
    }
    CheckChain();
    return std::move(r_);
  }

 private:
  const uint8_t* Page(int32_t n) const { return data_ + static_cast<int64_t>(n) * pageSize_; }
  // Page 0 is the header and also stands for "no page" in links, so it never counts as a valid
  // target.
  bool InFile(int32_t n) const { return n >= 1 && n < pages_; }
  void Problem(const std::string& s) { r_.problems.push_back(s); }
  int Compare(const uint8_t* a, const uint8_t* b) const {
    return CompareKeys(segments_, keyLength_, a, b);
  }

  // lo < every key <= hi (either bound may be absent).
  void Visit(int32_t page, int32_t parent, int depth, const uint8_t* lo, const uint8_t* hi) {
    const std::string name = "page " + std::to_string(page);
    // Remembering each page stops the recursion if child pointers form a circle, and reports a
    // node that has two parents.
    if (!InFile(page) || !treePages_.insert(page).second) {
      Problem(name + " is outside the file or reached twice");
      return;
    }
    const uint8_t* p = Page(page);
    const int16_t kind = bytes::GetWord(p, 0);
    if (kind != layout::kind::kNode && kind != layout::kind::kLeaf) {
      Problem(name + " has kind " + std::to_string(kind));
      return;
    }
    r_.nodes++;
    const bool leaf = kind == layout::kind::kLeaf;
    const int32_t n = bytes::GetWord(p, ln::kKeyCount);
    const int32_t capacity = leaf ? g_.leafCapacity : g_.internalCapacity;
    if (bytes::GetLong(p, ln::kParent) != parent) Problem(name + " names the wrong parent");
    // A node may hold at most capacity - 1 keys. The count is checked before any key is read,
    // because a wrong one would lead the slot arithmetic out of the page.
    if (n < 0 || n >= capacity) {
      Problem(name + " holds " + std::to_string(n) + " keys, capacity " + std::to_string(capacity));
      return;
    }
    if (bytes::GetWord(p, ln::kPointerCount) != (leaf ? n : n + 1)) Problem(name + " has a wrong pointer count");
    if (n == 0) Problem(name + " holds no key");
    // The root may be a leaf with few keys. Internal nodes are only required to hold at least one
    // key.
    if (parent != 0 && leaf && n < g_.leafCapacity / 2) Problem(name + " is a leaf below V div 2 keys");
    // Slots count from 1, so slot 1 lies at the start of the key area.
    const auto key = [&](int32_t slot) { return p + ln::kKeys + (slot - 1) * keyLength_; };
    for (int32_t s = 1; s <= n; ++s) {
      // Equal neighbours are an error too: a repeated key is stored once, and its further records
      // go to a duplicate list.
      if (s > 1 && Compare(key(s - 1), key(s)) >= 0) Problem(name + ": keys out of order at " + std::to_string(s));
      if ((lo != nullptr && Compare(key(s), lo) <= 0) || (hi != nullptr && Compare(key(s), hi) > 0))
        Problem(name + ": key " + std::to_string(s) + " outside its separators");
    }
    if (leaf) {
      // The first leaf reached sets the depth that all later ones must share.
      if (r_.leaves == 0) r_.depth = depth;
      else if (depth != r_.depth) Problem(name + " is a leaf at another depth");
      r_.leaves++;
      r_.leafPages.push_back(page);
      if (bytes::GetLong(p, 26) != 0 || bytes::GetWord(p, 30) != 0) Problem(name + ": reserved bytes set");
      for (int32_t s = 1; s <= n; ++s) CollectEntry(page, s, key(s));
      return;
    }
    if (bytes::GetLong(p, ln::kPrevLeaf) != 0 || bytes::GetLong(p, ln::kNextLeaf) != 0)
      Problem(name + ": internal node with leaf links");
    // n keys separate n + 1 children. With keys 10 and 20 the children get the ranges (lo, 10],
    // (10, 20] and (20, hi], so a key equal to a separator belongs to the child on its left.
    for (int32_t i = 0; i <= n; ++i) {
      const int32_t child = bytes::GetLong(p, g_.childArray + 4 * i);
      Visit(child, page, depth + 1, i == 0 ? lo : key(i), i == n ? hi : key(i + 1));
    }
  }

  void CollectEntry(int32_t page, int32_t slot, const uint8_t* key) {
    const uint8_t* p = Page(page);
    // The first record address stands in the leaf itself and the others in the list, so the list
    // field is 0 for a key with one record.
    std::vector<int32_t> records{bytes::GetLong(p, g_.recordArray + 4 * (slot - 1))};
    const int32_t list = bytes::GetLong(p, g_.dupArray + 4 * (slot - 1));
    if (list != 0) {
      if (unique_) Problem("a unique index has a duplicate list");
      CollectList(list, records);
    }
    // The set spans the whole index, so a record address under two different keys is reported as
    // well.
    for (const int32_t a : records)
      if (a == 0 || !addresses_.insert(a).second) Problem("record address " + std::to_string(a) + " zero or twice");
    r_.entries.emplace_back(Bytes(key, key + keyLength_), records);
  }

  void CollectList(int32_t list, std::vector<int32_t>& records) {
    // The first piece points back to the index's definition entry and each later one to the piece
    // before it. This is why the lists must be updated when an entry moves within the definition
    // page.
    int32_t piece = list, back = definitionAddress_;
    for (int sequence = 0; piece != 0; ++sequence) {
      const int32_t page = layout::AddressPage(piece), offset = layout::AddressOffset(piece);
      const std::string name = "piece " + std::to_string(page) + ":" + std::to_string(offset);
      // The tests run from left to right and rely on it: the page must be in the file before its
      // kind is read, and a piece is remembered only once its position is valid. A piece met again
      // ends the walk, so a circular list cannot loop.
      if (!InFile(page) || bytes::GetWord(Page(page), 0) != layout::kind::kIndexHeap ||
          offset < layout::heap::kDirectory || (offset - layout::heap::kDirectory) % layout::heap::kEntrySize != 0 ||
          (offset - layout::heap::kDirectory) / layout::heap::kEntrySize >= dirEntries_ ||
          !pieces_.insert(piece).second) {
        Problem(name + " is not an entry of a list page, or is reached twice");
        return;
      }
      listPagesUsed_.insert(page);
      const uint8_t* e = Page(page) + offset;
      if (bytes::GetLong(e, he::kBackLink) != back) Problem(name + " has a wrong back link");
      if (bytes::GetWord(e, he::kSequence) != sequence) Problem(name + " has a wrong sequence number");
      const int32_t at = bytes::GetLong(e, he::kDataOffset), length = bytes::GetLong(e, he::kLength);
      // Record addresses take 4 bytes each, hence the multiple of 4. The range must lie between
      // the directory and the page's end before the CRC and the addresses are read from it.
      if (length <= 0 || length % 4 != 0 || at < layout::heap::kDirectory + 32 * dirEntries_ || at + length > pageSize_) {
        Problem(name + " has a bad data range");
        return;
      }
      if (bytes::GetLong(e, he::kTotalLength) < length) Problem(name + ": total length below its length");
      int32_t crc = 0;
      QnCrc32(Page(page) + at, length, crc);
      if (crc != bytes::GetLong(e, he::kCrc)) Problem(name + " fails its CRC");
      for (int32_t i = 0; i < length; i += 4) records.push_back(bytes::GetLong(Page(page), at + i));
      back = piece;
      piece = bytes::GetLong(e, he::kNextPiece);
    }
  }

  void CheckLeafList() {
    // Visit goes through children from left to right, so this list is in key order and tells what
    // each leaf's links must be; the outer ends hold 0.
    const auto& leaves = r_.leafPages;
    for (size_t i = 0; i < leaves.size(); ++i) {
      const uint8_t* p = Page(leaves[i]);
      const int32_t prev = i == 0 ? 0 : leaves[i - 1];
      const int32_t next = i + 1 == leaves.size() ? 0 : leaves[i + 1];
      if (bytes::GetLong(p, ln::kPrevLeaf) != prev || bytes::GetLong(p, ln::kNextLeaf) != next)
        Problem("page " + std::to_string(leaves[i]) + ": leaf links do not follow key order");
    }
    for (size_t i = 1; i < r_.entries.size(); ++i)
      if (Compare(r_.entries[i - 1].first.data(), r_.entries[i].first.data()) >= 0)
        Problem("keys out of order across leaves");
  }

  // The chain links the nodes and list pages of an index in both directions. It is compared with
  // the tree both ways: a chained page that is not a list page must be in the tree, and every node
  // and used list page must be on the chain.
  void CheckChain() {
    std::set<int32_t> chain;
    int32_t prev = 0, page = bytes::GetLong(entry_, layout::idxdef::kFirstPage);
    while (page != 0) {
      if (!InFile(page) || !chain.insert(page).second) {
        Problem("index chain leaves the file or runs in a circle at " + std::to_string(page));
        return;
      }
      const uint8_t* p = Page(page);
      if (bytes::GetLong(p, ln::kPrev) != prev) Problem("page " + std::to_string(page) + ": wrong previous link");
      const int16_t kind = bytes::GetWord(p, 0);
      if (kind == layout::kind::kIndexHeap) {
        r_.listPages++;
        CheckListPage(page);
      } else if (treePages_.count(page) == 0) {
        Problem("page " + std::to_string(page) + " of kind " + std::to_string(kind) + " on the chain is not in the tree");
      }
      prev = page;
      page = bytes::GetLong(p, ln::kNext);
    }
    // prev is now the last page visited, or 0 for an empty chain, which the entry must then show
    // as well.
    if (bytes::GetLong(entry_, layout::idxdef::kLastPage) != prev) Problem("last-page field is not the chain's end");
    for (const int32_t t : treePages_)
      if (chain.count(t) == 0) Problem("node " + std::to_string(t) + " is not on the index chain");
    for (const int32_t l : listPagesUsed_)
      if (chain.count(l) == 0) Problem("list page " + std::to_string(l) + " is not on the index chain");
  }

  // The pieces of a list page are packed from the data area's start.
  void CheckListPage(int32_t page) {
    const uint8_t* p = Page(page);
    const int32_t start = layout::heap::kDirectory + layout::heap::kEntrySize * dirEntries_;
    int32_t used = 0;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (int32_t i = 0; i < dirEntries_; ++i) {
      const uint8_t* e = p + layout::heap::kDirectory + layout::heap::kEntrySize * i;
      // A back link of 0 marks a free directory entry, which owns no data.
      if (bytes::GetLong(e, he::kBackLink) == 0) continue;
      ranges.emplace_back(bytes::GetLong(e, he::kDataOffset), bytes::GetLong(e, he::kLength));
      used += bytes::GetLong(e, he::kLength);
    }
    // Directory order need not be data order, so the ranges are sorted by offset first. With a
    // start of 1000, pieces of 40 and 8 bytes must lie at 1000 and 1040; one at 1044 would be
    // reported as a gap. Free bytes would then be 1536 - 1000 - 48 = 488.
    std::sort(ranges.begin(), ranges.end());
    int32_t at = start;
    for (const auto& [offset, length] : ranges) {
      if (offset != at) Problem("list page " + std::to_string(page) + ": pieces not packed");
      at = offset + length;
    }
    if (bytes::GetLong(p, layout::heap::kFreeBytes) != pageSize_ - start - used)
      Problem("list page " + std::to_string(page) + ": free bytes disagree with its pieces");
  }

  std::string file_;
  const uint8_t* data_ = nullptr;
  int32_t pageSize_ = 0, pages_ = 0, keyLength_ = 0, definitionAddress_ = 0, dirEntries_ = 0;
  const uint8_t* entry_ = nullptr;
  bool unique_ = false;
  std::vector<QnSegmentDef> segments_;
  NodeGeometry g_;
  std::set<int32_t> treePages_, listPagesUsed_, pieces_, addresses_;
  TreeReport r_;
};

}  // namespace

// Sees only what is in the file at this moment, so changes must have been written before the call.
TreeReport WalkIndex(const std::string& path, const std::string& index) {
  return Walker(path, index).Run();
}

// Flattens the report to one pair per record and sorts by key bytes, then record, not by the
// index's own key order. A key with records 7 and 3 gives the pairs with 3 and then 7, so the
// order inside a duplicate list does not affect comparisons.
std::vector<std::pair<Bytes, int32_t>> Pairs(const TreeReport& report) {
  std::vector<std::pair<Bytes, int32_t>> pairs;
  for (const auto& [key, records] : report.entries)
    for (const int32_t r : records) pairs.emplace_back(key, r);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace indextest
