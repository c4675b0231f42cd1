// Tree shapes at small capacities: the first leaf, a split, a merge, a
// redistribution, the empty index, searches inside nodes, refusals that
// change nothing, and the page reads of a descent.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/bytes.h"
#include "child_process.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "index_fixture.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "index/btree.h"
#include "index/definitions.h"
#include "index/index_pages.h"
#include "index/keys.h"
#include "pager/chains.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

using indextest::Bytes;
using indextest::IndexedDatabase;
using indextest::WalkIndex;

// Keys of keyLength bytes: a 4-byte QnLong number, then text filler.
std::vector<indextest::IndexDefinition> NumberIndex(int32_t keyLength, bool unique) {
  // The index key has two segments, a QnLong in bytes 0 to 3 and text in the rest. Key() fills the
  // text with the same letters each time, so the number alone decides order and equality, while
  // keyLength sets how few keys fit in a node.
  return {{"numbers", unique,
           {indextest::Segment(QnLong, 0, 4), indextest::Segment(QnStringCS, 4, keyLength - 4)}}};
}

// Keys made from equal numbers are equal in every byte, which is what the tests of duplicates rely
// on.
Bytes Key(int32_t keyLength, int32_t value) {
  Bytes key(static_cast<size_t>(keyLength), 'x');
  bytes::PutLong(key.data(), 0, value);
  return key;
}

// A made-up record address, different for each value: value 7 gives page 107, offset 20. The tests
// only store and compare these addresses, so no record has to lie there.
int32_t Record(int32_t value) { return layout::MakeAddress(100 + value, 20); }

// The numbers stored in a node page, in slot order.
std::vector<int32_t> NodeNumbers(const std::string& path, int32_t pageSize, int32_t page,
                                 int32_t keyLength) {
  // The numbers are taken from the file on disk, not from the engine's buffers, so a test sees
  // only what has been written out.
  const std::string file = ReadWholeFile(path);
  const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + static_cast<int64_t>(page) * pageSize;
  std::vector<int32_t> numbers;
  // The key count comes from the node's own header, and the keys lie keyLength bytes apart from
  // kKeys on. With 112-byte keys the third number is read at kKeys + 224.
  for (int32_t s = 0; s < bytes::GetWord(p, layout::node::kKeyCount); ++s)
    numbers.push_back(bytes::GetLong(p, layout::node::kKeys + s * keyLength));
  return numbers;
}

// Reads one 4-byte field of a page, at a byte offset counted from the start of that page. The file
// is read anew at each call, so a value fetched before a change has to be fetched again after it.
int32_t NodeLong(const std::string& path, int32_t pageSize, int32_t page, int32_t offset) {
  const std::string file = ReadWholeFile(path);
  return bytes::GetLong(reinterpret_cast<const uint8_t*>(file.data()) + static_cast<int64_t>(page) * pageSize,
                        offset);
}

// Fixture for trees whose nodes are as small as is useful: a leaf holds at most V - 1 = 3 keys and
// counts as short with only one. Four inserts are therefore enough for a split, and one delete
// after that for a merge.
class SmallTree : public ::testing::Test {
 protected:
  static constexpr int32_t kPage = 512;
  static constexpr int32_t kKey = 112;  // V = 4, U = 4

  // Inserts in the order given, and the tree shapes the tests expect depend on that order. A
  // failing ASSERT_EQ leaves only this helper, so the calling test still runs on to its own
  // checks.
  void InsertAll(IndexedDatabase& db, const std::vector<int32_t>& values) {
    for (const int32_t v : values) ASSERT_EQ(db.Insert("numbers", Key(kKey, v), Record(v)), QnOk) << v;
  }
  std::vector<int32_t> Numbers(IndexedDatabase& db, int32_t page) {
    return NodeNumbers(db.path(), kPage, page, kKey);
  }
};

// Root page 0 stands for an index without nodes. The first key has to create a leaf that is also
// the root, with no parent and no neighbours, so its three links are 0 and the depth is 0.
TEST_F(SmallTree, FirstInsertMakesARootLeaf) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  ASSERT_EQ(db.Root("numbers"), 0);
  InsertAll(db, {7});
  const int32_t root = db.Root("numbers");
  ASSERT_NE(root, 0);
  EXPECT_EQ(Engine().index.rootPage, root) << "the descriptor follows the new root";
  EXPECT_EQ(Numbers(db, root), std::vector<int32_t>{7});
  for (const int32_t offset : {layout::node::kParent, layout::node::kPrevLeaf, layout::node::kNextLeaf})
    EXPECT_EQ(NodeLong(db.path(), kPage, root, offset), 0);
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.depth, 0);
}

