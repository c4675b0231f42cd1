// The header-page lock [0, pageSize): every operation that changes a
// database holds it from start to end, and with it every chain and count
// change in the header page happens. It serialises the changes of all
// programs that share the file.
//
// Inside one operation the lock nests (a chain change inside an insert takes
// it again); the depth is counted per database context (PagerState). The
// outermost acquire and the outermost release are one function each, the
// places where a change of the database begins and ends (pager/change.h):
// the outermost acquire first rolls back a change that a program left
// unfinished when it died (pager/recovery.h) and opens the change; the
// outermost end commits it when the operation succeeded and takes it back
// otherwise, before the lock is let go.
#pragma once

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The outermost acquire locks the range (waiting until cancelled), rolls
// back a journal left behind and opens the change; nested ones only count.
// 0, or the lock's code (-27 when the wait was cancelled), or the code that
// kept a journal from being rolled back (the lock is then not held).
Code AcquireHeaderLock(const Db& db);
// The outermost release commits the change when succeeded (else takes it
// back) and gives the range back; the commit's code, 0 for nested ones.
Code ReleaseHeaderLock(const Db& db, bool succeeded);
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

  // The operation's result. In the outermost guard a 0 commits the change
  // and the commit's code is returned; any other code takes the change
  // back and is returned as it is. A nested guard passes rc through and
  // leaves the outcome to the outermost one. The lock stays held until the
  // guard goes; a guard that goes without Finish takes its change back.
  //
  // An operation that has made a change it keeps and then reports a code
  // of a later step (a record lock it could not take after an insert)
  // finishes with 0 first and runs that step after.
  Code Finish(Code rc);

  // Commits the change made so far and goes on under the same lock with a
  // new one: the place where work that holds the lock across many changes
  // keeps its journal short.
  Code CommitSoFar();

 private:
  Db db_;
  int16_t code_;
  bool succeeded_ = false;
};

}  // namespace quarn::detail
