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
#include "api/handles.h"
#include "format/layout.h"
#include "disk_full.h"
#include "lock_probe.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record_db.h"

using namespace quarn::detail;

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
    if (e != 0 || SelectHandle(handle, "", false, false) != 0) return 1;
    {
      const RangeLock lock = LockPage(CurrentDb(), sharedPage, QnWaitOnce);
      if (!lock.held()) return 2;
      self.SignalParent();
      self.WaitForParent();
    }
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

namespace {

// In a child: opens the file and runs body on the handle.
int WithOwnHandle(const std::string& path, const std::function<int(int16_t)>& body) {
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  if (err != 0) return 10;
  const int rc = body(handle);
  QnClose(handle);
  return rc;
}

// Index creation and removal in one program while another inserts records
// and writes portions: every record ends up in every index that exists at
// the end, and the file is sound.
TEST(SharedFile, IndexesMadeAndRemovedWhileAnotherProgramInserts) {
  ScratchDir dir;
  Database db(dir, {0, true, -1});
  for (int i = 0; i < 300; ++i) db.Insert({"R" + std::to_string(i % 17), i});
  db.Index("name", {"name"});
  const std::string path = db.path();
  const int32_t length = db.recordLength();
  ChildProcess inserter([&](ChildProcess&) {
    return WithOwnHandle(path, [&](int16_t h) {
      for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> record(static_cast<size_t>(length), ' ');
        record[0] = static_cast<uint8_t>('a' + i % 26);
        bytes::PutLong(record.data(), testdb::kNumOffset, 1000 + i);
        bytes::PutLong(record.data(), testdb::kIdOffset, 0);
        int16_t err = 0;
        QnInsert(h, record.data(), 0, err);
        if (err != 0) return 20;
        QnPutVar(h, std::string(static_cast<size_t>(50 + (i * 37) % 2000), 'c'), 0, err);
        if (err != 0) return 21;
      }
      return 0;
    });
  });
  int16_t err = 0;
  for (int round = 0; round < 4; ++round) {
    QnCreateIndex(db.handle(), "num", 0, {"num"}, err);
    EXPECT_EQ(err, 0) << round;
    QnCreateIndex(db.handle(), "both", 0, {"name", "num"}, err);
    EXPECT_EQ(err, 0) << round;
    QnDropIndex(db.handle(), round % 2 ? "num" : "name", err);
    EXPECT_EQ(err, 0) << round;
    QnCreateIndex(db.handle(), round % 2 ? "num" : "name", 0, {round % 2 ? "num" : "name"}, err);
    EXPECT_EQ(err, 0) << round;
    QnDropIndex(db.handle(), "both", err);
    EXPECT_EQ(err, 0) << round;
    if (round < 3) QnDropIndex(db.handle(), "num", err);
    EXPECT_EQ(err, 0) << round;
  }
  EXPECT_EQ(inserter.Join(), 0);
  EXPECT_EQ(QnRecordCount(db.handle()), 600);
  EXPECT_EQ(db.Walk("name").size(), 600u);
  EXPECT_EQ(db.Walk("num").size(), 600u);
  db.Close();
}

// Two programs replace the portions of their own records over and over:
// the pieces share heap pages, and every record keeps its own text.
TEST(SharedFile, TwoProgramsReplacingPortionsOnSharedHeapPages) {
  ScratchDir dir;
  Database db(dir, {0, true, -1});
  std::vector<int32_t> addresses;
  for (int i = 0; i < 20; ++i) addresses.push_back(db.Insert({"R", i}));
  const std::string path = db.path();
  const auto textOf = [](int record, int round) {
    return std::string(static_cast<size_t>(20 + (record * 131 + round * 71) % 1800),
                       static_cast<char>('a' + (record + round) % 26));
  };
  const auto replacer = [&](int parity) {
    return [&, parity](ChildProcess&) {
      return WithOwnHandle(path, [&](int16_t h) {
        for (int round = 0; round < 30; ++round) {
          for (int r = parity; r < 20; r += 2) {
            int16_t err = 0;
            QnGoToRecord(h, addresses[static_cast<size_t>(r)], err);
            if (err != 0) return 20;
            std::vector<uint8_t> record(static_cast<size_t>(testdb::kBaseLength));
            QnGetRecord(h, record.data(), 0, err);
            if (err != 0) return 21;
            QnPutVar(h, round == 29 && r % 4 == parity ? std::string() : textOf(r, round), 0, err);
            if (err != 0) return 22;
          }
        }
        return 0;
      });
    };
  };
  ChildProcess even(replacer(0));
  ChildProcess odd(replacer(1));
  EXPECT_EQ(even.Join(), 0);
  EXPECT_EQ(odd.Join(), 0);
  for (int r = 0; r < 20; ++r) {
    int16_t err = 0;
    QnGoToRecord(db.handle(), addresses[static_cast<size_t>(r)], err);
    std::string text;
    QnGetVar(db.handle(), text, 0, err);
    EXPECT_EQ(err, 0) << r;
    EXPECT_EQ(text, r % 4 == r % 2 ? std::string() : textOf(r, 29)) << r;
  }
  db.Close();
}

}  // namespace

