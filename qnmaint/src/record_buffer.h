// A record buffer from the engine's memory blocks (conventional memory),
// as the record loops of export, import and rebuild use it.
#pragma once

#include <cstdint>

#include "quarn/quarn.h"

namespace qnm {

class RecordBuffer {
 public:
  explicit RecordBuffer(int32_t length) {
    int32_t size = length;
    block_ = QnMemAlloc(size, QnMemConventional);
    if (block_ != 0) bytes_ = QnMemMap(block_);
  }
  ~RecordBuffer() { Free(); }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // False when no block could be had.
  bool Ok() const { return bytes_ != nullptr; }
  uint8_t* bytes() { return bytes_; }
  // Gives the block back; the result of the memory service.
  int16_t Free() {
    if (block_ == 0) return 0;
    const int16_t rc = QnMemFree(block_);
    block_ = 0;
    bytes_ = nullptr;
    return rc;
  }

 private:
  int16_t block_ = 0;
  uint8_t* bytes_ = nullptr;
};

}  // namespace qnm
