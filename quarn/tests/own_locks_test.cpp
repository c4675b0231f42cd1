// A wait for a record that only this program holds locked could never end
// (the program cannot let go while it waits), so such a wait is refused at
// once as busy; locks of another program are still waited for.
#include <gtest/gtest.h>

#include "child_process.h"
#include "record_db.h"

namespace {

class OwnLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    address = db.Insert({"SMITH", 1, 0});
    ASSERT_NE(address, 0);
    buffer.resize(static_cast<size_t>(db.recordLength()));
    int16_t err = 0;
    QnGetRecordAt(db.handle(), address, buffer.data(), 4, err);  // lock it
    ASSERT_EQ(err, 0);
  }
  void TearDown() override { QnSetCancelTest({}); }

  ScratchDir dir;
  testdb::Database db{dir};
  int32_t address = 0;
  std::vector<uint8_t> buffer;
};

TEST_F(OwnLocks, WaitingReadOfOwnLockedRecordIsBusyAtOnce) {
  int16_t err = 0;
  QnGetRecordAt(db.handle(), address, buffer.data(), 2, err);
  EXPECT_EQ(err, QnErrBusy);
  QnUpdate(db.handle(), buffer.data(), 1, err);
  EXPECT_EQ(err, QnErrBusy);
}

TEST_F(OwnLocks, AnotherHandleOfThisProgramCannotBeWaitedFor) {
  int16_t second = 0, err = 0;
  QnOpen(db.path(), second, err);
  ASSERT_EQ(err, 0);
  QnGetRecordAt(second, address, buffer.data(), 2, err);
  EXPECT_EQ(err, QnErrBusy);
  QnClose(second);
}

TEST_F(OwnLocks, AnotherProgramsLockIsStillWaitedFor) {
  const std::string path = db.path();
  const int32_t at = address;
  QnUnlockRecord(db.handle());
  ChildProcess child([=](ChildProcess& self) {
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    std::vector<uint8_t> b(static_cast<size_t>(testdb::kBaseLength));
    QnGetRecordAt(h, at, b.data(), 4, err);
    if (err != 0) return 1;
    self.SignalParent();
    self.WaitForParent();
    QnCloseAll();
    return 0;
  });
  child.WaitForChild();
  int asked = 0;
  QnSetCancelTest([&] { return ++asked >= 3; });
  int16_t err = 0;
  QnGetRecordAt(db.handle(), address, buffer.data(), 2, err);
  EXPECT_EQ(err, QnErrBusy);
  EXPECT_EQ(asked, 3);  // it waited, and ended when cancelled
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