namespace {

// Every refusal of a record operation gives back the page and header
// locks it took: after each one, another program could lock the whole file.
TEST(SharedFile, RefusedRecordOperationsLeaveNoLock) {
  ScratchDir dir;
  Database db(dir, {0, true, -1});
  db.Index("num", {"num"}, true);
  QnSegmentDef fixedName;
  fixedName.offset = testdb::kNameOffset;
  fixedName.length = testdb::kNameLength;
  fixedName.type = QnString;
  fixedName.noChange = 1;
  int16_t err = 0;
  QnCreateIndexSegments(db.handle(), "fixed", {fixedName}, 1, 0, err);
  ASSERT_EQ(err, 0);
  const int32_t first = db.Insert({"A", 1});
  const int32_t second = db.Insert({"B", 2});
  QnPutVar(db.handle(), std::string(3000, 'p'), 0, err);
  ASSERT_EQ(err, 0);
  const int16_t h = db.handle();
  int16_t other = 0;
  QnOpen(db.path(), other, err);
  ASSERT_EQ(err, 0);
  QnSetCancelTest([] { return true; });
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  const auto at = [&](int32_t address) {
    int16_t e = 0;
    QnSetIndex(h, "", e);
    QnGoToRecord(h, address, e);
    QnGetRecord(h, buffer.data(), 0, e);
    return e;
  };
  struct Case {
    const char* what;
    std::function<int16_t()> run;
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {"an insert with a duplicate unique key",
       [&] { std::vector<uint8_t> r = db.Bytes({"C", 1}); int16_t e = 0; QnInsert(h, r.data(), 0, e); return e; },
       QnErrDuplicate},
      {"an update to a duplicate unique key",
       [&] { at(second); bytes::PutLong(buffer.data(), testdb::kNumOffset, 1); int16_t e = 0;
             QnUpdate(h, buffer.data(), 0, e); return e; },
       QnErrDuplicate},
      {"an update of a segment that may not change",
       [&] { at(second); buffer[0] = 'Z'; int16_t e = 0; QnUpdate(h, buffer.data(), 0, e); return e; },
       QnErrNoChange},
      {"a locking read of a record another handle holds",
       [&] { int16_t e = 0; QnGoToRecord(other, first, e); QnGetRecord(other, buffer.data(), 4, e);
             at(first); QnGetRecord(h, buffer.data(), 4, e); return e; },
       QnErrBusy},
      {"an update of a record another handle holds",
       [&] { at(first); int16_t e = 0; QnUpdate(h, buffer.data(), 3, e); return e; }, QnErrBusy},
      {"a delete of a record another handle holds",
       [&] { at(first); int16_t e = 0; QnDelete(h, e); return e; }, QnErrBusy},
      {"a portion write of a record another handle holds",
       [&] { at(first); int16_t e = 0; QnPutVar(h, "x", 3, e); return e; }, QnErrBusy},
      {"an update after another handle changed the record",
       [&] { QnUnlockAll(other); at(second); int16_t e = 0; QnGoToRecord(other, second, e);
             std::vector<uint8_t> r(buffer.size()); QnGetRecord(other, r.data(), 0, e);
             bytes::PutLong(r.data(), testdb::kIdOffset, 77); QnUpdate(other, r.data(), 0, e);
             bytes::PutLong(buffer.data(), testdb::kIdOffset, 78); QnUpdate(h, buffer.data(), 0, e); return e; },
       QnErrChanged},
      {"a portion too long", [&] { at(second); int16_t e = 0; QnPutVar(h, std::string(40000, 'l'), 0, e); return e; },
       QnErrTableFull},
      {"a short portion read",
       [&] { at(second); int16_t e = 0; std::string t(10, ' '); QnGetVar(h, t, 0, e); return e; }, QnOk},
      {"a seek without a record", [&] { int16_t e = 0; QnSetIndex(h, "num", e);
                                        const std::vector<uint8_t> k = testdb::LongKey(999);
                                        QnSeekEqual(h, k.data(), e); QnNext(h, e); return e; },
       QnErrNoRecord},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.what;
    EXPECT_TRUE(NoLockLeft(db.path())) << c.what;
  }
  QnUnlockAll(other);
  EXPECT_TRUE(NoLockLeft(db.path()));
  QnClose(other);
  QnSetCancelTest({});
  db.Close();
}

}  // namespace