TEST_F(SmallTree, FourthKeySplitsTheLeafUnderANewRoot) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  InsertAll(db, {1, 2, 3});
  const int32_t firstLeaf = db.Root("numbers");
  // The leaf [1 2 3] is full. Key 4 would bring it to V = 4 keys, so it is cut into halves of two,
  // and a new root is put above them.
  InsertAll(db, {4});
  const int32_t root = db.Root("numbers");
  ASSERT_NE(root, firstLeaf);
  // The separator is a copy of the highest key in the left leaf: 2 stands in the root and stays in
  // the leaf as well. A search for 2 must therefore go left.
  EXPECT_EQ(Numbers(db, root), std::vector<int32_t>{2});
  // The place of the child links depends on the key length, so it is taken from the geometry of
  // the selected index. The links are 4 bytes each, which puts the second child at + 4.
  const int32_t left = NodeLong(db.path(), kPage, root, Engine().index.geometry.childArray);
  const int32_t right = NodeLong(db.path(), kPage, root, Engine().index.geometry.childArray + 4);
  // The left half keeps the page of the split leaf, and the right half gets the new page.
  EXPECT_EQ(left, firstLeaf);
  EXPECT_EQ(Numbers(db, left), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Numbers(db, right), (std::vector<int32_t>{3, 4}));
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.depth, 1);
}

TEST_F(SmallTree, DeletingFourMergesTheLeavesIntoTheRoot) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  InsertAll(db, {1, 2, 3, 4});
  const int32_t oldRoot = db.Root("numbers");
  // The leaves are [1 2] and [3 4]. Without 4 the right one is down to one key, and its three keys
  // together with the left leaf's fit into a single leaf. The root would then have one child only,
  // so it goes too and the merged leaf takes its place.
  ASSERT_EQ(db.Delete("numbers", Key(kKey, 4), Record(4)), QnOk);
  const int32_t root = db.Root("numbers");
  EXPECT_NE(root, oldRoot);
  EXPECT_EQ(Engine().index.rootPage, root);
  EXPECT_EQ(Numbers(db, root), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(NodeLong(db.path(), kPage, root, layout::node::kParent), 0);
  // The merged leaf must not go on pointing at the right leaf, whose page has been freed.
  EXPECT_EQ(NodeLong(db.path(), kPage, root, layout::node::kNextLeaf), 0);
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.nodes, 1);
  // The old root and the right leaf went back to the free-page chain.
  const std::string file = ReadWholeFile(db.path());
  EXPECT_EQ(bytes::GetLong(reinterpret_cast<const uint8_t*>(file.data()), layout::hdr::kFreePageCount), 2);
}

TEST(RedistributionTree, UnderflowBorrowsFromTheRicherLeftSibling) {
  constexpr int32_t kPage = 512, kKey = 72;  // V = 6
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  // The order builds uneven leaves. Keys 2 to 6 fill a leaf with V - 1 = 5 keys, 7 splits it into
  // [2 3 4] and [5 6 7], and 1 then goes to the left leaf, which ends with four keys.
  for (const int32_t v : {2, 3, 4, 5, 6, 7, 1}) ASSERT_EQ(db.Insert("numbers", Key(kKey, v), Record(v)), QnOk);
  ASSERT_EQ(Engine().index.geometry.leafCapacity, 6);
  const int32_t root = db.Root("numbers");
  const int32_t children = Engine().index.geometry.childArray;
  const int32_t left = NodeLong(db.path(), kPage, root, children);
  const int32_t right = NodeLong(db.path(), kPage, root, children + 4);
  ASSERT_EQ(NodeNumbers(db.path(), kPage, left, kKey), (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(NodeNumbers(db.path(), kPage, right, kKey), (std::vector<int32_t>{5, 6, 7}));
  ASSERT_EQ(NodeNumbers(db.path(), kPage, root, kKey), std::vector<int32_t>{4});

  // Deleting 7 leaves [5 6], one key under the minimum of three. A merge would need room for 4 + 2
  // = 6 keys where five fit, so key 4 moves over from the left leaf instead.
  ASSERT_EQ(db.Delete("numbers", Key(kKey, 7), Record(7)), QnOk);
  EXPECT_EQ(NodeNumbers(db.path(), kPage, left, kKey), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(NodeNumbers(db.path(), kPage, right, kKey), (std::vector<int32_t>{4, 5, 6}));
  // The separator has to follow the moved key. If it stayed at 4, a search for 4 would go to the
  // left leaf, which no longer holds it.
  EXPECT_EQ(NodeNumbers(db.path(), kPage, root, kKey), std::vector<int32_t>{3});
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
}

TEST_F(SmallTree, DeletingTheOnlyKeyEmptiesTheIndex) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, false));
  // Taken while the index has no node yet, so that the header before the insert can be compared
  // with the header after the index is empty again.
  const std::string before = ReadWholeFile(db.path());
  InsertAll(db, {9});
  const int32_t leaf = db.Root("numbers");
  ASSERT_EQ(db.Delete("numbers", Key(kKey, 9), Record(9)), QnOk);
  EXPECT_EQ(db.Root("numbers"), 0);
  EXPECT_EQ(Engine().index.rootPage, 0);
  const std::string after = ReadWholeFile(db.path());
  const auto* h0 = reinterpret_cast<const uint8_t*>(before.data());
  const auto* h1 = reinterpret_cast<const uint8_t*>(after.data());
  // The header differs only in the free-page chain, which now holds the leaf
  // (and in the journal's nonce, which a file gets with its first change).
  EXPECT_EQ(bytes::GetLong(h1, layout::hdr::kFirstFreePage), leaf);
  EXPECT_EQ(bytes::GetLong(h1, layout::hdr::kFreePageCount), bytes::GetLong(h0, layout::hdr::kFreePageCount) + 1);
  std::string h0rest = before.substr(0, kPage), h1rest = after.substr(0, kPage);
  for (std::string* h : {&h0rest, &h1rest}) {
    // The 8 bytes cover the first free page and the free-page count, two longs side by side. Both
    // copies get the same zeros there, so the comparison below sees only the other fields of the
    // header.
    h->replace(layout::hdr::kFirstFreePage, 8, 8, '\0');
    h->replace(layout::hdr::kJournalNonce, 4, 4, '\0');
  }
  EXPECT_EQ(h0rest, h1rest);
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
  EXPECT_EQ(report.nodes, 0);
  // The empty index takes keys again.
  InsertAll(db, {3});
  EXPECT_NE(db.Root("numbers"), 0);
}

