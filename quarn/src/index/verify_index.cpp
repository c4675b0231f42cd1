/*
 * Checks the indexes of a database image and reports each disagreement as a problem, going on
 * where the data still allows it. CheckIndexes first reads the definitions, then takes the indexes
 * in entry order: the page chain gives the set of pages an index owns, a descent from the root
 * stays within that set, and the record addresses gathered at the leaves are matched with the
 * records in both directions. The ownership and heap objects are shared by all indexes. Gathered
 * keys are pointers into the image's pages, so those must stay in place until an index is done.
 */
#include "index/verify_index.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "format/index_entry.h"
#include "index/keys.h"

namespace quarn::detail::verify {
namespace {

// Deeper than any tree of 65535 pages can be: a descent that goes further
// runs in a loop.
constexpr int kDeepestTree = 40;

// One definition as read from its entry. Compare, SameKey and WhollyOrdered rest on ordered and
// orderedLength, so FindOrderedSegments must run once segments is filled and before any of them is
// used.
struct IndexDef {
  std::string name;
  int32_t address = 0;  // definition page in the high half, entry offset in the low
  int32_t root = 0;
  bool unique = false;
  int32_t keyLength = 0;
  int32_t firstPage = 0;
  int32_t lastPage = 0;
  std::vector<QnSegmentDef> segments;
  // The segments before the first one of a type without an order, and the
  // key bytes they cover. Past them keys cannot be ordered: each key sorts
  // after every other, so an insert puts a key after all those the ordered
  // segments do not tell it from, and keys equal in those segments stand
  // side by side in the order they came.
  std::vector<QnSegmentDef> ordered;
  // With segments of 4, 10 and 6 bytes of which the third has no order, this is 14, and SameKey
  // compares the last 6 bytes as they are.
  int32_t orderedLength = 0;

  std::string structure() const { return "index " + name; }
  // Every segment has an order: keys in the tree rise strictly.
  bool WhollyOrdered() const { return ordered.size() == segments.size(); }

  void FindOrderedSegments() {
    ordered.clear();
    orderedLength = 0;
    for (const QnSegmentDef& s : segments) {
      // Stops here instead of skipping the segment: one without an order already tells any two
      // keys apart, so an ordered segment behind it never decides.
      if (!SegmentTypeHasOrder(s.type)) break;
      ordered.push_back(s);
      orderedLength += s.length;
    }
  }

  // Order of two keys by the ordered segments.
  int Compare(const uint8_t* a, const uint8_t* b) const { return CompareKeys(ordered, orderedLength, a, b); }

  // Whether the two keys are one: equal by the index's order, and byte for
  // byte where there is none.
  bool SameKey(const uint8_t* a, const uint8_t* b) const {
    // In a wholly ordered index orderedLength equals keyLength and the byte comparison covers
    // nothing, so text keys that differ only in case can still be one key. The subtraction cannot
    // go negative because CheckSegmentsOf has matched the segment lengths with keyLength.
    return Compare(a, b) == 0 &&
           std::memcmp(a + orderedLength, b + orderedLength, static_cast<size_t>(keyLength - orderedLength)) == 0;
  }
};

// Concatenates the segments' bytes of a record into key.
void BuildKey(const std::vector<QnSegmentDef>& segments, const uint8_t* record, uint8_t* key) {
  // There is no bound here: offsets inside the record and a key buffer as long as all segments
  // together are preconditions, which CheckSegmentsOf establishes.
  for (const QnSegmentDef& s : segments) {
    std::memcpy(key, record + s.offset, static_cast<size_t>(s.length));
    key += s.length;
  }
}

// Walks the tree of one index once. The visited pages, leaves and entries pile up during the walk
// and are never reset, so each index needs a new object, and the definition and page set it refers
// to must outlive it.
class TreeWalk {
 public:
  // Capacities are rounded down and depend on page size and key length alone. They also fix where
  // the pointer arrays start within a page, so they must agree with the layout the pages were
  // written in.
  TreeWalk(const Image& image, HeapPieces& heap, const IndexDef& def, const std::set<int32_t>& pages)
      : image_(image), heap_(heap), def_(def), chainPages_(pages),
        internalCapacity_((image.pageSize() - layout::node::kInternalReserve) /
                          (def.keyLength + layout::node::kPointerSize)),
        leafCapacity_((image.pageSize() - layout::node::kLeafReserve) /
                      (def.keyLength + layout::node::kLeafEntryExtra)) {}

