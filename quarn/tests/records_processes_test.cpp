// Record operations and navigation between real processes sharing one file:
// record locks, changes seen through the CRC, cursors that another program's
// changes invalidate, and concurrent inserters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include <set>

#include "child_process.h"
#include "record_db.h"

using namespace quarn::detail;

namespace {

using testdb::Database;
using testdb::Rec;

// The child's side: its own open of the file (it starts with empty engine
// tables), the record layout of the test database.
class ChildDb {
 public:
  explicit ChildDb(const std::string& path) {
    int16_t err = 0;
    QnOpen(path, handle, err);
    ok = err == 0;
  }
  ~ChildDb() {
    if (ok) QnClose(handle);
  }
  std::vector<uint8_t> Record(const Rec& r, int32_t length) const {
    std::vector<uint8_t> b(static_cast<size_t>(length), ' ');
    std::memcpy(b.data(), r.name.data(), std::min<size_t>(r.name.size(), testdb::kNameLength));
    bytes::PutLong(b.data(), testdb::kNumOffset, r.num);
    bytes::PutLong(b.data(), testdb::kIdOffset, r.id);
    return b;
  }
  // Positions on the record whose num is value (index num).
  int16_t SeekNum(int32_t value) {
    int16_t err = 0;
    QnSetIndex(handle, "num", err);
    const std::vector<uint8_t> key = testdb::LongKey(value);
    if (err == 0) QnSeekEqual(handle, key.data(), err);
    if (err == 0 && QnGetCurrentAddress(handle) == 0) err = QnErrNoRecord;
    return err;
  }
  int16_t handle = 0;
  bool ok = false;
};

class Processes : public ::testing::Test {
 protected:
  Processes() : db(dir) {
    db.Index("num", {"num"});
    for (int v : {10, 20, 30}) db.Insert({"R" + std::to_string(v), v});
  }
  void Seek(int32_t value) {
    int16_t err = 0;
    QnSetIndex(db.handle(), "num", err);
    const std::vector<uint8_t> key = testdb::LongKey(value);
    QnSeekEqual(db.handle(), key.data(), err);
    ASSERT_EQ(err, 0);
    ASSERT_NE(QnGetCurrentAddress(db.handle()), 0);
  }
  // A child that locks the record whose num is value (lock mode 4), tells
  // the parent, holds the lock until the parent lets it go, then releases
  // it; its exit code is the locking read's code.
  std::unique_ptr<ChildProcess> HoldLockInChild(int32_t value) {
    const std::string path = db.path();
    return std::make_unique<ChildProcess>([=](ChildProcess& self) {
      ChildDb c(path);
      if (!c.ok || c.SeekNum(value) != 0) return 1;
      std::vector<uint8_t> b(testdb::kBaseLength);
      int16_t err = 0;
      QnGetRecord(c.handle, b.data(), 4, err);
      self.SignalParent();
      self.WaitForParent();
      QnUnlockRecord(c.handle);
      return static_cast<int>(err);
    });
  }
  // A child that changes the num of the record with value from to `to`.
  int ChangeNumInChild(int32_t from, int32_t to) {
    const std::string path = db.path();
    const int32_t length = db.recordLength();
    ChildProcess child([=](ChildProcess&) {
      ChildDb c(path);
      if (!c.ok || c.SeekNum(from) != 0) return 1;
      std::vector<uint8_t> b(static_cast<size_t>(length));
      int16_t err = 0;
      QnGetRecord(c.handle, b.data(), 0, err);
      if (err != 0) return 2;
      bytes::PutLong(b.data(), testdb::kNumOffset, to);
      QnUpdate(c.handle, b.data(), 0, err);
      return err == 0 ? 0 : 3;
    });
    return child.Join();
  }

  ScratchDir dir;
  Database db;
};

TEST_F(Processes, LockingReadOfARecordAnotherProcessHoldsFailsAtOnce) {
  const auto holder = HoldLockInChild(20);
  ChildProcess& child = *holder;
  child.WaitForChild();
  Seek(20);
  db.Current(4);
  EXPECT_EQ(db.lastErr, QnErrBusy);
  EXPECT_EQ(db.Current(0).name, "R20") << "a plain read goes on";
  std::vector<uint8_t> changed = db.Bytes({"R20", 20, 0});
  changed[1] = 'X';
  int16_t err = 0;
  QnUpdate(db.handle(), changed.data(), 3, err);
  EXPECT_EQ(err, QnErrBusy) << "an update that does not wait";
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, QnErrBusy);
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
  Seek(20);
  db.Current(4);
  EXPECT_EQ(db.lastErr, 0) << "closing released the child's lock";
  QnUnlockRecord(db.handle());
}

