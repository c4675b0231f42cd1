// Scope guards for the byte-range locks of the current database: the
// header-page lock that every change holds for its whole length, and one
// page's lock. Each is released when the guard goes out of scope, on every
// path, and only when it was taken.
#pragma once

#include <cstdint>

#include "pager/pages.h"
#include "quarn/quarn.h"

class HeaderLock {
 public:
  HeaderLock() : rc_(QnLockHeader()) {}
  ~HeaderLock() {
    if (rc_ == QnOk) QnUnlockHeader();
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;
  // 0, or the lock's code (-27 when the wait was cancelled).
  int16_t rc() const { return rc_; }

 private:
  int16_t rc_;
};

// A page lock, waiting until cancelled.
class PageLock {
 public:
  explicit PageLock(int32_t page) : page_(page), rc_(QnLockPage(page, QnWaitUntilCancel)) {}
  ~PageLock() {
    if (rc_ == QnOk) QnUnlockPage(page_);
  }
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;
  // 0, or -8 when the page could not be locked.
  int16_t rc() const { return rc_ == QnOk ? QnOk : QnErrLockFailed; }

 private:
  int32_t page_;
  int16_t rc_;
};