TEST_F(SmallTree, RefusalsLeaveTheFileAsItWas) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  // One refused call: insert chooses between Insert and Delete, and expected is the code it must
  // return.
  struct Case {
    const char* what;
    bool insert;
    int32_t value, record;
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {"duplicate key in a unique index", true, 5, Record(50), QnErrDuplicate},
      {"record not under the key", false, 5, Record(6), QnErrNoRecord},
      {"key not in the index", false, 8, Record(8), QnErrNoRecord},
  };
  ASSERT_EQ(db.Delete("numbers", Key(kKey, 5), Record(5)), QnErrNoRecord) << "empty index";
  // The number 8 is left out on purpose, so that the delete of a missing key ends in the middle of
  // the stored range and not past its end.
  InsertAll(db, {1, 2, 3, 4, 5, 6, 7, 9});
  for (const Case& c : cases) {
    // Both states are taken afresh for each case. The bytes of the file and the counter in the
    // descriptor must each survive the refusal, since either could change without the other.
    const std::string before = ReadWholeFile(db.path());
    const int32_t counter = db.ChangeCounter("numbers");
    const int16_t rc = c.insert ? db.Insert("numbers", Key(kKey, c.value), c.record)
                                : db.Delete("numbers", Key(kKey, c.value), c.record);
    EXPECT_EQ(rc, c.expected) << c.what;
    EXPECT_EQ(ReadWholeFile(db.path()), before) << c.what;
    EXPECT_EQ(Engine().index.changeCounter, counter) << c.what;
  }
}

TEST_F(SmallTree, ChangeCounterMovesOncePerChange) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, false));
  EXPECT_EQ(db.ChangeCounter("numbers"), kFreshChangeCounter);
  // Five inserts, the second 4 included: a non-unique index accepts the repeated key, and it
  // counts as a change like the others.
  InsertAll(db, {1, 2, 3, 4, 4});
  EXPECT_EQ(db.ChangeCounter("numbers"), kFreshChangeCounter + 5);
  ASSERT_EQ(db.Delete("numbers", Key(kKey, 4), Record(4)), QnOk);
  EXPECT_EQ(db.ChangeCounter("numbers"), kFreshChangeCounter + 6);
  EXPECT_EQ(Engine().index.changeCounter, kFreshChangeCounter + 6);
  // At the top of its range the counter skips the never-changed value.
  std::string file = ReadWholeFile(db.path());
  const int32_t def = db.DefinitionAddress("numbers");
  // The definition's address is split into a page and an offset within it, and the counter field
  // is counted from that offset. The value goes straight into the file, because reaching INT32_MAX
  // by inserts would take far too long.
  bytes::PutLong(reinterpret_cast<uint8_t*>(file.data()) + layout::AddressPage(def) * kPage,
                 layout::AddressOffset(def) + layout::idxdef::kChangeCounter, INT32_MAX);
  WriteWholeFile(db.path(), file);
  InsertAll(db, {8});
  // One step from INT32_MAX wraps to INT32_MIN, which is passed over, so the result is INT32_MIN +
  // 1. The descriptor's old count would have led to kFreshChangeCounter + 7, so this also shows
  // that the insert starts from the counter in the file.
  EXPECT_EQ(db.ChangeCounter("numbers"), INT32_MIN + 1);
}

