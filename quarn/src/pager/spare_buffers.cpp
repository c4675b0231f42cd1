#include "pager/spare_buffers.h"

#include <utility>

namespace quarn::detail {

std::vector<uint8_t> SpareBuffers::Take() {
  if (kept_.empty()) return {};
  std::vector<uint8_t> bytes = std::move(kept_.back());
  kept_.pop_back();
  return bytes;
}

void SpareBuffers::Give(std::vector<uint8_t>&& bytes) {
  if (bytes.capacity() == 0 || bytes.capacity() > kLargest || kept_.size() >= kKept) {
    std::vector<uint8_t>().swap(bytes);
    return;
  }
  kept_.push_back(std::move(bytes));
}

uint8_t* WriteBuffer::Get(size_t length) {
  if (length > size_) {
    // Nothing in it is kept: the old bytes go before the new are had.
    bytes_.reset();
    bytes_.reset(new uint8_t[length]);
    size_ = length;
  }
  return bytes_.get();
}

void WriteBuffer::Trim() {
  if (size_ <= SpareBuffers::kLargest) return;
  bytes_.reset();
  size_ = 0;
}

}  // namespace quarn::detail
