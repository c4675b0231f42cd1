// Damaged files that once made the engine hang, write outside its page
// buffer, read past a buffer or overflow a count, each built by code from
// a sound database and one or two changed fields. Each is checked twice:
// by the answers the engine must give on it, and by the fuzz driver's full
// script in a child process (only documented codes, no hang, no sanitizer
// report).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "child_process.h"
#include "database_builder.h"
#include "dbcheck.h"
#include "engine_driver.h"
#include "engine_input.h"
#include "format/layout.h"
#include "image_view.h"
#include "scratch.h"
#include "seed_inputs.h"

namespace {

namespace layout = quarn::detail::layout;
using fuzz::DatabaseBuilder;

// An operation on a damaged file that does not return hangs: the alarm
// names the test and ends the test program, which fails the run.
class HangAlarm {
 public:
  explicit HangAlarm(unsigned seconds) {
    testName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::signal(SIGALRM, OnAlarm);
    alarm(seconds);
  }
  ~HangAlarm() { alarm(0); }

 private:
  static void OnAlarm(int) {
    const char prefix[] = "a damaged-file test did not end: ";
    if (write(2, prefix, sizeof prefix - 1) < 0 || write(2, testName, std::strlen(testName)) < 0 ||
        write(2, "\n", 1) < 0) {
    }
    _exit(3);
  }
  static inline const char* testName = "";
};

class DamagedFaults : public ::testing::Test {
 protected:
  HangAlarm alarm{120};
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Stored values of a closed database file, read and changed in place.
class StoredFile {
 public:
  explicit StoredFile(std::string path) : path_(std::move(path)) {}

  // A view of the file as it is now; the next View() replaces its bytes.
  fuzz::ImageView View() {
    bytes_ = ReadFile(path_);
    return fuzz::ImageView(bytes_);
  }
  int32_t PageSize() { return View().PageSize(); }
  int32_t Long(int32_t page, int32_t offset) {
    const fuzz::ImageView view = View();
    return view.Long(view.Position(page, offset));
  }
  int32_t Header(int32_t offset) { return Long(0, offset); }
  std::string Page(int32_t page) {
    const int32_t size = PageSize();
    return ReadFile(path_).substr(static_cast<size_t>(page) * static_cast<size_t>(size),
                                  static_cast<size_t>(size));
  }
  void PutLong(int32_t page, int32_t offset, int32_t value) {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(page) * PageSize() + offset);
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
  }
  int64_t Size() const { return static_cast<int64_t>(std::filesystem::file_size(path_)); }
  // Pages of one kind, in file order.
  std::vector<int32_t> PagesOfKind(int16_t kind) {
    std::vector<int32_t> pages;
    const fuzz::ImageView view = View();
    for (int32_t p = 1; p < view.Pages(); ++p)
      if (view.Kind(p) == kind) pages.push_back(p);
    return pages;
  }

 private:
  std::string path_;
  std::string bytes_;
};

// Opens any ID, as the maintenance utility does; closes at the end.
class OpenDatabase {
 public:
  explicit OpenDatabase(const std::string& path) {
    QnStartupDefault();
    QnReplaceDatabaseId(" ");
    int16_t err = QnOk;
    QnOpen(path, handle_, err);
    EXPECT_EQ(err, QnOk) << "open " << path;
  }
  ~OpenDatabase() { QnCloseAll(); }
  int16_t handle() const { return handle_; }

  // Steps from the first (or last) record of the index until the end or
  // an error; the number of records met after the first and the code.
  struct Walk {
    int64_t steps = 0;
    int16_t err = QnOk;
  };
  Walk WalkIndex(const std::string& index, bool backward, int64_t limit) {
    Walk walk;
    QnSetIndex(handle_, index, walk.err);
    if (walk.err == QnOk && backward) QnLast(handle_, walk.err);
    while (walk.err == QnOk && QnGetCurrentAddress(handle_) != 0 && walk.steps <= limit) {
      backward ? QnPrev(handle_, walk.err) : QnNext(handle_, walk.err);
      if (walk.err == QnOk && QnGetCurrentAddress(handle_) != 0) ++walk.steps;
    }
    return walk;
  }