  // The descent comes first because both later checks use what it collects: the leaves in key
  // order and the set of visited pages.
  void Run() {
    Visit(def_.root, 0, 0, 0, nullptr, nullptr);
    CheckLeafLinks();
    for (int32_t page : chainPages_) {
      const int16_t kind = image_.Kind(page);
      if ((kind == layout::kind::kNode || kind == layout::kind::kLeaf) && !visited_.count(page))
        Problem(page, "a node of the index's chain that the tree does not reach");
    }
  }

  // Every record address under the index, with its key.
  const std::map<int32_t, const uint8_t*>& entries() const { return entries_; }

 private:
  void Problem(int32_t page, const std::string& text) const {
    image_.Problem(QnDamageTree, page, def_.structure(), text);
  }

  const uint8_t* Key(int32_t page, int32_t i) const {
    return image_.Page(page) + layout::node::kKeys + i * def_.keyLength;
  }

  // Whether key a may stand before key b: strictly lower, or equal by the
  // ordered segments where some segment has no order.
  bool InOrder(const uint8_t* a, const uint8_t* b) const {
    // Equal neighbours pass only where some segment has no order; in a wholly ordered index they
    // are a key stored twice.
    const int c = def_.Compare(a, b);
    return c < 0 || (c == 0 && !def_.WhollyOrdered());
  }

  // Keys of the subtree lie in (low, high]; either bound may be absent.
  // from is the node whose pointer names page (0 for the definition).
  void Visit(int32_t page, int32_t parent, int32_t from, int depth, const uint8_t* low,
             const uint8_t* high) {
    // The chain test comes before any read of the page, so a damaged pointer is never followed
    // outside the index. The insert comes last and fails on a second visit, which ends loops. The
    // problem is charged to the node holding the pointer, since the page itself may belong
    // elsewhere.
    if (depth > kDeepestTree || !chainPages_.count(page) || !visited_.insert(page).second) {
      Problem(from, "names page " + std::to_string(page) +
                        ", not a node of this index, or one reached twice");
      return;
    }
    const int16_t kind = image_.Kind(page);
    if (kind != layout::kind::kNode && kind != layout::kind::kLeaf) {
      Problem(page, "a page of kind " + std::to_string(kind) + " in the tree");
      return;
    }
    if (image_.Long(page, layout::node::kParent) != parent)
      Problem(page, "names " + std::to_string(image_.Long(page, layout::node::kParent)) +
                        " as parent, not " + std::to_string(parent));
    const bool leaf = kind == layout::kind::kLeaf;
    const int32_t n = image_.Word(page, layout::node::kKeyCount);
    const int32_t pointers = image_.Word(page, layout::node::kPointerCount);
    const int32_t capacity = leaf ? leafCapacity_ : internalCapacity_;
    // With a capacity of 10, 9 keys are fine; 10 are reported but still fit the arrays, so the
    // walk goes on; 11 or -1 are reported and the node is left. An internal node with 0 keys is
    // reported and its single child still visited.
    if (n < 1 || n >= capacity) {
      Problem(page, "holds " + std::to_string(n) + " keys (capacity " + std::to_string(capacity) + ")");
      if (n < 0 || n > capacity) return;
    }
    if (pointers != (leaf ? n : n + 1))
      Problem(page, "has " + std::to_string(pointers) + " pointers for " + std::to_string(n) + " keys");
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && !InOrder(Key(page, i - 1), Key(page, i)))
        Problem(page, "keys " + std::to_string(i) + " and " + std::to_string(i + 1) + " out of order");
      // The low bound is exclusive and the high one inclusive, because a key equal to a separator
      // belongs to the subtree on its left. Between separators 10 and 20, key 20 passes and key 10
      // is reported, unless a segment without an order lets equal keys fall on both sides.
      if ((low != nullptr && !InOrder(low, Key(page, i))) ||
          (high != nullptr && def_.Compare(Key(page, i), high) > 0))
        Problem(page, "key " + std::to_string(i + 1) + " lies outside its parent's separators");
    }
    if (leaf) {
      VisitLeaf(page, n, depth);
      return;
    }
    // Child pointers start behind room for a full set of keys, not behind the n keys in use.
    const int32_t children = layout::node::kKeys + internalCapacity_ * def_.keyLength;
    for (int32_t i = 0; i <= n; ++i) {
      const int32_t child = image_.Long(page, children + i * layout::node::kPointerSize);
      // Keys 10 and 20 split a node's range (low, high] into (low, 10], (10, 20] and (20, high].
      // Going from left to right also puts the leaves in key order, which CheckLeafLinks needs.
      Visit(child, page, page, depth + 1, i == 0 ? low : Key(page, i - 1),
            i == n ? high : Key(page, i));
    }
  }