// Searches in a root leaf: the slot is the first key not lower than the
// search key (in mode 2 the first one higher), else the last slot.
TEST_F(SmallTree, NodeSearchStopsAtTheFirstKeyNotLower) {
  // Slots count from 1, and sign is that of the search key against the key in the slot. Searching
  // 25 in [10 20 30] stops at slot 3 with -1, because 25 is lower than 30. Searching 35 also ends
  // at slot 3, but with 1, as no key is high enough.
  struct Case {
    std::vector<int32_t> stored;
    int32_t search;
    int16_t mode;
    int16_t slot;
    int sign;
  };
  const std::vector<Case> cases = {
      {{5}, 5, 0, 1, 0},          {{5}, 6, 0, 1, 1},          {{5}, 4, 0, 1, -1},
      {{10, 20, 30}, 20, 2, 3, -1}, {{10, 20, 30}, 30, 2, 3, 0}, {{10, 20, 30}, 20, 0, 2, 0},
      {{10, 20, 30}, 25, 1, 3, -1}, {{10, 20, 30}, 35, 0, 3, 1}, {{10, 20, 30}, 1, 2, 1, -1},
  };
  for (const Case& c : cases) {
    // Each case gets a database of its own, so the stored keys form one root leaf and nothing is
    // left over from the case before.
    IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
    InsertAll(db, c.stored);
    ASSERT_EQ(db.Select("numbers"), QnOk);
    // The search runs under a read lock. Holding the lock in an optional lets the test give it up
    // right after the search, before the results are checked.
    std::optional<IndexLock> lock(std::in_place, CurrentDb(), Engine().index, IndexAccess::kRead);
    ASSERT_EQ(lock->code(), QnOk);
    int32_t page = Engine().index.rootPage;
    // A start value that is neither 0 nor negative, so a search that never set compare would fail
    // the cases expecting 0 or -1.
    int16_t compare = 99;
    const Bytes key = Key(kKey, c.search);
    EXPECT_EQ(TreeSearch(CurrentDb(), Engine().index, page, key.data(), c.mode, compare), QnOk);
    lock.reset();
    // The tree has a single level, so the slot found in the root leaf is the first entry of the
    // path.
    EXPECT_EQ(Engine().index.path[0], c.slot) << c.search << " mode " << c.mode;
    // Only the sign of compare is checked, so its size may be anything.
    EXPECT_EQ((compare > 0) - (compare < 0), c.sign) << c.search << " mode " << c.mode;
  }
}

// Calls the node operations directly with arguments that a descent would not give them, and checks
// that each refusal comes back as a code with the file unchanged. Five keys give a root over the
// leaves [1 2] and [3 4 5].
TEST_F(SmallTree, NodeOperationsRefuseWhatDoesNotFit) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  InsertAll(db, {1, 2, 3, 4, 5});
  const auto report = WalkIndex(db.path(), "numbers");
  ASSERT_EQ(report.leafPages.size(), 2u);
  const int32_t root = db.Root("numbers"), left = report.leafPages[0], right = report.leafPages[1];
  ASSERT_EQ(db.Select("numbers"), QnOk);
  const std::string before = ReadWholeFile(db.path());
  const Bytes key = Key(kKey, 9);
  int16_t keys = 0, pointers = 0;
  int32_t removed = 0;

  // The two entry operations take no page number: they work on the page in the buffer, so the left
  // leaf has to be read in first.
  ASSERT_EQ(PageIo(CurrentDb(), left, Transfer::kRead), QnOk);
  // Slots count from 1 and the leaf holds two keys, so 0 lies before the first place and 5 well
  // past the last.
  for (const int16_t slot : {0, 5}) {
    EXPECT_EQ(NodeInsertEntry(CurrentDb(), Engine().index, key.data(), 1, slot, keys, pointers), QnErrNoRecord) << slot;
    EXPECT_EQ(NodeRemoveEntry(CurrentDb(), Engine().index, slot, nullptr, removed, keys, pointers), QnErrNoRecord) << slot;
  }
  EXPECT_EQ(SetBufferedChildParents(CurrentDb(), Engine().index, left), QnErrNoRecord) << "a leaf has no children";

  int32_t parent = root;
  // The leaf has two keys and a split is due only at V = 4. The call succeeds without doing
  // anything, so a caller may ask for a split without checking first.
  EXPECT_EQ(SplitNode(CurrentDb(), Engine().index, left, 1, parent, keys, pointers), QnOk) << "below capacity: left alone";
  Siblings siblings;
  for (const int16_t entry : {0, 5, -5})
    EXPECT_EQ(FindSiblings(CurrentDb(), Engine().index, root, entry, siblings), QnErrNoRecord) << entry;
  // Entry -1 stands for the first child, which has no left sibling (page 0) and the leaf [3 4 5]
  // on its right. Entries 0, 5 and -5 name no child of a root with two children.
  ASSERT_EQ(FindSiblings(CurrentDb(), Engine().index, root, -1, siblings), QnOk);
  EXPECT_EQ(siblings.leftPage, 0);
  EXPECT_EQ(siblings.rightPage, right);
  EXPECT_EQ(siblings.rightKeys, static_cast<int16_t>(Numbers(db, right).size()));
  // One page is a leaf and the other a branch node. Their entries are laid out differently, so
  // they can neither be merged nor share keys.
  EXPECT_EQ(MergeNodes(CurrentDb(), Engine().index, 1, left, root, parent, keys, pointers), QnErrBadTree) << "kinds differ";
  EXPECT_EQ(Redistribute(CurrentDb(), Engine().index, 1, left, root, parent, keys, pointers), QnErrNoRecord) << "kinds differ";
  NodeHeader header;
  EXPECT_EQ(ReadNodeHeader(CurrentDb(), layout::AddressPage(db.DefinitionAddress("numbers")), header),
            QnErrBadPageKind);
  // The header is filled in even when the kind is refused, so a caller can see what sort of page
  // it came upon.
  EXPECT_EQ(header.kind, layout::kind::kIndexDef);
  EXPECT_EQ(ReadWholeFile(db.path()), before);

  // A leaf whose pointer count disagrees with its keys is not split.
  std::string file = before;
  // The leaf holds two keys, and 7 pointers cannot go with them. Only this field is changed, so
  // the refusal below can come from nothing but the mismatch.
  bytes::PutWord(reinterpret_cast<uint8_t*>(file.data()) + static_cast<int64_t>(left) * kPage,
                 layout::node::kPointerCount, 7);
  WriteWholeFile(db.path(), file);
  EXPECT_EQ(SplitNode(CurrentDb(), Engine().index, left, 1, parent, keys, pointers), QnErrNoRecord);
}

