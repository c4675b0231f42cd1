// Byte-range locks between real processes, nesting, waits and the timeout
// limits.
#include <gtest/gtest.h>

#include "child_process.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

// Each test gets a fresh scratch file that the test process holds open through handle. Rival locks
// come from child processes that install the services and open the file themselves.
class RangeLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    QnServicesInstall();
    ASSERT_EQ(QnLockingMode(), 2);
    ASSERT_EQ(QnFileOpen(file, QnShareDenyNone, handle), 0);
  }
  void TearDown() override { QnServicesRemove(); }

  // A child process that opens the file itself, locks [start, start+length)
  // and holds it until the parent lets it go.
  ChildProcess HoldInChild(int64_t start, int64_t length) {
    // The child's lambda captures by value. Naming the member file inside it would capture this
    // instead of a copy of the path.
    const std::string path = file;
    return ChildProcess([=](ChildProcess& self) {
      QnServicesInstall();
      int16_t h = 0;
      if (QnFileOpen(path, QnShareDenyNone, h) != 0) return 1;
      if (QnRegionLock(h, start, length) != 0) return 2;
      self.SignalParent();
      self.WaitForParent();
      return 0;
    });
  }

  // Must stay declared before file, whose initializer calls dir.File.
  ScratchDir dir;
  std::string file = dir.File("locks.dat");
  int16_t handle = 0;
};

TEST_F(RangeLocks, AnotherProcessIsRefusedAtOnceWithWaitZero) {
  ChildProcess child = HoldInChild(0, 1536);
  child.WaitForChild();
  int32_t wait = QnWaitOnce;
  EXPECT_EQ(QnLockRange(handle, 0, 1536, wait), QnLockedByOther);
  // An overlapping range is refused too; a separate one is free.
  EXPECT_EQ(QnRegionLock(handle, 1000, 10), QnLockedByOther);
  // The child holds bytes 0 to 1535, so a range starting at 1536 only touches it and is granted.
  EXPECT_EQ(QnRegionLock(handle, 1536, 1536), 0);
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
  // QnLockRange takes wait by reference and can change it, so it is set again before reuse.
  wait = QnWaitOnce;
  EXPECT_EQ(QnLockRange(handle, 0, 1536, wait), 0);
}

