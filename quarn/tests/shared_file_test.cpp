// One file shared by several real processes: a database another program
// has just created, locks given back by every path of index creation and
// removal, a portion replacement that another program's lock stops half
// way, and auto-increment numbers handed out by two programs at once.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "handles.h"
#include "layout.h"
#include "pages.h"
#include "record_db.h"

namespace {

using testdb::Database;
using testdb::Rec;

// In a child: opens the file, inserts `count` records and closes it again.
// Every lock wait is cancelled at once, so a lock that the parent kept by
// mistake fails the insert instead of hanging it.
int InsertInChild(const std::string& path, int32_t recordLength, int count) {
  QnSetCancelTest([] { return true; });
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  if (err != 0) return 10;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> record(static_cast<size_t>(recordLength), ' ');
    bytes::PutLong(record.data(), testdb::kNumOffset, 9000 + i);
    bytes::PutLong(record.data(), testdb::kIdOffset, 0);
    QnInsert(handle, record.data(), 0, err);
    if (err != 0) return 20;
  }
  QnClose(handle);
  return 0;
}

int RunInChild(std::function<int()> body) {
  ChildProcess child([&](ChildProcess&) { return body(); });
  return child.Join();
}

// A database that this program has just created and keeps open is at once
// usable by another program: the new page size is what both use, and no
// lock of the creation is left behind.
TEST(SharedFile, ANewDatabaseIsUsableByAnotherProgramAtOnce) {
  for (const int32_t pageSize : {-1, 0, 4096}) {
    ScratchDir dir;
    Database db(dir, {0, true, pageSize});
    const std::string path = db.path();
    const int32_t length = db.recordLength();
    EXPECT_EQ(RunInChild([&] { return InsertInChild(path, length, 30); }), 0) << pageSize;
    for (int i = 0; i < 30; ++i) db.Insert({"P" + std::to_string(i), i});
    int16_t err = 0;
    QnPutVar(db.handle(), std::string(3000, 'v'), 0, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(RunInChild([&] { return InsertInChild(path, length, 30); }), 0) << pageSize;
    EXPECT_EQ(QnRecordCount(db.handle()), 90);
    EXPECT_EQ(static_cast<int64_t>(ReadWholeFile(path).size()) % db.pageSize(), 0);
    db.Close();
  }
}

// Every outcome of index creation and removal, and of the auto-increment
// operations, gives back the locks it took: another program can change the
// file right afterwards without waiting.
TEST(SharedFile, IndexCreationAndRemovalGiveBackTheirLocksOnEveryPath) {
  ScratchDir dir;
  Database db(dir);
  for (int i = 0; i < 20; ++i) db.Insert({"D" + std::to_string(i % 3), i});
  db.Index("num", {"num"});
  const std::string path = db.path();
  const int32_t length = db.recordLength();
  QnSegmentDef shortLong;
  shortLong.offset = testdb::kNumOffset;
  shortLong.length = 2;
  shortLong.type = QnLong;
  QnSegmentDef pastEnd;
  pastEnd.offset = 10;
  pastEnd.length = 50;
  pastEnd.type = QnString;
  struct Case {
    const char* what;
    std::function<int16_t()> run;
    int16_t expected;
  };
  const int16_t h = db.handle();
  const std::vector<Case> cases = {
      {"unique over duplicate values",
       [&] { int16_t e = 0; QnCreateIndex(h, "uname", -1, {"name"}, e); return e; }, QnErrDuplicate},
      {"a name in use",
       [&] { int16_t e = 0; QnCreateIndex(h, "num", 0, {"num"}, e); return e; }, QnErrIndexExists},
      {"an unknown field",
       [&] { int16_t e = 0; QnCreateIndex(h, "nofield", 0, {"nosuch"}, e); return e; }, QnErrBadFieldDef},
      {"a segment shorter than its type",
       [&] { int16_t e = 0; QnCreateIndexSegments(h, "short", {shortLong}, 1, 0, e); return e; },
       QnErrBadFieldDef},
      {"a segment past the record",
       [&] { int16_t e = 0; QnCreateIndexSegments(h, "past", {pastEnd}, 1, 0, e); return e; },
       QnErrSegmentEnd},
      {"a sound index",
       [&] { int16_t e = 0; QnCreateIndex(h, "name", 0, {"name"}, e); return e; }, QnOk},
      {"removing an index in use",
       [&] { int16_t e = 0; QnSetIndex(h, "name", e); QnDropIndex(h, "name", e); return e; }, QnErrBusy},
      {"removing a missing index",
       [&] { int16_t e = 0; QnSetIndex(h, "", e); QnDropIndex(h, "nosuch", e); return e; },
       QnErrNoSuchIndex},
      {"removing an index",
       [&] { int16_t e = 0; QnDropIndex(h, "name", e); return e; }, QnOk},
      {"the next number of a field that has none",
       [&] { int32_t v = 0; return QnNextAutoValue("num", v); }, QnErrBadFieldDef},
      {"the next number", [&] { int32_t v = 0; return QnNextAutoValue("id", v); }, QnOk},
      {"setting the counter", [&] { return QnSetAutoValue("id", 500); }, QnOk},
  };
  int inserted = 20;
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.what;
    EXPECT_EQ(RunInChild([&] { return InsertInChild(path, length, 2); }), 0) << c.what;
    inserted += 2;
  }
  EXPECT_EQ(QnRecordCount(db.handle()), inserted);
  EXPECT_EQ(db.Walk("num").size(), static_cast<size_t>(inserted));
  db.Close();
}

