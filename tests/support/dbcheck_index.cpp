/*
 * Checks the index definitions, the tree behind each one and the match between index entries and
 * records. CheckIndexes reads the definitions, walks each index's page chain, adds its heap pages
 * to the shared HeapPieces, and then lets TreeWalk descend from the root. The walk collects a map
 * from record address to key, which CheckRecordsUnderKeys compares with the records in both
 * directions. Duplicate lists are marked as reached in HeapPieces during the walk, so its
 * ReportUnreached is meaningful only after this.
 */
#include "dbcheck_index.h"

#include <map>
#include <set>
#include <string>

#include <cstring>

#include "index/keys.h"

namespace dbcheck {
namespace {

// Deeper than any tree of 65535 pages can be: a descent that goes further
// runs in a loop.
constexpr int kDeepestTree = 40;

// Concatenates the segments' bytes of a record into key.
void BuildKey(const std::vector<QnSegmentDef>& segments, const uint8_t* record, uint8_t* key) {
  // The caller's buffer must hold the sum of the segment lengths. Segments (offset 4, length 2)
  // and (offset 0, length 3) give record bytes 4, 5, 0, 1, 2.
  for (const QnSegmentDef& s : segments) {
    std::memcpy(key, record + s.offset, static_cast<size_t>(s.length));
    key += s.length;
  }
}

// ReadDefinitions hands out a definition only when keyLength equals the sum of its segment
// lengths; key positions in the pages and the key buffer both depend on that.
struct IndexDef {
  std::string name;
  int32_t address = 0;  // definition page in the high half, entry offset in the low
  int32_t root = 0;
  bool unique = false;
  int32_t keyLength = 0;
  int32_t firstPage = 0;
  int32_t lastPage = 0;
  std::vector<QnSegmentDef> segments;
};

// One walk over one index. It keeps references to the definition and the page set, so both must
// outlive it, and its entries are complete only after Run.
class TreeWalk {
 public:
  // The capacities also fix where the pointer arrays start. The division drops a partial entry:
  // 500 usable bytes at 14 bytes per key and pointer give 35 keys.
  TreeWalk(const File& file, HeapPieces& heap, const IndexDef& def, const std::set<int32_t>& pages)
      : file_(file), heap_(heap), def_(def), chainPages_(pages),
        internalCapacity_((file.pageSize() - layout::node::kInternalReserve) /
                          (def.keyLength + layout::node::kPointerSize)),
        leafCapacity_((file.pageSize() - layout::node::kLeafReserve) /
                      (def.keyLength + layout::node::kLeafEntryExtra)) {}

  // Visit has to come first, because it fills leaves_ and visited_ for the two checks after it.
  // The root must name 0 as its parent.
  void Run() {
    Visit(def_.root, 0, 0, nullptr, nullptr);
    CheckLeafLinks();
    for (int32_t page : chainPages_) {
      const int16_t kind = file_.Kind(page);
      if ((kind == layout::kind::kNode || kind == layout::kind::kLeaf) && !visited_.count(page))
        Problem(File::PageName(page) + " is a node of the index's chain that the tree does not reach");
    }
  }

  // Every record address under the index, with its key.
  const std::map<int32_t, const uint8_t*>& entries() const { return entries_; }

 private:
  void Problem(const std::string& what) const { file_.Problem("index " + def_.name + ": " + what); }

  // Keys lie back to back and i counts from 0: with 6-byte keys, key 2 starts 12 bytes past kKeys.
  const uint8_t* Key(int32_t page, int32_t i) const {
    return file_.Page(page) + layout::node::kKeys + i * def_.keyLength;
  }

  int Compare(const uint8_t* a, const uint8_t* b) const {
    return keys::CompareKeys(def_.segments, def_.keyLength, a, b);
  }