// The child lets go only after the call has returned, so the wait of 18 ticks, about a second, can
// end only by running out.
TEST_F(RangeLocks, TimedWaitEndsWithTimeout) {
  ChildProcess child = HoldInChild(0, 512);
  child.WaitForChild();
  int32_t wait = 18;
  EXPECT_EQ(QnLockRange(handle, 0, 512, wait), QnErrLockTimeout);
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(RangeLocks, UnlimitedWaitEndsWhenCancelled) {
  ChildProcess child = HoldInChild(0, 512);
  child.WaitForChild();
  int asked = 0;
  // Answers false four times and true on the fifth call, which ends the wait with the same code as
  // a timeout.
  QnSetCancelTest([&] { return ++asked >= 5; });
  int32_t wait = QnWaitUntilCancel;
  EXPECT_EQ(QnLockRange(handle, 0, 512, wait), QnErrLockTimeout);
  EXPECT_EQ(asked, 5);
  // The callback refers to the local asked, so it must be gone before this test returns.
  QnSetCancelTest({});
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
}

// The child signals while it still holds the range and frees it about 100 ms later.
TEST_F(RangeLocks, UnlimitedWaitGetsTheLockOnceFreed) {
  const std::string path = file;
  ChildProcess child([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t h = 0;
    if (QnFileOpen(path, QnShareDenyNone, h) != 0) return 1;
    if (QnRegionLock(h, 0, 512) != 0) return 2;
    self.SignalParent();
    usleep(100 * 1000);
    QnRegionUnlock(h, 0, 512);
    return 0;
  });
  child.WaitForChild();
  int32_t wait = QnWaitUntilCancel;
  EXPECT_EQ(QnLockRange(handle, 0, 512, wait), 0);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(RangeLocks, NestedLocksNeedAsManyUnlocks) {
  ASSERT_EQ(QnRegionLock(handle, 0, 1024), 0);
  ASSERT_EQ(QnRegionLock(handle, 0, 1024), 0);
  QnRegionUnlock(handle, 0, 1024);
  const std::string path = file;
  // Asks from another process, because a further lock through handle would merely nest. Codes 10
  // (granted) and 20 (refused) stay distinct from 1, a failed open.
  auto probe = [=] {
    ChildProcess child([=](ChildProcess&) {
      QnServicesInstall();
      int16_t h = 0;
      if (QnFileOpen(path, QnShareDenyNone, h) != 0) return 1;
      return QnRegionLock(h, 0, 1024) == 0 ? 10 : 20;
    });
    return child.Join();
  };
  EXPECT_EQ(probe(), 20);  // still held after one unlock
  QnRegionUnlock(handle, 0, 1024);
  EXPECT_EQ(probe(), 10);
}

// A held start must be locked again with its own length: 512 is refused although it lies inside
// the held 1024.
TEST_F(RangeLocks, SameStartAnotherLengthIsRefused) {
  ASSERT_EQ(QnRegionLock(handle, 0, 1024), 0);
  EXPECT_EQ(QnRegionLock(handle, 0, 512), QnErrInvalid);
  QnRegionUnlock(handle, 0, 1024);
  EXPECT_EQ(QnRegionLock(handle, 0, 512), 0);
}

TEST_F(RangeLocks, TwoHandlesOfOneProgramExcludeEachOther) {
  int16_t second = 0;
  ASSERT_EQ(QnFileOpen(file, QnShareDenyNone, second), 0);
  ASSERT_EQ(QnRegionLock(handle, 0, 512), 0);
  EXPECT_EQ(QnRegionLock(second, 0, 512), QnLockedByOther);
  // Closing the other handle does not drop the first handle's lock.
  QnFileClose(second);
  // A third handle is still refused, so closing the second left the first handle's range in place.
  int16_t third = 0;
  ASSERT_EQ(QnFileOpen(file, QnShareDenyNone, third), 0);
  EXPECT_EQ(QnRegionLock(third, 0, 512), QnLockedByOther);
}

// The second lock uses the same start with another length, which would be refused if the old
// 512-byte range were still remembered.
TEST_F(RangeLocks, ClosingAFileForgetsItsRanges) {
  ASSERT_EQ(QnRegionLock(handle, 0, 512), 0);
  QnFileClose(handle);
  int16_t again = 0;
  ASSERT_EQ(QnFileOpen(file, QnShareDenyNone, again), 0);
  // Even when the descriptor number is reused, the new file holds nothing.
  ASSERT_EQ(QnRegionLock(again, 0, 1024), 0);
  handle = again;
}

TEST_F(RangeLocks, TheTableHoldsOneHundredRanges) {
  // The ranges touch, 0 to 9, 10 to 19 and so on up to 999, yet each takes its own entry. The one
  // at 5000 overlaps none, so its refusal comes from the full table.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(QnRegionLock(handle, i * 10, 10), 0) << i;
  EXPECT_EQ(QnRegionLock(handle, 5000, 10), QnErrTableFull);
  QnRegionUnlockAll();
  EXPECT_EQ(QnRegionLock(handle, 5000, 10), 0);
}

// The limit is written back through wait even though the range is free and nothing has to wait.
TEST_F(RangeLocks, LongWaitsAreLoweredToOneDay) {
  int32_t wait = 2000000;
  ASSERT_EQ(QnLockRange(handle, 0, 512, wait), 0);
  EXPECT_EQ(wait, QnTicksPerDay);
}

// The setter returns the value now in force: 5 is raised to 18, 2000000 is lowered to 1572480
// (86400 seconds at 18.2 ticks), and 182 lies between and is kept.
TEST(LockTimeout, IsLimitedToOneSecondAndOneDay) {
  EXPECT_EQ(QnSetLockTimeout(5), 18);
  EXPECT_EQ(QnGetLockTimeout(), 18);
  EXPECT_EQ(QnSetLockTimeout(2000000), 1572480);
  EXPECT_EQ(QnSetLockTimeout(182), 182);
}

// Does without the fixture, whose SetUp would already have installed the services. The first
// remove clears whatever an earlier test left installed.
TEST(LockingMode, IsMinusOneBeforeTheServicesStart) {
  QnServicesRemove();
  EXPECT_EQ(QnLockingMode(), -1);
  QnServicesInstall();
  EXPECT_EQ(QnLockingMode(), 2);
  QnServicesRemove();
}

}  // namespace