TEST_F(SmallTree, KeyEqualToAStaleSeparatorGoesToItsLeftSubtree) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  // The leaves become [10 20], [30 40] and [50 60]. Deleting 20 leaves 10 alone, too short to stay
  // as it is, so the tree is rearranged before 20 comes back.
  InsertAll(db, {10, 20, 30, 40, 50, 60});
  ASSERT_EQ(db.Delete("numbers", Key(kKey, 20), Record(20)), QnOk);
  const auto before = WalkIndex(db.path(), "numbers");
  ASSERT_TRUE(before.sound()) << before.Summary();
  ASSERT_EQ(db.Insert("numbers", Key(kKey, 20), Record(20)), QnOk);
  const auto after = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(after.sound()) << after.Summary();
  // Putting the key back must neither lose an entry nor store one twice.
  EXPECT_EQ(after.entries.size(), 6u);
}

// Pages kept from earlier operations are served again while the index is
// unchanged; with nothing kept, a descent reads one page per level.
TEST(TreeDescent, ReadsOnePagePerLevel) {
  // Page size 4096 with an 8-byte key: V = 256, so 3,000 keys make two
  // levels of nodes with room in most leaves.
  constexpr int32_t kPage = 4096, kKey = 8;
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  // Steps of ten leave nine unused numbers between neighbours, which gives the insert at the end
  // of the test a new key inside an existing leaf.
  for (int32_t v = 1; v <= 3000; ++v) ASSERT_EQ(db.Insert("numbers", Key(kKey, 10 * v), Record(v)), QnOk);
  const auto report = WalkIndex(db.path(), "numbers");
  ASSERT_TRUE(report.sound()) << report.Summary();
  ASSERT_GE(report.depth, 1);
  // The depth of a tree that is only a leaf is 0, so the number of pages on a descent is one more
  // than the depth.
  const int levels = report.depth + 1;

  const int64_t limit = QnGetPageCacheLimit();
  // Runs one search and returns how many reads of the file it took. The counters are reset just
  // before the search, so nothing done earlier is counted, and a search must not write.
  const auto descend = [&](int32_t v) {
    int32_t page = Engine().index.rootPage;
    int16_t compare = 0;
    const Bytes key = Key(kKey, v);
    QnResetIoCounters();
    EXPECT_EQ(TreeSearch(CurrentDb(), Engine().index, page, key.data(), 0, compare), QnOk);
    EXPECT_EQ(QnGetIoCounters().writes, 0) << v;
    return QnGetIoCounters().FileReads();
  };
  ASSERT_EQ(db.Select("numbers"), QnOk);
  // Selecting the index and taking the lock may read pages themselves. Both are done before the
  // first count, and the lock is held through all the searches.
  std::optional<IndexLock> lock(std::in_place, CurrentDb(), Engine().index, IndexAccess::kRead);
  ASSERT_EQ(lock->code(), QnOk);
  QnSetPageCacheLimit(0);
  // The four keys are a low one, a middle one, the last but one, and 5, which is lower than every
  // stored key. A search that finds nothing still goes down to a leaf and costs the same.
  for (const int32_t v : {10, 15000, 29990, 5}) EXPECT_EQ(descend(v), levels) << v;
  QnSetPageCacheLimit(limit);
  // The first round with pages kept still reads what it meets for the first time, but the root is
  // shared by all four searches, so the number of levels is only an upper bound.
  for (const int32_t v : {10, 15000, 29990, 5}) EXPECT_LE(descend(v), levels) << v;
  for (const int32_t v : {10, 15000, 29990, 5}) EXPECT_EQ(descend(v), 0) << v << " again";
  // The read lock is given up before the insert, which changes the index.
  lock.reset();

  // An insert into a leaf with room, with no page kept (limit 0): the
  // header and the definition entry, one page per level, the two pages it
  // writes read again for their first write, the header once more (where
  // the index locks lie, for the write-out) and the journal's header twice
  // (nothing left to roll back when the change begins, nothing of another
  // database's when it is written out); the journal, the leaf and the
  // change counter written (the two pages follow each other in this file:
  // one write), and the journal emptied.
  const std::vector<int32_t> first = NodeNumbers(db.path(), kPage, report.leafPages[0], kKey);
  // A leaf holds at most V - 1 = 255 keys. The first one must have fewer, or the insert would
  // split it and the counts below would include the pages of the split.
  ASSERT_LT(static_cast<int32_t>(first.size()), Engine().index.geometry.leafCapacity - 1);
  ASSERT_EQ(db.Select("numbers"), QnOk);
  // The lowest key is 10, so the new one is 15: not yet in the unique index, and bound for the
  // first leaf, whose room has just been checked.
  const Bytes key = Key(kKey, first[0] + 5);
  QnSetPageCacheLimit(0);
  QnResetIoCounters();
  // KeyInsert is called directly after the selection, so that the reads of the selection stay out
  // of the counts.
  ASSERT_EQ(KeyInsert(CurrentDb(), Engine().index, key.data(), Record(90000)), QnOk);
  QnSetPageCacheLimit(limit);
  // The 7 is 1 for the header, 1 for the definition entry, 2 for the pages read again, 1 for the
  // header once more and 2 for the journal's header. A tree of two levels thus takes 9 reads.
  EXPECT_EQ(QnGetIoCounters().FileReads(), levels + 7);
  EXPECT_EQ(QnGetIoCounters().writes, 3);
}

