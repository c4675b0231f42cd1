/*
 * Pairs a QnLockRange with at most one QnUnlockRange through held_, which moves pass from guard to
 * guard and Release clears.
 */
#include "os/range_lock.h"

namespace quarn::detail {

RangeLock::RangeLock(int16_t file, int64_t position, int64_t length, int32_t wait)
    : file_(file), position_(position), length_(length) {
  code_ = QnLockRange(file, position, length, wait);
  held_ = code_ == QnOk;
}

// Makes no lock call: the range counts as held already, and code_ stays QnOk.
RangeLock::RangeLock(int16_t file, int64_t position, int64_t length)
    : file_(file), position_(position), length_(length), held_(true) {}

RangeLock RangeLock::Adopt(int16_t file, int64_t position, int64_t length) {
  return RangeLock(file, position, length);
}

RangeLock RangeLock::None() {
  RangeLock none(0, 0, 0);
  none.held_ = false;
  return none;
}

RangeLock::RangeLock(RangeLock&& other) noexcept
    : file_(other.file_),
      position_(other.position_),
      length_(other.length_),
      code_(other.code_),
      held_(other.held_) {
  other.held_ = false;
}

RangeLock& RangeLock::operator=(RangeLock&& other) noexcept {
  if (this != &other) {
    // Comes before the copies, because Release unlocks by the old file_, position_ and length_.
    Release();
    file_ = other.file_;
    position_ = other.position_;
    length_ = other.length_;
    code_ = other.code_;
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

RangeLock::~RangeLock() { Release(); }

void RangeLock::Release() {
  if (held_) QnUnlockRange(file_, position_, length_);
  // Turns a later Release, such as the destructor's, into a no-op.
  held_ = false;
}

}  // namespace quarn::detail