  // Keys of the subtree lie in (low, high]; either bound may be absent.
  void Visit(int32_t page, int32_t parent, int depth, const uint8_t* low, const uint8_t* high) {
    const std::string name = File::PageName(page);
    // The page number comes from a pointer in the file, so it is tested against the index's own
    // chain before the page is read. Inserting into visited_ last marks only pages that passed,
    // and ends a descent that comes back to a page.
    if (depth > kDeepestTree || !chainPages_.count(page) || !visited_.insert(page).second) {
      Problem(name + " is not a node of this index, or is reached twice");
      return;
    }
    const int16_t kind = file_.Kind(page);
    if (kind != layout::kind::kNode && kind != layout::kind::kLeaf) {
      Problem(name + " in the tree has kind " + std::to_string(kind));
      return;
    }
    if (file_.Long(page, layout::node::kParent) != parent)
      Problem(name + " names " + std::to_string(file_.Long(page, layout::node::kParent)) +
              " as parent, not " + std::to_string(parent));
    const bool leaf = kind == layout::kind::kLeaf;
    const int32_t n = file_.Word(page, layout::node::kKeyCount);
    const int32_t pointers = file_.Word(page, layout::node::kPointerCount);
    const int32_t capacity = leaf ? leafCapacity_ : internalCapacity_;
    // A count equal to the capacity is reported, but its keys still fit the array, so the walk
    // goes on. Beyond that, key positions would run into the pointers, and the page is given up.
    if (n < 1 || n >= capacity) {
      Problem(name + " holds " + std::to_string(n) + " keys (capacity " + std::to_string(capacity) + ")");
      if (n < 0 || n > capacity) return;
    }
    // A leaf with 5 keys has 5 pointers, an inner node with 5 keys has 6 children.
    if (pointers != (leaf ? n : n + 1))
      Problem(name + " has " + std::to_string(pointers) + " pointers for " + std::to_string(n) + " keys");
    // Keys must rise strictly, since further records with an equal key belong in the duplicate
    // list. Messages count keys from 1.
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && Compare(Key(page, i - 1), Key(page, i)) >= 0)
        Problem(name + ": keys " + std::to_string(i) + " and " + std::to_string(i + 1) + " out of order");
      if ((low != nullptr && Compare(Key(page, i), low) <= 0) ||
          (high != nullptr && Compare(Key(page, i), high) > 0))
        Problem(name + ": key " + std::to_string(i + 1) + " lies outside its parent's separators");
    }
    if (leaf) {
      VisitLeaf(page, n, depth);
      return;
    }
    // The child array follows room for a full set of keys, not the keys in use: with 35 keys of 10
    // bytes it starts 350 bytes past kKeys, whatever n is.
    const int32_t children = layout::node::kKeys + internalCapacity_ * def_.keyLength;
    for (int32_t i = 0; i <= n; ++i) {
      const int32_t child = file_.Long(page, children + i * layout::node::kPointerSize);
      // With keys A and B, the three children get the ranges (low, A], (A, B] and (B, high], so a
      // key equal to a separator belongs to the left child.
      Visit(child, page, depth + 1, i == 0 ? low : Key(page, i - 1), i == n ? high : Key(page, i));
    }
  }

