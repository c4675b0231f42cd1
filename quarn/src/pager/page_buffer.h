// The engine's single page buffer and its record work block: two memory
// blocks of the service layer, grown to the largest page size and record
// length in use (at least 512 bytes each).
//
// An operation reads the page it needs into the page buffer, changes it
// there and writes it back at once (the reads a file's page cache can
// answer, pager/page_cache.h, cost no call). The buffer's contents are
// valid only between that read and that write.
#pragma once

#include <cstdint>

#include "os/code.h"

namespace quarn::detail {

class PageBuffer {
 public:
  // The first blocks of a started engine (a sector each): 0 or the memory
  // error, with nothing allocated on failure.
  Code Allocate();
  // Gives both blocks back.
  void Free();
  // Forgets both blocks after the service layer freed every block.
  void Forget();

  // Makes the page buffer hold a page of pageSize and the work block a
  // record of recordLength. 0 or the memory error.
  Code Ensure(int32_t pageSize, int32_t recordLength);

  // The page buffer, at least pageSize bytes, and the work block, at least
  // size bytes; nullptr (and the memory error in rc) when no memory can be
  // had, and nothing may then use them.
  uint8_t* Page(int32_t pageSize, Code& rc);
  uint8_t* Work(int32_t size, Code& rc);

  // Memory block numbers; 0 while not allocated.
  int16_t pageBlock() const { return pageBlock_; }
  int16_t workBlock() const { return workBlock_; }

 private:
  int16_t pageBlock_ = 0;
  int16_t workBlock_ = 0;
};

}  // namespace quarn::detail