  // Records in the index from its first on (bounded).
  std::vector<std::string> Names(const std::string& index, size_t nameLength) {
    std::vector<std::string> names;
    int16_t err = QnOk;
    QnSetIndex(handle_, index, err);
    std::vector<char> record(static_cast<size_t>(QnGetRecordLength(handle_)));
    while (err == QnOk && QnGetCurrentAddress(handle_) != 0 && names.size() < 1000) {
      QnGetRecord(handle_, record.data(), 0, err);
      if (err != QnOk) break;
      names.push_back(QnTrimText(std::string(record.data(), nameLength)));
      QnNext(handle_, err);
    }
    EXPECT_EQ(err, QnOk) << "walk of " << index;
    return names;
  }

 private:
  int16_t handle_ = 0;
};

// The fuzz driver's full script on the file as it stands, in a child.
void ExpectDriverGivesOnlyCodes(const ScratchDir& dir, const std::string& path, int indexes) {
  const std::string input = fuzz::JoinEngineInput(fuzz::FullScript(indexes), ReadFile(path));
  ChildProcess child([&](ChildProcess&) {
    alarm(60);
    fuzz::DriveEngine(dir.File("driven.dat"), reinterpret_cast<const uint8_t*>(input.data()), input.size());
    return 0;
  });
  EXPECT_EQ(child.Join(), 0) << "the driver found a fault (or hung) on the damaged file";
}

// 200-byte records, a 40-byte name and a filler, on 512-byte pages: two
// slots a page.
std::string TwoSlotPages(const std::string& path, int records) {
  DatabaseBuilder b(path, {{"name", QnString, 40, 0}, {"filler", QnString, 160, 0}}, 512);
  b.Index("name", {"name"});
  for (int i = 0; i < records; ++i) b.Insert(b.Record({"card" + std::to_string(100 + i)}));
  EXPECT_TRUE(b.ok());
  return b.Finish();
}

// Twenty 100-byte keys on 512-byte pages, four keys a leaf: a tree of
// several leaves under internal nodes.
void FourKeyLeaves(const std::string& path) {
  DatabaseBuilder b(path, {{"key", QnString, 100, 0}}, 512);
  b.Index("key", {"key"});
  for (int i = 0; i < 20; ++i) b.Insert(b.Record({"key" + std::to_string(10 + i)}));
  EXPECT_TRUE(b.ok());
  b.Finish();
}

int64_t SlotsOf(StoredFile& file, int32_t recordLength) {
  const int32_t pageSize = file.PageSize();
  return file.Size() / pageSize *
         ((pageSize - layout::datapage::kSlots) / (recordLength + layout::slot::kOverhead));
}

// Physical order runs from the data-page chain's tail along previous
// links (backward along next links). One changed link ties pages into a
// cycle that no single step sees: two pages, or every page of the chain,
// its last linked back to its first. The walk must end with -19 before it
// has met more records than the file holds, and so must an index build,
// which walks forward.
TEST_F(DamagedFaults, PhysicalCycleEndsTheWalkAndTheIndexBuild) {
  struct Case {
    const char* what;
    bool backward;
    bool wholeChain;  // the cycle takes in every page, not the first two
    int16_t build;    // the index build's answer
  };
  for (const Case& c : {Case{"previous links, forward walk", false, false, QnErrNotInChain},
                        Case{"next links, backward walk", true, false, QnOk},
                        Case{"previous links round the chain, forward walk", false, true, QnErrNotInChain},
                        Case{"next links round the chain, backward walk", true, true, QnOk}}) {
    ScratchDir dir;
    const std::string path = dir.File("cycle.dat");
    TwoSlotPages(path, 10);
    StoredFile file(path);
    // Walk order: the end the walk starts from, the page after it, the one after that.
    const int32_t linkOffset = c.backward ? layout::datapage::kNext : layout::datapage::kPrev;
    const int32_t start = file.Header(c.backward ? layout::hdr::kFirstDataPage : layout::hdr::kLastDataPage);
    int32_t tied = file.Long(start, linkOffset);
    ASSERT_NE(file.Long(tied, linkOffset), 0) << c.what;
    while (c.wholeChain && file.Long(tied, linkOffset) != 0) tied = file.Long(tied, linkOffset);
    file.PutLong(tied, linkOffset, start);
    const int64_t slots = SlotsOf(file, 200);
    const int64_t sizeBefore = file.Size();
    {
      OpenDatabase db(path);
      const OpenDatabase::Walk walk = db.WalkIndex("", c.backward, slots + 10);
      EXPECT_EQ(walk.err, QnErrNotInChain) << c.what;
      EXPECT_LE(walk.steps, slots) << c.what;
      EXPECT_EQ(QnGetCurrentAddress(db.handle()), 0) << c.what;
      EXPECT_EQ(QnEof(db.handle()), -1) << c.what;
      EXPECT_EQ(QnBof(db.handle()), -1) << c.what;
      int16_t err = QnOk;
      QnCreateIndex(db.handle(), "second", 0, {"name"}, err);
      EXPECT_EQ(err, c.build) << c.what;
      QnSetIndex(db.handle(), "second", err);
      EXPECT_EQ(err, c.build == QnOk ? QnOk : QnErrNoSuchIndex)
          << c.what << ": a failed build leaves no index";
    }
    // A failed build gave its pages back to the free chain: the file grew
    // by at most the few pages one build of ten keys takes.
    EXPECT_LE(file.Size(), sizeBefore + 8 * file.PageSize()) << c.what;
    ExpectDriverGivesOnlyCodes(dir, path, 1);
  }
}

// Index order follows the leaves' next and previous links. One changed
// link ties two leaves into a cycle; the walk must end with -36.
TEST_F(DamagedFaults, LeafCycleEndsTheWalkInIndexOrder) {
  struct Case {
    const char* what;
    bool backward;
  };
  for (const Case& c : {Case{"next leaf links", false}, Case{"previous leaf links", true}}) {
    ScratchDir dir;
    const std::string path = dir.File("leaves.dat");
    FourKeyLeaves(path);
    StoredFile file(path);
    const int32_t from = c.backward ? layout::node::kNextLeaf : layout::node::kPrevLeaf;
    const int32_t along = c.backward ? layout::node::kPrevLeaf : layout::node::kNextLeaf;
    // The leaf the walk starts at has no neighbour on the side it comes from.
    int32_t start = 0;
    for (int32_t page : file.PagesOfKind(layout::kind::kLeaf))
      if (file.Long(page, from) == 0) start = page;
    ASSERT_NE(start, 0);
    const int32_t second = file.Long(start, along);
    ASSERT_NE(file.Long(second, along), 0) << c.what << ": at least three leaves";
    file.PutLong(second, along, start);
    const int64_t slots = SlotsOf(file, 100);
    {
      OpenDatabase db(path);
      const OpenDatabase::Walk walk = db.WalkIndex("key", c.backward, slots + 10);
      EXPECT_EQ(walk.err, QnErrBadTree) << c.what;
      EXPECT_LE(walk.steps, slots) << c.what;
    }
    ExpectDriverGivesOnlyCodes(dir, path, 1);
  }
}

// A tree link that names a page far past the end of the file is never
// followed by a write: merging leaves whose next-leaf links all name page
// 0x7FFF0000 answers -36 and leaves the file's size alone (a write there
// would grow the file to a terabyte). A delete that meets such a link is
// taken back whole, so the deletes that follow may meet it again.
TEST_F(DamagedFaults, MergeNeverWritesThroughALinkOutsideTheFile) {
  ScratchDir dir;
  const std::string path = dir.File("far.dat");
  FourKeyLeaves(path);
  StoredFile file(path);
  for (int32_t page : file.PagesOfKind(layout::kind::kLeaf))
    file.PutLong(page, layout::node::kNextLeaf, 0x7FFF0000);
  const int64_t sizeBefore = file.Size();
  std::set<int16_t> codes;
  {
    OpenDatabase db(path);
    for (int i = 0; i < 40 && QnRecordCount(db.handle()) > 0; ++i) {
      int16_t err = QnOk;
      QnFirst(db.handle(), err);
      if (err == QnOk) QnDelete(db.handle(), err);
      codes.insert(err);
    }
  }
  EXPECT_EQ(codes.count(QnErrBadTree), 1u);
  for (const int16_t code : codes) EXPECT_TRUE(code == QnOk || code == QnErrBadTree) << code;
  EXPECT_LE(file.Size(), sizeBefore);
  ExpectDriverGivesOnlyCodes(dir, path, 1);
}

// A name index on 1536-byte pages, whose duplicate-list pages have four
// directory entries: AAA twice (a list in the first list page), BBB once.
struct ListFile {
  std::string path;
  int32_t listPage = 0;
};
ListFile OneListAndASingleKey(const ScratchDir& dir) {
  ListFile f{dir.File("lists.dat")};
  DatabaseBuilder b(f.path, {{"name", QnString, 12, 0}, {"filler", QnString, 40, 0}}, 1536);
  b.Index("name", {"name"});
  for (const char* name : {"AAA", "AAA", "BBB"}) b.Insert(b.Record({name}));
  EXPECT_TRUE(b.ok());
  b.Finish();
  StoredFile file(f.path);
  const std::vector<int32_t> lists = file.PagesOfKind(layout::kind::kIndexHeap);
  EXPECT_EQ(lists.size(), 1u);
  if (!lists.empty()) f.listPage = lists[0];
  return f;
}

// Inserts the second BBB: its first duplicate, for which a list page with
// room is looked for.
int16_t InsertSecondB(const std::string& path) {
  OpenDatabase db(path);
  std::string record(52, ' ');
  record.replace(0, 3, "BBB");
  int16_t err = QnOk;
  QnInsert(db.handle(), record.data(), 0, err);
  return err;
}

std::vector<std::string> NamesInOrder(const std::string& path) {
  OpenDatabase db(path);
  return db.Names("name", 12);
}

// A list page whose free-byte count is far beyond its size has no room:
// taking it would put the new address before the page buffer.
TEST_F(DamagedFaults, ListPageWithImpossibleFreeBytesIsNotWrittenInto) {
  ScratchDir dir;
  const ListFile f = OneListAndASingleKey(dir);
  StoredFile file(f.path);
  file.PutLong(f.listPage, layout::heap::kFreeBytes, 0x7FFF0000);
  // Only the page-chain links before it may change (a new page goes in
  // front of it).
  const std::string before = file.Page(f.listPage).substr(layout::heap::kFreeBytes);
  EXPECT_EQ(InsertSecondB(f.path), QnOk);
  EXPECT_TRUE(file.Page(f.listPage).substr(layout::heap::kFreeBytes) == before)
      << "nothing was written into the damaged page";
  EXPECT_EQ(NamesInOrder(f.path), (std::vector<std::string>{"AAA", "AAA", "BBB", "BBB"}));
  ExpectDriverGivesOnlyCodes(dir, f.path, 1);
}

// A walk of a page chain within one operation takes no more steps than the
// file has pages: a chain tied into a cycle of pages that offer nothing
// (data pages without a record, index pages without room for a list) ends
// with -19 after reading about as many pages as the file has, not the
// 65535 steps that bound every chain.
TEST_F(DamagedFaults, ChainWalksEndWithinThePagesOfTheFile) {
  {
    ScratchDir dir;
    const std::string path = dir.File("empty-cycle.dat");
    TwoSlotPages(path, 10);
    StoredFile file(path);
    // Forward from the tail: the first page, then two pages whose records
    // are deleted below, tied into a cycle.
    const int32_t first = file.Header(layout::hdr::kLastDataPage);
    const int32_t second = file.Long(first, layout::datapage::kPrev);
    const int32_t third = file.Long(second, layout::datapage::kPrev);
    {
      OpenDatabase db(path);
      for (const int32_t page : {second, third})
        for (int32_t slot = 0; slot < 2; ++slot) {
          const int32_t offset = layout::datapage::kSlots + slot * (200 + layout::slot::kOverhead);
          int16_t err = QnOk;
          QnGoToRecord(db.handle(), layout::MakeAddress(page, offset), err);
          if (err == QnOk) QnDelete(db.handle(), err);
          ASSERT_EQ(err, QnOk);
        }
    }
    file.PutLong(third, layout::datapage::kPrev, second);
    const int64_t pages = file.Size() / file.PageSize();
    OpenDatabase db(path);
    int16_t err = QnOk;
    QnFirst(db.handle(), err);
    QnNext(db.handle(), err);
    ASSERT_EQ(err, QnOk) << "the first page's second record";
    QnResetIoCounters();
    QnNext(db.handle(), err);
    EXPECT_EQ(err, QnErrNotInChain);
    EXPECT_LE(QnGetIoCounters().reads, pages + 4) << "data pages read by one step";
  }
  {
    ScratchDir dir;
    const ListFile f = OneListAndASingleKey(dir);
    StoredFile file(f.path);
    // The list page offers no room, and the index's page chain runs from
    // it to the leaf and back to it.
    file.PutLong(f.listPage, layout::heap::kFreeBytes, 0);
    const int32_t leaf = file.Long(f.listPage, layout::page::kLink);
    ASSERT_EQ(file.Long(leaf, layout::page::kLink), 0);
    file.PutLong(leaf, layout::page::kLink, f.listPage);
    const int64_t pages = file.Size() / file.PageSize();
    OpenDatabase db(f.path);
    std::string record(52, ' ');
    record.replace(0, 3, "BBB");
    QnResetIoCounters();
    int16_t err = QnOk;
    QnInsert(db.handle(), record.data(), 0, err);
    EXPECT_EQ(err, QnErrNotInChain);
    EXPECT_LE(QnGetIoCounters().reads, pages + 24) << "pages read by one insert";
  }
}

// A free directory entry (back link 0) that still holds a length: a new
// piece in it starts from nothing, so its length is 4 and its CRC covers
// those 4 bytes. The stale fields were the only damage: the file is sound
// after the insert.
TEST_F(DamagedFaults, NewListPieceIgnoresAFreeEntrysStaleLength) {
  ScratchDir dir;
  const ListFile f = OneListAndASingleKey(dir);
  StoredFile file(f.path);
  const int32_t freeEntry = layout::heap::kDirectory + layout::heap::kEntrySize;
  ASSERT_EQ(file.Long(f.listPage, freeEntry + layout::heapentry::kBackLink), 0);
  file.PutLong(f.listPage, freeEntry + layout::heapentry::kLength, 0x40000);
  file.PutLong(f.listPage, freeEntry + layout::heapentry::kTotalLength, 0x40000);
  EXPECT_EQ(InsertSecondB(f.path), QnOk);
  EXPECT_EQ(file.Long(f.listPage, freeEntry + layout::heapentry::kLength), 4);
  EXPECT_EQ(file.Long(f.listPage, freeEntry + layout::heapentry::kTotalLength), 4);
  EXPECT_EQ(NamesInOrder(f.path), (std::vector<std::string>{"AAA", "AAA", "BBB", "BBB"}));
  EXPECT_DATABASE_SOUND(f.path);
  ExpectDriverGivesOnlyCodes(dir, f.path, 1);
}

// A slot chain without a head has no member, whatever its count says: the
// new data page that an insert makes is then the chain's only page.
TEST_F(DamagedFaults, HeadlessSlotChainWithTheLargestCountGetsOnePage) {
  ScratchDir dir;
  const std::string path = dir.File("slots.dat");
  TwoSlotPages(path, 2);
  StoredFile file(path);
  file.PutLong(0, layout::hdr::kFirstSlotPage, 0);
  file.PutLong(0, layout::hdr::kSlotPageCount, 0x7FFFFFFF);
  int32_t address = 0;
  {
    OpenDatabase db(path);
    std::string record(200, ' ');
    int16_t err = QnOk;
    QnInsert(db.handle(), record.data(), 0, err);
    EXPECT_EQ(err, QnOk);
    address = QnGetCurrentAddress(db.handle());
  }
  EXPECT_EQ(file.Header(layout::hdr::kFirstSlotPage), layout::AddressPage(address));
  EXPECT_EQ(file.Header(layout::hdr::kSlotPageCount), 1);
  EXPECT_DATABASE_SOUND(path);
}

// A drop that cannot take the entry out of the index-definition page (its
// free-byte count is impossible) is refused before anything changes: the
// index keeps its tree.
TEST_F(DamagedFaults, DropRefusedByADamagedDefinitionPageLeavesTheIndex) {
  for (const int32_t freeBytes : {INT32_MIN, -4, 0x7FFFFFFF}) {
    ScratchDir dir;
    const std::string path = dir.File("drop.dat");
    TwoSlotPages(path, 6);
    StoredFile file(path);
    const int32_t defPage = file.Header(layout::hdr::kIndexDefPage);
    file.PutLong(defPage, layout::idxpage::kFreeBytes, freeBytes);
    const int32_t root = file.Long(defPage, layout::idxpage::kEntries + layout::idxdef::kRoot);
    ASSERT_NE(root, 0);
    {
      OpenDatabase db(path);
      int16_t err = QnOk;
      QnDropIndex(db.handle(), "name", err);
      EXPECT_EQ(err, QnErrBadPageKind) << freeBytes;
      EXPECT_EQ(db.Names("name", 40).size(), 6u) << freeBytes;
    }
    EXPECT_EQ(file.Long(defPage, layout::idxpage::kEntries + layout::idxdef::kRoot), root) << freeBytes;
  }
}

// Record changes lock every index at once over the used part of the
// index-definition page, which its free-byte count gives; a count that
// lies outside the page shows nothing of it, so each index takes its own
// lock, and the changes go on.
TEST_F(DamagedFaults, RecordChangesOverAnImpossibleDefinitionFreeCountKeepTheIndex) {
  for (const int32_t freeBytes : {INT32_MIN, -1, 512 - 10, 0x7FFFFFFF}) {
    ScratchDir dir;
    const std::string path = dir.File("changes.dat");
    TwoSlotPages(path, 4);
    StoredFile file(path);
    file.PutLong(file.Header(layout::hdr::kIndexDefPage), layout::idxpage::kFreeBytes, freeBytes);
    OpenDatabase db(path);
    std::string record(200, ' ');
    record.replace(0, 7, "card099");
    int16_t err = QnOk;
    QnInsert(db.handle(), record.data(), 0, err);
    EXPECT_EQ(err, QnOk) << freeBytes;
    QnSetIndex(db.handle(), "name", err);
    QnLast(db.handle(), err);
    if (err == QnOk) QnDelete(db.handle(), err);
    EXPECT_EQ(err, QnOk) << freeBytes;
    EXPECT_EQ(db.Names("name", 40), (std::vector<std::string>{"card099", "card100", "card101", "card102"}))
        << freeBytes;
  }
}

// A field of a type code without an order (creation takes any code) may
// be a key segment: such a key sorts after every key it meets, so an insert
// puts it after all those the segments before it do not tell apart, and
// no search finds it equal. A sound file: the order that the checker holds
// the tree to is that of the segments before, and keys equal there stand
// in the order they came. Deletes find no key to take out, and are taken
// back whole.
TEST_F(DamagedFaults, IndexOverAFieldOfATypeWithoutOrderIsSound) {
  ScratchDir dir;
  const std::string path = dir.File("unordered.dat");
  constexpr int16_t kNoOrder = 46;
  DatabaseBuilder b(path, {{"name", QnString, 20, 0}, {"code", kNoOrder, 8, 0}}, 512);
  b.Index("code", {"code"});
  b.Index("both", {"name", "code"});
  // Forty records over five names, in no order: several leaves a tree.
  for (int i = 0; i < 40; ++i)
    b.Insert(b.Record({"name" + std::to_string(i * 7 % 5), "c" + std::to_string(i % 3)}));
  ASSERT_TRUE(b.ok());
  b.Finish();
  EXPECT_DATABASE_SOUND(path);
  {
    OpenDatabase db(path);
    int16_t err = QnOk;
    QnSetIndex(db.handle(), "code", err);
    QnFirst(db.handle(), err);
    ASSERT_EQ(err, QnOk);
    QnDelete(db.handle(), err);
    EXPECT_EQ(err, QnErrNoRecord);
    EXPECT_EQ(QnRecordCount(db.handle()), 40);
  }
  EXPECT_DATABASE_SOUND(path);
}

// A record on the last page of a file that was cut inside that page: the
// page reads short, -16.
TEST_F(DamagedFaults, RecordOnACutLastPageReadsShort) {
  ScratchDir dir;
  const std::string path = dir.File("cut.dat");
  DatabaseBuilder b(path, {{"name", QnString, 200, 0}}, 512);
  std::vector<int32_t> addresses;
  for (int i = 0; i < 3; ++i) addresses.push_back(b.Insert(b.Record({"card" + std::to_string(i)})));
  ASSERT_TRUE(b.ok());
  b.Finish();
  StoredFile file(path);
  const int32_t lastPage = layout::AddressPage(addresses.back());
  ASSERT_EQ(file.Size(), int64_t{lastPage + 1} * file.PageSize()) << "the record's page is the file's last";
  std::filesystem::resize_file(path, static_cast<uintmax_t>(file.Size() - 100));
  OpenDatabase db(path);
  std::vector<char> record(200);
  int16_t err = QnOk;
  QnGetRecordAt(db.handle(), addresses.back(), record.data(), 0, err);
  EXPECT_EQ(err, QnErrShortPage);
  QnGetRecordAt(db.handle(), addresses.front(), record.data(), 0, err);
  EXPECT_EQ(err, QnOk) << "a whole page still reads";
  QnGetRecordAt(db.handle(), layout::MakeAddress(lastPage + 1, layout::datapage::kSlots), record.data(), 0,
                err);
  EXPECT_EQ(err, QnErrNotDataPage) << "a page wholly past the end is no data page";
}

}  // namespace