  void VisitLeaf(int32_t page, int32_t n, int depth) {
    // The first leaf reached sets the depth that the others must share.
    if (leafDepth_ < 0) leafDepth_ = depth;
    if (depth != leafDepth_) Problem(File::PageName(page) + " is a leaf at another depth");
    // Children are visited from left to right, so leaves_ ends up in key order, which
    // CheckLeafLinks relies on.
    leaves_.push_back(page);
    // A leaf holds three parallel arrays, each with room for leafCapacity_ elements: keys, record
    // addresses and heads of duplicate lists. A head of 0 means the key has one record.
    const int32_t records = layout::node::kKeys + leafCapacity_ * def_.keyLength;
    const int32_t lists = records + leafCapacity_ * layout::node::kPointerSize;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* key = Key(page, i);
      AddEntry(file_.Long(page, records + i * layout::node::kPointerSize), key);
      const int32_t list = file_.Long(page, lists + i * layout::node::kPointerSize);
      if (list == 0) continue;
      const std::string what = "index " + def_.name + " duplicate list of " + File::PageName(page) +
                               " key " + std::to_string(i + 1);
      if (def_.unique) Problem("a unique index has a duplicate list at " + File::PageName(page));
      // The owner is the address of the index definition, so a list that belongs to another index
      // shows up as a wrong back link.
      const std::string addresses = heap_.FollowChain(list, def_.address, layout::kind::kIndexHeap, what, false);
      if (addresses.empty() || addresses.size() % 4 != 0)
        file_.Problem(what + ": holds " + std::to_string(addresses.size()) + " bytes");
      // Each address takes 4 bytes. A list of 10 bytes is reported above and still yields its two
      // whole addresses.
      for (size_t at = 0; at + 4 <= addresses.size(); at += 4)
        AddEntry(bytes::GetLong(reinterpret_cast<const uint8_t*>(addresses.data()), static_cast<int32_t>(at)), key);
    }
  }

  void AddEntry(int32_t address, const uint8_t* key) {
    // The map covers leaf entries and duplicate lists together, so an address may occur once in
    // the whole index. On a repeat the first key is kept.
    if (address == 0) Problem("a zero record address under a key");
    else if (!entries_.emplace(address, key).second) Problem("a record address appears twice");
  }

  void CheckLeafLinks() const {
    for (size_t i = 0; i < leaves_.size(); ++i) {
      // For leaves 4, 9 and 7 in key order, page 9 must link to 4 and 7, and the outer links of 4
      // and 7 must be 0.
      const int32_t prev = i == 0 ? 0 : leaves_[i - 1];
      const int32_t next = i + 1 == leaves_.size() ? 0 : leaves_[i + 1];
      if (file_.Long(leaves_[i], layout::node::kPrevLeaf) != prev ||
          file_.Long(leaves_[i], layout::node::kNextLeaf) != next)
        Problem(File::PageName(leaves_[i]) + ": leaf links do not follow key order");
    }
  }

  const File& file_;
  HeapPieces& heap_;
  const IndexDef& def_;
  const std::set<int32_t>& chainPages_;
  const int32_t internalCapacity_;
  const int32_t leafCapacity_;
  std::set<int32_t> visited_;
  std::vector<int32_t> leaves_;
  int leafDepth_ = -1;
  // The keys point into the file's bytes, so they are valid only while the File lives.
  std::map<int32_t, const uint8_t*> entries_;
};

// Reads the definitions of the index-definition page; nullopt-like empty
// result when the page itself is unusable.
std::vector<IndexDef> ReadDefinitions(const File& file, Ownership& owners, int32_t recordLength) {
  std::vector<IndexDef> defs;
  const int32_t page = file.Header(layout::hdr::kIndexDefPage);
  const int16_t count = file.HeaderWord(layout::hdr::kIndexCount);
  if (page == 0) {
    if (count != 0) file.Problem("indexes counted but no index-definition page");
    return defs;
  }
  if (!owners.Claim(page, "index-definition page")) return defs;
  if (file.Kind(page) != layout::kind::kIndexDef)
    file.Problem("index-definition page has kind " + std::to_string(file.Kind(page)));
  int32_t at = layout::idxpage::kEntries;
  std::set<std::string> names;
  for (int16_t i = 0; i < count; ++i) {
    // Entries vary in size, so the fixed part is tested first and the whole entry once its segment
    // count is known. When an entry does not fit, the start of the next is unknown and reading
    // ends.
    if (at + layout::idxdef::kFixedSize > file.pageSize()) {
      file.Problem("index definition " + std::to_string(i) + " runs past the page");
      return defs;
    }
    const uint8_t* e = file.Page(page) + at;
    IndexDef def;
    def.name = std::string(reinterpret_cast<const char*>(e), layout::idxdef::kNameLen);
    // Strips blanks and NULs from the end; the length 2 keeps the NUL in the set. For a name of
    // padding only, npos + 1 is 0 and the whole name is erased.
    def.name.erase(def.name.find_last_not_of(std::string(" \0", 2)) + 1);
    def.address = layout::MakeAddress(page, at);
    def.root = bytes::GetLong(e, layout::idxdef::kRoot);
    def.unique = e[layout::idxdef::kDupFlag] == layout::idxdef::kUnique;
    def.keyLength = bytes::GetLong(e, layout::idxdef::kKeyLength);
    def.firstPage = bytes::GetLong(e, layout::idxdef::kFirstPage);
    def.lastPage = bytes::GetLong(e, layout::idxdef::kLastPage);
    const int16_t segments = bytes::GetWord(e, layout::idxdef::kSegmentCount);
    const int32_t size = layout::idxdef::kFixedSize + layout::segment::kSize * segments;
    if (segments < 1 || at + size > file.pageSize()) {
      file.Problem("index " + def.name + ": " + std::to_string(segments) + " segments do not fit");
      return defs;
    }
    if (e[layout::idxdef::kDupFlag] != layout::idxdef::kUnique &&
        e[layout::idxdef::kDupFlag] != layout::idxdef::kDuplicates)
      file.Problem("index " + def.name + ": unique byte is neither 0 nor 255");
    if (bytes::GetWord(e, layout::idxdef::kUseCount) < 0) file.Problem("index " + def.name + ": negative use count");
    std::string upper = def.name;
    // Names that differ only in case count as the same. toupper needs an unsigned char value, as a
    // negative char would be undefined.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (!names.insert(upper).second) file.Problem("two indexes named " + def.name);
    def.segments = keys::ReadSegments(e, segments);
    int64_t keyLength = 0;
    for (size_t s = 0; s < def.segments.size(); ++s) {
      const QnSegmentDef& k = def.segments[s];
      if (k.length < 1 || k.offset < 0 || static_cast<int64_t>(k.offset) + k.length > recordLength)
        file.Problem("index " + def.name + ": segment " + std::to_string(s + 1) + " lies outside the record");
      keyLength += k.length;
    }
    if (keyLength != def.keyLength) {
      file.Problem("index " + def.name + ": key length " + std::to_string(def.keyLength) +
                   ", segments add up to " + std::to_string(keyLength));
      return defs;
    }
    defs.push_back(def);
    at += size;
  }
  // Reached only when the entries were read to the end, so at is the first byte after the last
  // one.
  const int32_t freeBytes = file.Long(page, layout::idxpage::kFreeBytes);
  if (freeBytes != file.pageSize() - at)
    file.Problem("index-definition page: free bytes " + std::to_string(freeBytes) + ", entries leave " +
                 std::to_string(file.pageSize() - at));
  return defs;
}