  void VisitLeaf(int32_t page, int32_t n, int depth) {
    // The leftmost leaf reached sets the depth that all the others are held to.
    if (leafDepth_ < 0) leafDepth_ = depth;
    if (depth != leafDepth_) Problem(page, "a leaf at another depth");
    leaves_.push_back(page);
    // A leaf holds three parallel arrays, each with room for leafCapacity_ items: keys, record
    // addresses and duplicate-list heads. Item i of each belongs to the same key.
    const int32_t records = layout::node::kKeys + leafCapacity_ * def_.keyLength;
    const int32_t lists = records + leafCapacity_ * layout::node::kPointerSize;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* key = Key(page, i);
      AddEntry(page, image_.Long(page, records + i * layout::node::kPointerSize), key);
      const int32_t list = image_.Long(page, lists + i * layout::node::kPointerSize);
      if (list != 0) VisitDuplicateList(page, i, list, key);
    }
  }

  void VisitDuplicateList(int32_t page, int32_t i, int32_t list, const uint8_t* key) {
    const std::string what = def_.structure() + " duplicate list of key " + std::to_string(i + 1);
    // The list is still read after this report; otherwise its records would also be reported as
    // not in the index.
    if (def_.unique)
      image_.Problem(QnDamageIndexEntry, page, def_.structure(), "a duplicate list in a unique index");
    const std::string addresses =
        heap_.FollowChain(list, def_.address, page, layout::kind::kIndexHeap, what, false);
    if (addresses.empty() || addresses.size() % 4 != 0)
      image_.Problem(QnDamageHeap, page, what, "holds " + std::to_string(addresses.size()) + " bytes");
    const auto* raw = reinterpret_cast<const uint8_t*>(addresses.data());
    // Addresses take 4 bytes each; of a list of 10 bytes the first two are entered and the odd 2
    // bytes left out.
    for (size_t at = 0; at + 4 <= addresses.size(); at += 4)
      AddEntry(page, bytes::GetLong(raw, static_cast<int32_t>(at)), key);
  }

  // A record may stand only once in an index. On a repeat the first key is kept, and
  // CheckRecordsUnderKeys compares the record with that one.
  void AddEntry(int32_t page, int32_t address, const uint8_t* key) {
    if (address == 0)
      image_.Problem(QnDamageIndexEntry, page, def_.structure(), "a zero record address under a key");
    else if (!entries_.emplace(address, key).second)
      image_.Problem(QnDamageIndexEntry, page, def_.structure(),
                     "the record in " + RecordName(address) + " appears twice");
  }

  // The outer links of the first and last leaf must be 0. Leaves of a subtree the descent gave up
  // are absent from the list, so their neighbours can be reported here as well.
  void CheckLeafLinks() const {
    for (size_t i = 0; i < leaves_.size(); ++i) {
      const int32_t prev = i == 0 ? 0 : leaves_[i - 1];
      const int32_t next = i + 1 == leaves_.size() ? 0 : leaves_[i + 1];
      if (image_.Long(leaves_[i], layout::node::kPrevLeaf) != prev ||
          image_.Long(leaves_[i], layout::node::kNextLeaf) != next)
        Problem(leaves_[i], "leaf links do not follow key order");
    }
  }

  const Image& image_;
  HeapPieces& heap_;
  const IndexDef& def_;
  const std::set<int32_t>& chainPages_;
  const int32_t internalCapacity_;
  const int32_t leafCapacity_;
  std::set<int32_t> visited_;
  std::vector<int32_t> leaves_;
  // -1 until the first leaf is reached.
  int leafDepth_ = -1;
  std::map<int32_t, const uint8_t*> entries_;
};

