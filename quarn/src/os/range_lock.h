// A byte-range lock held for the life of a scope: taken (with the wait of
// QnLockRange) when the guard is made, released when it goes, on every path,
// and only when it was taken.
#pragma once

#include <cstdint>

#include "os/code.h"

namespace quarn::detail {

// True when a range this program holds on the file covers the whole of
// [position, position + length): a lock of that range would add nothing.
bool HoldsRange(int16_t file, int64_t position, int64_t length);

class RangeLock {
 public:
  RangeLock(int16_t file, int64_t position, int64_t length, int32_t wait);
  ~RangeLock();
  RangeLock(RangeLock&& other) noexcept;
  // Releases what this guard holds and takes over the other's lock.
  RangeLock& operator=(RangeLock&& other) noexcept;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

  // A guard for a range this program locked earlier (for example through
  // a page operation that keeps its lock): it only releases the range.
  static RangeLock Adopt(int16_t file, int64_t position, int64_t length);
  // A guard that holds nothing.
  static RangeLock None();

  // 0, or the code of the failed lock (33, -27, ...).
  Code code() const { return code_; }
  bool held() const { return held_; }

  // Gives the range back before the end of the scope.
  void Release();
  // Hands the lock over: it stays held when the guard goes, for a later
  // operation (a page transfer of mode 5, or a guard made by Adopt) to
  // release.
  void Keep() { held_ = false; }

 private:
  RangeLock(int16_t file, int64_t position, int64_t length);

  int16_t file_;
  int64_t position_;
  int64_t length_;
  int16_t code_ = QnOk;
  bool held_ = false;
};

}  // namespace quarn::detail
