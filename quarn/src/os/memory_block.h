// A memory block of the block table held for the life of a scope.
#pragma once

#include <cstdint>

namespace quarn::detail {

class ScopedBlock {
 public:
  explicit ScopedBlock(int32_t size);
  ~ScopedBlock();
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;
  // The block's bytes; nullptr when none could be had (QnLastError tells).
  uint8_t* bytes() const;

 private:
  int16_t number_ = 0;
};

}  // namespace quarn::detail