void CheckRecordsUnderKeys(const File& file, const IndexDef& def, const std::vector<Record>& records,
                           const std::map<int32_t, const uint8_t*>& entries) {
  std::string key(static_cast<size_t>(def.keyLength), '\0');
  std::set<int32_t> recordAddresses;
  for (const Record& r : records) {
    recordAddresses.insert(r.address);
    const auto found = entries.find(r.address);
    if (found == entries.end()) {
      file.Problem("index " + def.name + ": record " + std::to_string(r.address) + " is not in the index");
      continue;
    }
    BuildKey(def.segments, r.data, reinterpret_cast<uint8_t*>(key.data()));
    // Compared in key order rather than byte by byte, so both keys are judged by the rules that
    // order the tree.
    if (keys::CompareKeys(def.segments, def.keyLength, reinterpret_cast<const uint8_t*>(key.data()),
                          found->second) != 0)
      file.Problem("index " + def.name + ": record " + std::to_string(r.address) + " is under another key");
  }
  for (const auto& [address, key] : entries)
    if (!recordAddresses.count(address))
      file.Problem("index " + def.name + ": address " + std::to_string(address) + " is no record");
}

}  // namespace

int64_t CheckIndexes(const File& file, Ownership& owners, HeapPieces& heap,
                     const std::vector<Record>& records, int32_t recordLength) {
  const std::vector<IndexDef> defs = ReadDefinitions(file, owners, recordLength);
  for (const IndexDef& def : defs) {
    const auto chain = WalkDoubleChain(file, owners, "index " + def.name + " page chain", def.firstPage,
                                       def.lastPage, {layout::kind::kNode, layout::kind::kLeaf, layout::kind::kIndexHeap});
    const std::set<int32_t> pages(chain.begin(), chain.end());
    // The heap pages must be known before the walk, which follows duplicate lists through them.
    for (int32_t page : chain)
      if (file.Kind(page) == layout::kind::kIndexHeap) heap.AddPage(page, layout::kind::kIndexHeap);
    TreeWalk walk(file, heap, def, pages);
    // A root of 0 is an empty index: it may keep heap pages but no nodes. Its entries stay empty,
    // so the check below reports any record as missing.
    if (def.root != 0) walk.Run();
    else
      for (int32_t page : chain)
        if (file.Kind(page) != layout::kind::kIndexHeap)
          file.Problem("index " + def.name + ": empty index still owns node " + File::PageName(page));
    if (recordLength > 0) CheckRecordsUnderKeys(file, def, records, walk.entries());
  }
  return static_cast<int64_t>(defs.size());
}

}  // namespace dbcheck