// A replacement portion that cannot be stored whole (another program holds
// the heap page its last piece would go to, and the wait is cancelled)
// leaves the record with its old portion, and every other portion intact.
TEST(SharedFile, AReplacementPortionStoppedHalfWayKeepsTheOldOne) {
  ScratchDir dir;
  Database db(dir, {0, true, 1536});
  ASSERT_EQ(db.pageSize(), 1536);
  int16_t err = 0;
  const int32_t a = db.Insert({"A", 1});
  QnPutVar(db.handle(), std::string(100, 'a'), 0, err);
  ASSERT_EQ(err, 0);
  const int32_t sharedPage = layout::AddressPage(QnGetVarAddress(db.handle()));
  const int32_t b = db.Insert({"B", 2});
  // One whole piece: its page has no room left for another.
  const std::string old(1394, 'o');
  QnPutVar(db.handle(), old, 0, err);
  ASSERT_EQ(err, 0);
  ASSERT_NE(layout::AddressPage(QnGetVarAddress(db.handle())), sharedPage);
  const std::string path = db.path();
  ChildProcess child([&](ChildProcess& self) {
    int16_t handle = 0, e = 0;
    QnOpen(path, handle, e);
    if (e != 0 || QnSelectHandle(handle, "", false, false) != 0) return 1;
    if (QnLockPage(sharedPage, QnWaitOnce) != 0) return 2;
    self.SignalParent();
    self.WaitForParent();
    QnUnlockPage(sharedPage);
    QnClose(handle);
    return 0;
  });
  child.WaitForChild();
  QnSetCancelTest([] { return true; });
  // 1394 + 1394 + 212 bytes: the third piece is small enough to share a
  // page, and the only page with room is the one the child holds.
  QnGoToRecord(db.handle(), b, err);
  QnPutVar(db.handle(), std::string(3000, 'n'), 0, err);
  EXPECT_NE(err, 0);
  QnSetCancelTest({});
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
  std::string text;
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text, old);
  QnGoToRecord(db.handle(), a, err);
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(text, std::string(100, 'a'));
  EXPECT_DATABASE_SOUND(path);
  QnGoToRecord(db.handle(), b, err);
  QnPutVar(db.handle(), std::string(3000, 'n'), 0, err);
  EXPECT_EQ(err, 0);
  QnGetVar(db.handle(), text, 0, err);
  EXPECT_EQ(text, std::string(3000, 'n'));
  db.Close();
}

// Two programs take auto-increment numbers at once, through inserts and
// through the next-number operation: no number is handed out twice.
TEST(SharedFile, TwoProgramsNeverGetTheSameAutoNumber) {
  ScratchDir dir;
  Database db(dir);
  db.Index("id", {"id"}, true);
  db.Insert({"first", 0});
  const std::string path = db.path();
  const int32_t length = db.recordLength();
  const auto takeNumbers = [&](const std::string& out) {
    return [=]() {
      int16_t handle = 0, err = 0;
      QnOpen(path, handle, err);
      if (err != 0) return 1;
      std::ofstream numbers(out);
      for (int i = 0; i < 150; ++i) {
        int32_t value = 0;
        if (QnNextAutoValue("id", value) != 0) return 2;
        numbers << value << '\n';
        std::vector<uint8_t> record(static_cast<size_t>(length), ' ');
        bytes::PutLong(record.data(), testdb::kIdOffset, 0);  // numbered by the insert
        QnInsert(handle, record.data(), 0, err);
        if (err != 0) return 3;
        numbers << bytes::GetLong(record.data(), testdb::kIdOffset) << '\n';
      }
      QnClose(handle);
      return 0;
    };
  };
  ChildProcess one([&](ChildProcess&) { return takeNumbers(dir.File("one.txt"))(); });
  ChildProcess two([&](ChildProcess&) { return takeNumbers(dir.File("two.txt"))(); });
  EXPECT_EQ(one.Join(), 0);
  EXPECT_EQ(two.Join(), 0);
  std::set<int32_t> seen;
  size_t taken = 0;
  for (const char* name : {"one.txt", "two.txt"}) {
    std::ifstream in(dir.File(name));
    for (int32_t value = 0; in >> value; ++taken) {
      EXPECT_NE(value, 0);
      EXPECT_TRUE(seen.insert(value).second) << "number " << value << " handed out twice";
    }
  }
  EXPECT_EQ(taken, 600u);
  EXPECT_EQ(QnRecordCount(db.handle()), 301);
  EXPECT_EQ(db.Walk("id").size(), 301u);
  db.Close();
}

}  // namespace
