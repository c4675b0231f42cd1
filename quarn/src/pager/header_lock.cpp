#include "pager/header_lock.h"

#include "pager/change.h"
#include "pager/page_io.h"
#include "pager/recovery.h"

namespace quarn::detail {

namespace {

// The journal's emptied mark as this program last saw it under the lock,
// where it can vouch for anything (pager/page_cache.h, BeginTransaction):
// in a journal that its name led to lately. A journal deleted and made
// anew keeps the old mark in the file this program has open; a change that
// relied on it is dropped when it writes out (pager/change.cpp), and
// nothing relies on it once the name was not asked for that long.
uint64_t TrustedMark(const Db& db) {
  const JournalState& journal = db.pager->journal;
  return CanLookWithoutLock(db) && JournalNameCheckedLately(journal) ? journal.emptiedMark : 0;
}

}  // namespace

Code AcquireHeaderLock(const Db& db) {
  PagerState& state = *db.pager;
  if (state.headerLockDepth == 0) {
    int32_t wait = QnWaitUntilCancel;
    if (const Code rc = QnLockRange(db.file, PagePosition(db, kHeaderPage), db.pageSize, wait); !rc.ok())
      return rc;
    if (const Code rc = RecoverDatabase(db); !rc.ok()) {
      QnUnlockRange(db.file, PagePosition(db, kHeaderPage), db.pageSize);
      return rc;
    }
    state.headerLockLength = db.pageSize;
    CacheOf(db).BeginTransaction(TrustedMark(db));
    BeginChange(db);
  } else {
    OpenSavepoint(db);
  }
  state.headerLockDepth++;
  return QnOk;
}

Code ReleaseHeaderLock(const Db& db, bool succeeded) {
  PagerState& state = *db.pager;
  if (state.headerLockDepth <= 0) return QnOk;
  if (--state.headerLockDepth > 0) {
    CloseSavepoint(db, succeeded);
    return QnOk;
  }
  const Code rc = succeeded ? CommitChange(db) : RollBackChange(db);
  EndChange(db);
  CacheOf(db).EndTransaction(succeeded && rc.ok(), TrustedMark(db));
  QnUnlockRange(db.file, PagePosition(db, kHeaderPage), state.headerLockLength);
  return rc;
}

bool HoldsHeaderLock(const Db& db) { return db.pager->headerLockDepth > 0; }

HeaderLock::HeaderLock(const Db& db) : db_(db), code_(AcquireHeaderLock(db)) {}

HeaderLock::~HeaderLock() {
  // Whatever the guard's scope wrote after Finish goes with the outcome
  // Finish was given; a release has no one to report to.
  if (held()) Ignore(ReleaseHeaderLock(db_, succeeded_));
}

Code HeaderLock::Finish(Code rc) {
  succeeded_ = rc.ok();
  if (!held() || db_.pager->headerLockDepth != 1) return rc;
  if (!rc.ok()) {
    // The operation's own code is the one to report.
    Ignore(RollBackChange(db_));
    return rc;
  }
  const Code committed = CommitChange(db_);
  succeeded_ = committed.ok();
  return committed;
}

Code HeaderLock::CommitSoFar() {
  if (!held() || db_.pager->headerLockDepth != 1) return QnOk;
  return CommitChange(db_);
}

}  // namespace quarn::detail