namespace {

// Another program removes the index in front of the one this program
// walks: the entry of this program's index moves down the definition page,
// and the walk, its duplicate lists and its use count follow it.
TEST(SharedFile, AnEarlierIndexRemovedByAnotherProgramDuringAWalk) {
  ScratchDir dir;
  Database db(dir);
  db.Index("both", {"name", "num"});
  db.Index("name", {"name"});
  for (int i = 0; i < 120; ++i) db.Insert({"N" + std::to_string(i % 4), i});
  int16_t err = 0;
  QnSetIndex(db.handle(), "name", err);
  QnFirst(db.handle(), err);
  for (int i = 0; i < 40; ++i) QnNext(db.handle(), err);
  ASSERT_EQ(err, 0);
  const std::string path = db.path();
  const int32_t length = db.recordLength();
  ChildProcess remover([&](ChildProcess&) {
    return WithOwnHandle(path, [&](int16_t h) {
      int16_t e = 0;
      QnDropIndex(h, "both", e);
      if (e != 0) return 20;
      // The index in use cannot go.
      QnDropIndex(h, "name", e);
      if (e != QnErrBusy) return 21;
      for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> record(static_cast<size_t>(length), ' ');
        record[0] = 'N';
        record[1] = static_cast<uint8_t>('0' + i % 4);
        bytes::PutLong(record.data(), testdb::kIdOffset, 0);
        QnInsert(h, record.data(), 0, e);
        if (e != 0) return 22;
      }
      return 0;
    });
  });
  EXPECT_EQ(remover.Join(), 0);
  int steps = 0;
  for (; err == 0 && QnGetCurrentAddress(db.handle()) != 0 && steps < 1000; ++steps) QnNext(db.handle(), err);
  EXPECT_TRUE(err == 0 || err == QnErrKeyGone) << err;
  const testdb::StoredDefinitions defs = testdb::ReadDefinitions(path);
  ASSERT_EQ(defs.indexes.size(), 1u);
  EXPECT_EQ(defs.indexes[0].name, "name");
  EXPECT_EQ(defs.indexes[0].useCount, 1);
  EXPECT_EQ(db.Walk("name").size(), 150u);
  QnSetIndex(db.handle(), "", err);
  EXPECT_EQ(testdb::ReadDefinitions(path).indexes[0].useCount, 0);
  db.Close();
}

}  // namespace

namespace {

// A program whose file cannot grow any more (the disk is full) gets codes
// from its changes; every record stored in the file is then in every index
// and every portion reads back.
TEST(SharedFile, AProgramThatRunsOutOfDiskLosesNoRecord) {
  for (const int32_t margin : {0, 700, 1536, 3000, 5000, 9000}) {
    ScratchDir dir;
    const std::string path = diskfull::MakeDatabase(dir);
    EXPECT_EQ(diskfull::RunOutOfDisk(path, margin), 0) << margin;
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    ASSERT_EQ(err, 0) << margin;
    const int32_t count = QnRecordCount(h);
    EXPECT_GT(count, 40) << margin;
    for (const char* index : {"name", "num"}) {
      QnSetIndex(h, index, err);
      QnFirst(h, err);
      int32_t walked = 0;
      for (; err == 0 && QnGetCurrentAddress(h) != 0 && walked < 10000; ++walked) {
        std::string text;
        QnGetVar(h, text, 0, err);
        EXPECT_EQ(err, 0) << margin << ", " << index;
        QnNext(h, err);
      }
      EXPECT_EQ(err, 0) << margin << ", " << index;
      EXPECT_EQ(walked, count) << margin << ", " << index;
    }
    QnSetIndex(h, "", err);
    QnClose(h);
    EXPECT_TRUE(NoLockLeft(path)) << margin;
  }
}

}  // namespace
