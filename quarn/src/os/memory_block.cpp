#include "os/memory_block.h"

#include "os/code.h"

namespace quarn::detail {

ScopedBlock::ScopedBlock(int32_t size) {
  int32_t want = size;
  number_ = QnMemAlloc(want, QnMemConventional);
}

ScopedBlock::~ScopedBlock() {
  // The number is one this scope allocated: freeing it cannot fail.
  if (number_ != 0) Ignore(QnMemFree(number_));
}

uint8_t* ScopedBlock::bytes() const { return number_ == 0 ? nullptr : QnMemMap(number_); }

}  // namespace quarn::detail
