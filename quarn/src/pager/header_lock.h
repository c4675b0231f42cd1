// The header-page lock [0, pageSize): every operation that changes a
// database holds it from start to end, and with it every chain and count
// change in the header page happens. It serialises the changes of all
// programs that share the file.
//
// Inside one operation the lock nests (a chain change inside an insert takes
// it again); the depth is counted per database context (PagerState). The
// outermost acquire and the outermost release are one function each, the
// places where a change of the database begins and ends, and the release
// learns whether the operation succeeded.
#pragma once

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The outermost acquire locks the range, waiting until cancelled; nested
// ones only count. 0, or the lock's code (-27 when the wait was cancelled).
Code AcquireHeaderLock(const Db& db);
// The outermost release gives the range back; succeeded is the outcome the
// operation reported to its outermost guard.
void ReleaseHeaderLock(const Db& db, bool succeeded);
// True while this program holds the header-page lock of the database.
bool HoldsHeaderLock(const Db& db);

// The header-page lock held for the life of a scope (when it was had).
class HeaderLock {
 public:
  explicit HeaderLock(const Db& db);
  ~HeaderLock();
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

  // 0, or the lock's code (-27 when the wait was cancelled).
  Code code() const { return code_; }
  bool held() const { return code_ == QnOk; }

  // The operation's result, passed through: the guard reports success to
  // the release only when told so here with a 0. A guard that goes without
  // Finish reports failure.
  Code Finish(Code rc) {
    succeeded_ = rc.ok();
    return rc;
  }

 private:
  Db db_;
  int16_t code_;
  bool succeeded_ = false;
};

}  // namespace quarn::detail