// Damage written into the file behind the engine's back: pages this
// program kept of the file before are not what the file holds now.
void ForgetKeptPages() {
  const int64_t limit = QnGetPageCacheLimit();
  // A limit of 0 makes the engine drop the pages it holds. The old limit is then put back, so
  // later calls keep pages as before.
  QnSetPageCacheLimit(0);
  QnSetPageCacheLimit(limit);
}

TEST(DamagedTree, EndsWithACodeInsteadOfLooping) {
  constexpr int32_t kPage = 512, kKey = 112;
  // One kind of damage to the root page. An offset of 0 stands for the first child link, whose
  // real place is known only once the index exists, and a value of -2 stands for the page of the
  // index definition.
  struct Case {
    const char* what;
    int32_t offset;   // in the root page
    int32_t value;    // long written there; -1: the child names the root itself
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {"child link out of range", 0, 70000, QnErrBadTree},
      {"child names its own parent", 0, -1, QnErrBadTree},
      {"child is the definition page", 0, -2, QnErrShortPage},
      {"key count beyond capacity", layout::node::kKeyCount, 9, QnErrBadTree},
  };
  for (const Case& c : cases) {
    IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
    // Gives the leaves [1 2], [3 4] and [5 6] under a root with the separators 2 and 4.
    for (const int32_t v : {1, 2, 3, 4, 5, 6}) ASSERT_EQ(db.Insert("numbers", Key(kKey, v), Record(v)), QnOk);
    const int32_t root = db.Root("numbers");
    const int32_t at = c.offset != 0 ? c.offset : Engine().index.geometry.childArray;
    int32_t value = c.value;
    if (value == -1) value = root;
    if (value == -2) value = layout::AddressPage(db.DefinitionAddress("numbers"));
    std::string file = ReadWholeFile(db.path());
    uint8_t* p = reinterpret_cast<uint8_t*>(file.data()) + static_cast<int64_t>(root) * kPage;
    // The key count is a 2-byte word. Writing a long there would also overwrite the field beside
    // it, and the case would no longer test the count alone.
    if (c.offset == layout::node::kKeyCount) bytes::PutWord(p, at, value);
    else bytes::PutLong(p, at, value);
    WriteWholeFile(db.path(), file);
    ForgetKeptPages();
    // Keys 0 and 1 both belong under the first child, so the insert and the delete each have to
    // pass through the damaged link.
    EXPECT_EQ(db.Insert("numbers", Key(kKey, 0), Record(0)), c.expected) << c.what;
    EXPECT_EQ(db.Delete("numbers", Key(kKey, 1), Record(1)), c.expected) << c.what;
  }
}

