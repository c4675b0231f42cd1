// The header-page lock nests per database context: only the outermost
// acquire asks the operating system for the lock and only the outermost
// release gives it back, the two places where a change of the database
// begins and ends.
#include <gtest/gtest.h>

#include "api/engine_state.h"
#include "api/handles.h"
#include "engine_fixture.h"
#include "lock_probe.h"
#include "pager/header_lock.h"

using namespace quarn::detail;

namespace {

class HeaderLocks : public EngineTest {
 protected:
  void SetUp() override { handle = CreateText("h.dat", 40, 1024); }
  // Lock and unlock requests sent to the operating system so far.
  static int64_t LockCalls() { return QnGetIoCounters().locks; }

  int16_t handle = 0;
  std::string path = dir.File("h.dat");
};

TEST_F(HeaderLocks, OnlyTheOutermostAcquireAndReleaseReachTheSystem) {
  ASSERT_EQ(SelectHandle(handle, "", false, false), QnOk);
  const Db db = CurrentDb();
  QnResetIoCounters();
  {
    HeaderLock outer(db);
    ASSERT_TRUE(outer.held());
    EXPECT_EQ(LockCalls(), 1);
    {
      HeaderLock inner(db);
      ASSERT_TRUE(inner.held());
      EXPECT_EQ(db.pager->headerLockDepth, 2);
      EXPECT_EQ(inner.Finish(QnErrBusy), QnErrBusy) << "Finish passes the result through";
    }
    EXPECT_EQ(db.pager->headerLockDepth, 1);
    EXPECT_EQ(LockCalls(), 1) << "nested acquires and releases only count";
    EXPECT_FALSE(NoLockLeft(path));
  }
  EXPECT_EQ(db.pager->headerLockDepth, 0);
  EXPECT_EQ(LockCalls(), 2);
  EXPECT_TRUE(NoLockLeft(path));
}

TEST_F(HeaderLocks, TheReleaseGivesBackTheRangeTheAcquireTook) {
  // Database creation widens the page size while it holds the lock: the
  // release still frees what was locked.
  ASSERT_EQ(SelectHandle(handle, "", false, false), QnOk);
  Db db = CurrentDb();
  ASSERT_EQ(AcquireHeaderLock(db), QnOk);
  db.pageSize = 4096;
  EXPECT_EQ(ReleaseHeaderLock(db, true), QnOk);
  EXPECT_TRUE(NoLockLeft(path));
}

TEST_F(HeaderLocks, EachHandleCountsItsOwnDepth) {
  // Two handles of one program are two open files: they exclude each other,
  // and a failed acquire leaves the depth as it was.
  int16_t second = 0, err = 0;
  QnOpen(path, second, err);
  ASSERT_EQ(err, QnOk);
  ASSERT_EQ(SelectHandle(handle, "", false, false), QnOk);
  const Db first = CurrentDb();
  ASSERT_EQ(SelectHandle(second, "", false, false), QnOk);
  const Db other = CurrentDb();
  ASSERT_NE(first.pager, other.pager);
  const HeaderLock held(first);
  ASSERT_TRUE(held.held());
  QnSetCancelTest([] { return true; });
  const HeaderLock refused(other);
  EXPECT_EQ(refused.code(), QnErrLockTimeout);
  EXPECT_EQ(other.pager->headerLockDepth, 0);
  EXPECT_EQ(first.pager->headerLockDepth, 1);
}

}  // namespace
