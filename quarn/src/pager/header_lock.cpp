#include "pager/header_lock.h"

#include "pager/page_io.h"

namespace quarn::detail {

Code AcquireHeaderLock(const Db& db) {
  PagerState& state = *db.pager;
  if (state.headerLockDepth == 0) {
    int32_t wait = QnWaitUntilCancel;
    if (const Code rc = QnLockRange(db.file, PagePosition(db, kHeaderPage), db.pageSize, wait); !rc.ok())
      return rc;
    state.headerLockLength = db.pageSize;
    CacheOf(db).BeginTransaction();
  }
  state.headerLockDepth++;
  return QnOk;
}

void ReleaseHeaderLock(const Db& db, bool succeeded) {
  PagerState& state = *db.pager;
  if (state.headerLockDepth <= 0) return;
  if (--state.headerLockDepth == 0) {
    CacheOf(db).EndTransaction(succeeded);
    QnUnlockRange(db.file, PagePosition(db, kHeaderPage), state.headerLockLength);
  }
}

bool HoldsHeaderLock(const Db& db) { return db.pager->headerLockDepth > 0; }

HeaderLock::HeaderLock(const Db& db) : db_(db), code_(AcquireHeaderLock(db)) {}

HeaderLock::~HeaderLock() {
  if (held()) ReleaseHeaderLock(db_, succeeded_);
}

}  // namespace quarn::detail