// Another process holds one lock on the record: what an update does in
// each mode (modes 0 and 5 take one lock to be the caller's own).
TEST_F(Processes, UpdateOfARecordAnotherProcessLockedFollowsItsMode) {
  struct Case {
    int16_t mode;
    int16_t err;
    bool written;
  };
  const Case cases[] = {{0, 0, true},           {1, QnErrBusy, false}, {2, QnErrBusy, false},
                        {3, QnErrBusy, false},  {4, QnErrBusy, false},
                        {5, QnErrNotLocked, true}};
  const auto holder = HoldLockInChild(20);
  ChildProcess& child = *holder;
  child.WaitForChild();
  int32_t value = 100;
  for (const Case& c : cases) {
    Seek(20);
    Rec r = db.Current();
    r.id = ++value;
    const std::vector<uint8_t> changed = db.Bytes(r);
    int16_t err = 0;
    {
      // Waiting modes ask the cancel test, which stops them at once.
      QnSetCancelTest([] { return true; });
      QnUpdate(db.handle(), changed.data(), c.mode, err);
      QnSetCancelTest({});
    }
    EXPECT_EQ(err, c.err) << "mode " << c.mode;
    EXPECT_EQ(db.Current().id == value, c.written) << "mode " << c.mode;
  }
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(Processes, WaitingReadEndsWhenTheOtherProcessLetsGo) {
  const auto holder = HoldLockInChild(10);
  ChildProcess& child = *holder;
  child.WaitForChild();
  Seek(10);
  // The cancel test is asked on every retry: the first question lets the
  // child release its lock, so the wait ends with the record free.
  bool released = false;
  QnSetCancelTest([&] {
    if (!released) {
      released = true;
      child.SignalChild();
    }
    return false;
  });
  db.Current(2);
  QnSetCancelTest({});
  EXPECT_EQ(db.lastErr, 0);
  EXPECT_TRUE(released);
  EXPECT_EQ(child.Join(), 0);
  QnUnlockAll(db.handle());
}

TEST_F(Processes, UpdateAfterAnotherProcessChangedTheRecordIsRefused) {
  Seek(30);
  db.Current();
  ASSERT_EQ(ChangeNumInChild(30, 31), 0);
  std::vector<uint8_t> mine = db.Bytes({"MINE", 30, 0});
  int16_t err = 0;
  QnUpdate(db.handle(), mine.data(), 0, err);
  EXPECT_EQ(err, QnErrChanged);
  EXPECT_EQ(db.Current().num, 31);
}

TEST_F(Processes, NextFailsWhenAnotherProcessChangedTheCurrentKey) {
  Seek(20);
  ASSERT_EQ(ChangeNumInChild(20, 25), 0);
  int16_t err = 0;
  QnNext(db.handle(), err);
  EXPECT_EQ(err, QnErrKeyGone);
  EXPECT_EQ(QnGetCurrentAddress(db.handle()), 0);
  EXPECT_EQ(QnEof(db.handle()), -1);
  EXPECT_EQ(QnBof(db.handle()), -1);
}

TEST_F(Processes, NextReturnsARecordAnotherProcessInsertedAfterTheCurrentOne) {
  Seek(20);
  const std::string path = db.path();
  const int32_t length = db.recordLength();
  ChildProcess child([=](ChildProcess&) {
    ChildDb c(path);
    if (!c.ok) return 1;
    std::vector<uint8_t> b = c.Record({"NEW", 25, 0}, length);
    int16_t err = 0;
    QnInsert(c.handle, b.data(), 0, err);
    return static_cast<int>(err);
  });
  ASSERT_EQ(child.Join(), 0);
  int16_t err = 0;
  QnNext(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(db.Current().name, "NEW");
  QnNext(db.handle(), err);
  EXPECT_EQ(db.Current().name, "R30");
}

// Two programs lock and release cards that share a data page, again and
// again: a release and a locking read take the header-page lock and the
// page's lock in the same order, so neither ever waits for the other for
// good. (A child still waiting after half a minute ends with SIGALRM.)
TEST_F(Processes, ProgramsLockingAndReleasingCardsOfOnePageNeverWaitForEachOther) {
  constexpr int kRounds = 2000;
  const std::string path = db.path();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int32_t value : {10, 20}) {
    children.push_back(std::make_unique<ChildProcess>([=](ChildProcess& self) {
      alarm(30);
      ChildDb c(path);
      if (!c.ok || c.SeekNum(value) != 0) return 1;
      self.SignalParent();
      self.WaitForParent();
      std::vector<uint8_t> b(testdb::kBaseLength);
      for (int i = 0; i < kRounds; ++i) {
        int16_t err = 0;
        QnGetRecord(c.handle, b.data(), QnLockModeWaitAndLock, err);
        if (err != 0) return 2;
        QnUnlockRecord(c.handle);
      }
      return 0;
    }));
  }
  for (auto& child : children) child->WaitForChild();
  for (auto& child : children) child->SignalChild();
  for (auto& child : children) EXPECT_EQ(child->Join(), 0);
  for (int32_t value : {10, 20, 30}) {
    Seek(value);
    EXPECT_EQ(db.Current(QnLockModeFailBusy).num, value);
    EXPECT_EQ(db.lastErr, 0) << "no lock is left behind";
  }
}

TEST_F(Processes, ConcurrentInsertersLoseNoRecord) {
  constexpr int kChildren = 4;
  constexpr int kEach = 150;
  const std::string path = db.path();
  const int32_t length = db.recordLength();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<ChildProcess>([=](ChildProcess& self) {
      ChildDb child(path);
      if (!child.ok) return 1;
      self.SignalParent();
      self.WaitForParent();
      for (int i = 0; i < kEach; ++i) {
        std::vector<uint8_t> b = child.Record({"C" + std::to_string(c) + "-" + std::to_string(i), i % 200, 0}, length);
        int16_t err = 0;
        QnInsert(child.handle, b.data(), 0, err);
        if (err != 0) return 2;
      }
      return 0;
    }));
  }
  for (auto& child : children) child->WaitForChild();
  for (auto& child : children) child->SignalChild();
  for (auto& child : children) EXPECT_EQ(child->Join(), 0);
  EXPECT_EQ(QnRecordCount(db.handle()), 3 + kChildren * kEach);
  const std::vector<std::string> names = db.Walk("num");
  EXPECT_EQ(names.size(), static_cast<size_t>(3 + kChildren * kEach));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  std::set<int32_t> ids;
  int16_t err = 0;
  QnSetIndex(db.handle(), "", err);
  while (QnGetCurrentAddress(db.handle()) != 0 && err == 0) {
    ids.insert(db.Current().id);
    QnNext(db.handle(), err);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(3 + kChildren * kEach)) << "no auto-increment number twice";
  db.Close();
}

}  // namespace