TEST(DamagedTree, ASiblingWithImpossibleCountsStopsTheRefill) {
  constexpr int32_t kPage = 512, kKey = 112;
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, true));
  for (const int32_t v : {1, 2, 3, 4, 5, 6}) ASSERT_EQ(db.Insert("numbers", Key(kKey, v), Record(v)), QnOk);
  const auto report = WalkIndex(db.path(), "numbers");
  ASSERT_EQ(report.leafPages.size(), 3u);  // [1 2] [3 4] [5 6]
  std::string file = ReadWholeFile(db.path());
  // The middle leaf is damaged, and the descent to key 1 does not touch it. The bad count is met
  // only when the shortened first leaf looks to its sibling for keys.
  bytes::PutWord(reinterpret_cast<uint8_t*>(file.data()) + static_cast<int64_t>(report.leafPages[1]) * kPage,
                 layout::node::kKeyCount, 30000);
  WriteWholeFile(db.path(), file);
  ForgetKeptPages();
  // Deleting 1 leaves [2] short; its right sibling claims 30,000 keys.
  EXPECT_EQ(db.Delete("numbers", Key(kKey, 1), Record(1)), QnErrBadTree);
}

namespace shared {

constexpr int32_t kPage = 512, kKey = 112;

// Opens the database in a child (a program of its own) and selects the
// index.
int16_t OpenInChild(const std::string& path, int16_t& handle) {
  int16_t err = 0;
  QnOpen(path, handle, err);
  if (err != 0) return err;
  return SelectHandle(handle, "numbers", false, false);
}

TEST(SharedIndex, AnInsertSeesTheRootAndCounterOfTheFileNotOfItsDescriptor) {
  // An index build loads the descriptor once and inserts every record; a
  // descriptor loaded before another program grew the tree is just as old.
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, false));
  // The child loads its descriptor while the index is empty, then waits until the parent has grown
  // the tree. Its inserts therefore start with root page 0 in memory and a tree of 50 keys in the
  // file. Its return codes tell a failed start (1) from a failed insert (2).
  ChildProcess child([&](ChildProcess& self) {
    int16_t handle = 0;
    if (OpenInChild(db.path(), handle) != QnOk || Engine().index.rootPage != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    for (int32_t v = 1000; v < 1020; ++v) {
      const Bytes key = Key(kKey, v);
      if (KeyInsert(CurrentDb(), Engine().index, key.data(), Record(v)) != QnOk) return 2;
    }
    return 0;
  });
  // The parent must not insert before the child has loaded its descriptor, or the child would find
  // the new root at once and the test would show nothing.
  child.WaitForChild();
  for (int32_t v = 1; v <= 50; ++v) ASSERT_EQ(db.Insert("numbers", Key(kKey, v), Record(v)), QnOk);
  child.SignalChild();
  ASSERT_EQ(child.Join(), 0);

  // And in this program: one selection, a thousand inserts.
  ASSERT_EQ(db.Select("numbers"), QnOk);
  for (int32_t v = 2000; v < 3000; ++v) {
    const Bytes key = Key(kKey, v);
    ASSERT_EQ(KeyInsert(CurrentDb(), Engine().index, key.data(), Record(v)), QnOk);
  }
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
  // A tree begun anew from an old root would have lost the parent's 50 entries, so the total shows
  // that every insert went into the same tree.
  EXPECT_EQ(report.entries.size(), 50u + 20u + 1000u);
  EXPECT_EQ(db.ChangeCounter("numbers"), kFreshChangeCounter + 1070);
}

TEST(SharedIndex, TwoProgramsChangingOneIndexAtOnce) {
  IndexedDatabase db(kPage, kKey, NumberIndex(kKey, false));
  // The work of one program: 600 inserts, then 150 deletes. Because 300 is even, v % 300 keeps the
  // parity of v, so the two programs never use the same key, yet their keys alternate and fall
  // into the same leaves.
  const auto work = [&](int32_t first) {
    // Odd or even numbers in, then every fourth of them out again.
    for (int32_t v = first; v < 1200; v += 2) {
      // Each key is stored four times: key 5 gets the records of 5, 305, 605 and 905.
      const Bytes key = Key(kKey, v % 300);
      if (KeyInsert(CurrentDb(), Engine().index, key.data(), Record(v)) != QnOk) return 1;
    }
    for (int32_t v = first; v < 1200; v += 8) {
      const Bytes key = Key(kKey, v % 300);
      // The record address picks out which of the equal keys is to go, and the others must stay.
      if (KeyDelete(CurrentDb(), Engine().index, key.data(), Record(v)) != QnOk) return 2;
    }
    return 0;
  };
  ChildProcess child([&](ChildProcess& self) {
    int16_t handle = 0;
    if (OpenInChild(db.path(), handle) != QnOk) return 3;
    // The child signals as soon as its index is selected and does not wait for an answer, so both
    // programs change the index at the same time.
    self.SignalParent();
    return work(1);
  });
  child.WaitForChild();
  ASSERT_EQ(db.Select("numbers"), QnOk);
  EXPECT_EQ(work(0), 0);
  ASSERT_EQ(child.Join(), 0);
  const auto report = WalkIndex(db.path(), "numbers");
  EXPECT_TRUE(report.sound()) << report.Summary();
  std::vector<std::pair<Bytes, int32_t>> expected;
  // The deletes took the values whose remainder by 8 is 0 (the parent's) or 1 (the child's). The
  // other six of every eight remain, 900 entries in all.
  for (int32_t v = 0; v < 1200; ++v)
    if (v % 8 > 1) expected.emplace_back(Key(kKey, v % 300), Record(v));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(indextest::Pairs(report), expected);
  // Each program makes 600 inserts and 150 deletes. A change that overwrote the other program's
  // count would leave the sum short of 1500.
  EXPECT_EQ(db.ChangeCounter("numbers"), kFreshChangeCounter + 1200 + 300);
}

}  // namespace shared