std::string TrimmedName(const uint8_t* entry) {
  std::string name(reinterpret_cast<const char*>(entry), layout::idxdef::kNameLen);
  // The length 2 makes the zero byte part of the set to trim. For a name of blanks only, the
  // search returns npos, adding 1 wraps to 0, and the whole name is erased.
  name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
  return name;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Checks the segments of a definition against the record and its stored
// key length; false when the definition cannot be used for its tree.
bool CheckSegmentsOf(const Image& image, int32_t page, const IndexDef& def, int32_t recordLength) {
  int64_t keyLength = 0;
  bool insideRecord = true;
  for (size_t s = 0; s < def.segments.size(); ++s) {
    const QnSegmentDef& k = def.segments[s];
    // The sum is taken in 64 bits so that a huge offset cannot wrap back into range. Offset 90
    // with length 20 ends at 110 and is refused for a record of 100 bytes.
    if (k.length < 1 || k.offset < 0 || static_cast<int64_t>(k.offset) + k.length > recordLength) {
      image.Problem(QnDamageDefinition, page, def.structure(),
                    "segment " + std::to_string(s + 1) + " lies outside the record");
      insideRecord = false;
    }
    keyLength += k.length;
  }
  // Keys are built from the records only with segments inside them.
  if (!insideRecord) return false;
  if (keyLength == def.keyLength) return true;
  image.Problem(QnDamageDefinition, page, def.structure(),
                "key length " + std::to_string(def.keyLength) + ", the segments add up to " +
                    std::to_string(keyLength));
  return false;
}

// Reads the definitions of the index-definition page; those up to the
// first one that cannot be read.
std::vector<IndexDef> ReadDefinitions(const Image& image, Ownership& owners, int32_t recordLength) {
  const char* const structure = "index-definition page";
  std::vector<IndexDef> defs;
  const int32_t page = image.Header(layout::hdr::kIndexDefPage);
  const int16_t count = image.HeaderWord(layout::hdr::kIndexCount);
  if (page == 0) {
    if (count != 0) image.Problem(QnDamageCount, 0, "header", "indexes counted but no index-definition page");
    return defs;
  }
  if (!owners.Claim(page, structure, 0)) return defs;
  if (image.Kind(page) != layout::kind::kIndexDef)
    image.Problem(QnDamageDefinition, page, structure, "has kind " + std::to_string(image.Kind(page)));
  // Entries vary in length and lie end to end, so the next one is found only through the segment
  // count of the one before. That is why an unreadable entry ends the reading.
  int32_t at = layout::idxpage::kEntries;
  std::set<std::string> names;
  for (int16_t i = 0; i < count; ++i) {
    // The fixed part must fit before any field is read, the segment count included; the full size
    // is checked once that count is known.
    if (at + layout::idxdef::kFixedSize > image.pageSize()) {
      image.Problem(QnDamageDefinition, page, structure,
                    "definition " + std::to_string(i + 1) + " runs past the page");
      return defs;
    }
    const uint8_t* e = image.Page(page) + at;
    IndexDef def;
    def.name = TrimmedName(e);
    def.address = layout::MakeAddress(page, at);
    def.root = bytes::GetLong(e, layout::idxdef::kRoot);
    // Any byte other than kUnique counts as allowing duplicates; an unknown value is reported
    // below and the index still checked.
    def.unique = e[layout::idxdef::kDupFlag] == layout::idxdef::kUnique;
    def.keyLength = bytes::GetLong(e, layout::idxdef::kKeyLength);
    def.firstPage = bytes::GetLong(e, layout::idxdef::kFirstPage);
    def.lastPage = bytes::GetLong(e, layout::idxdef::kLastPage);
    const int16_t segments = bytes::GetWord(e, layout::idxdef::kSegmentCount);
    const int32_t size = layout::idxdef::kFixedSize + layout::segment::kSize * segments;
    if (segments < 1 || at + size > image.pageSize()) {
      image.Problem(QnDamageDefinition, page, def.structure(),
                    std::to_string(segments) + " segments do not fit");
      return defs;
    }
    if (e[layout::idxdef::kDupFlag] != layout::idxdef::kUnique &&
        e[layout::idxdef::kDupFlag] != layout::idxdef::kDuplicates)
      image.Problem(QnDamageDefinition, page, def.structure(), "unique byte is neither 0 nor 255");
    const int16_t useCount = bytes::GetWord(e, layout::idxdef::kUseCount);
    if (useCount < 0) image.Problem(QnDamageDefinition, page, def.structure(), "negative use count");
    // An open use count is listed in the report, not treated as damage.
    if (useCount > 0) image.report().indexesInUse.push_back(QnIndexUse{def.name, useCount});
    if (!names.insert(Upper(def.name)).second)
      image.Problem(QnDamageDefinition, page, def.structure(), "a second index of this name");
    def.segments = IndexEntryView(e).Segments(segments);
    // Ends the reading: this definition and those after it stay out of the result, and the
    // free-bytes check is not reached.
    if (!CheckSegmentsOf(image, page, def, recordLength)) return defs;
    // Must come before the copy into defs, which carries the ordered segments along.
    def.FindOrderedSegments();
    defs.push_back(def);
    at += size;
  }
  // Here at is the end of the last entry: on a page of 2048 bytes, entries ending at 500 must
  // leave 1548.
  const int32_t freeBytes = image.Long(page, layout::idxpage::kFreeBytes);
  if (freeBytes != image.pageSize() - at)
    image.Problem(QnDamageDefinition, page, structure,
                  "free bytes " + std::to_string(freeBytes) + ", the entries leave " +
                      std::to_string(image.pageSize() - at));
  return defs;
}

void CheckRecordsUnderKeys(const Image& image, const IndexDef& def, const std::vector<Record>& records,
                           const std::map<int32_t, const uint8_t*>& entries) {
  // One buffer serves all records, as every key of the index has the same length.
  std::string key(static_cast<size_t>(def.keyLength), '\0');
  auto* keyBytes = reinterpret_cast<uint8_t*>(key.data());
  std::set<int32_t> recordAddresses;
  for (const Record& r : records) {
    const int32_t page = layout::AddressPage(r.address);
    recordAddresses.insert(r.address);
    const auto found = entries.find(r.address);
    if (found == entries.end()) {
      image.Problem(QnDamageIndexEntry, page, def.structure(),
                    "the record in " + RecordName(r.address) + " is not in the index");
      continue;
    }
    BuildKey(def.segments, r.data, keyBytes);
    // The key is rebuilt from the record and compared by the index's own order, so a difference
    // that order ignores is no problem.
    if (!def.SameKey(keyBytes, found->second))
      image.Problem(QnDamageIndexEntry, page, def.structure(),
                    "the record in " + RecordName(r.address) + " is under another key");
  }
  // The opposite direction: entries whose address belongs to none of the records.
  for (const auto& [address, key] : entries)
    if (!recordAddresses.count(address))
      image.Problem(QnDamageIndexEntry, layout::AddressPage(address), def.structure(),
                    "an entry names " + RecordName(address) + ", which holds no record");
}

void CheckIndex(const Image& image, Ownership& owners, HeapPieces& heap, const IndexDef& def,
                const std::vector<Record>& records, int32_t recordLength) {
  const auto chain = WalkDoubleChain(image, owners, def.structure() + " page chain", def.firstPage,
                                     def.lastPage,
                                     {layout::kind::kNode, layout::kind::kLeaf, layout::kind::kIndexHeap});
  const std::set<int32_t> pages(chain.begin(), chain.end());
  // Duplicate-list pages are handed to heap before the walk, because the walk follows the lists
  // through it.
  for (int32_t page : chain)
    if (image.Kind(page) == layout::kind::kIndexHeap) heap.AddPage(page, layout::kind::kIndexHeap);
  TreeWalk walk(image, heap, def, pages);
  if (def.root != 0) {
    walk.Run();
  } else {
    for (int32_t page : chain)
      if (image.Kind(page) != layout::kind::kIndexHeap)
        image.Problem(QnDamageTree, page, def.structure(), "an empty index still owns this node");
  }
  // An index with root 0 has no entries, so every existing record is reported as not in it.
  if (recordLength > 0) CheckRecordsUnderKeys(image, def, records, walk.entries());
}

}  // namespace

// The result tells only whether the run was completed: false when beforeIndex asks to stop, true
// even if problems were found. An empty beforeIndex is allowed.
bool CheckIndexes(const Image& image, Ownership& owners, HeapPieces& heap,
                  const std::vector<Record>& records, int32_t recordLength,
                  const std::function<bool(const std::string& name)>& beforeIndex) {
  const std::vector<IndexDef> defs = ReadDefinitions(image, owners, recordLength);
  // Counts the definitions that could be read, which may be fewer than the header states.
  image.report().indexes = static_cast<int16_t>(defs.size());
  for (const IndexDef& def : defs) {
    if (beforeIndex && !beforeIndex(def.name)) return false;
    CheckIndex(image, owners, heap, def, records, recordLength);
  }
  return true;
}

}  // namespace quarn::detail::verify
