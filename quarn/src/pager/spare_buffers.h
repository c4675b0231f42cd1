// Byte buffers that one change of a file lets go of, kept for the next one.
//
// A single-card change holds a few pages, each as the change leaves it and
// as the file had it before, and writes the images to the journal and the
// pages to the file through buffers of a few pages more. Without this each
// of them would be asked of the allocator and given back at the change's
// end, some ten blocks of a page or more per change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::detail {

class SpareBuffers {
 public:
  // A buffer with the memory of one given back, if one is kept (its size and
  // bytes are what they were: the taker sizes and fills it), else an empty
  // one.
  std::vector<uint8_t> Take();
  // Keeps the buffer's memory for a later Take: at most kKept buffers, none
  // larger than kLargest bytes (what a large change used goes back to the
  // allocator).
  void Give(std::vector<uint8_t>&& bytes);

  static constexpr size_t kKept = 32;
  static constexpr size_t kLargest = size_t{1} << 20;

 private:
  std::vector<std::vector<uint8_t>> kept_;
};

// The buffer through which a change writes several pieces in one call (a
// run of pages that follow each other, the journal's records), kept from
// one change to the next. Its bytes are undefined until written.
class WriteBuffer {
 public:
  // At least length bytes, valid until the next Get or Trim.
  uint8_t* Get(size_t length);
  // Gives the memory back when it is larger than SpareBuffers::kLargest
  // (after a large change).
  void Trim();

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

}  // namespace quarn::detail