namespace chain {

// The index's page chain as the file holds it: pages from the first-page
// field along the next links, and whether every previous link and the
// last-page field agree.
std::vector<int32_t> ChainOf(const IndexedDatabase& db, bool& linksAgree) {
  const std::string file = ReadWholeFile(db.path());
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  const int32_t def = db.DefinitionAddress("numbers");
  const uint8_t* entry = data + static_cast<int64_t>(layout::AddressPage(def)) * db.pageSize() +
                         layout::AddressOffset(def);
  std::vector<int32_t> pages;
  linksAgree = true;
  int32_t prev = 0;
  // The walk stops after 100 pages, so links that form a ring end in a failed comparison instead
  // of an endless loop.
  for (int32_t p = bytes::GetLong(entry, layout::idxdef::kFirstPage); p != 0 && pages.size() < 100;) {
    const uint8_t* page = data + static_cast<int64_t>(p) * db.pageSize();
    // Each page must point back to the page the walk came from, and the first one to 0.
    linksAgree = linksAgree && bytes::GetLong(page, layout::node::kPrev) == prev;
    pages.push_back(p);
    prev = p;
    p = bytes::GetLong(page, layout::node::kNext);
  }
  // On an empty chain prev is still 0, so the last-page field has to be 0 as well.
  linksAgree = linksAgree && bytes::GetLong(entry, layout::idxdef::kLastPage) == prev;
  return pages;
}

TEST(IndexPageChain, NewPagesGoFirstAndLeaveFromAnyPlace) {
  IndexedDatabase db(512, 112, NumberIndex(112, true));
  ASSERT_EQ(db.Select("numbers"), QnOk);
  std::vector<int32_t> pages(3);
  for (int32_t& p : pages) {
    // Allocating a page changes the free-page data in the header, so each allocation is made under
    // the header lock.
    ASSERT_EQ(AcquireHeaderLock(CurrentDb()), QnOk);
    ASSERT_EQ(AllocPage(CurrentDb(), p), QnOk);
    EXPECT_EQ(ReleaseHeaderLock(CurrentDb(), true), QnOk);
  }
  // The last argument is 1 to put a page on the chain and 0 to take it off. A kind that does not
  // belong to an index, page 0 and a page beyond the file are refused before the chain is touched.
  EXPECT_EQ(IndexPageList(CurrentDb(), Engine().index, pages[0], layout::kind::kData, 1), QnErrBadPageKind);
  EXPECT_EQ(IndexPageList(CurrentDb(), Engine().index, 0, layout::kind::kLeaf, 1), QnErrShortPage);
  EXPECT_EQ(IndexPageList(CurrentDb(), Engine().index, 70000, layout::kind::kLeaf, 1), QnErrShortPage);
  EXPECT_EQ(IndexPageList(CurrentDb(), Engine().index, pages[0], layout::kind::kLeaf, 0), QnErrNotInChain) << "on no chain yet";

  for (const int32_t p : pages) ASSERT_EQ(IndexPageList(CurrentDb(), Engine().index, p, layout::kind::kIndexHeap, 1), QnOk);
  bool agree = false;
  // Each page is put in front of the earlier ones, so the chain runs in the reverse order of the
  // calls.
  EXPECT_EQ(ChainOf(db, agree), (std::vector<int32_t>{pages[2], pages[1], pages[0]}));
  EXPECT_TRUE(agree);
  const std::string file = ReadWholeFile(db.path());
  // The first word of a page holds its kind, and putting the page on the chain also writes the
  // kind given in the call.
  EXPECT_EQ(bytes::GetWord(reinterpret_cast<const uint8_t*>(file.data()) + int64_t{pages[1]} * 512, 0),
            layout::kind::kIndexHeap);

  struct Step {
    int32_t page;
    std::vector<int32_t> left;
  };
  // The steps take out the middle page, then the first, then the only one left. These need
  // different repairs: both neighbours' links, the first-page field, and at last both end fields
  // together.
  for (const Step& s : {Step{pages[1], {pages[2], pages[0]}}, Step{pages[2], {pages[0]}}, Step{pages[0], {}}}) {
    ASSERT_EQ(IndexPageList(CurrentDb(), Engine().index, s.page, layout::kind::kIndexHeap, 0), QnOk);
    EXPECT_EQ(ChainOf(db, agree), s.left);
    EXPECT_TRUE(agree);
  }
}

}  // namespace chain

}  // namespace
