// The database context: what every layer below the api needs to work on one
// open database. The api builds it from the handle an operation selected
// (its saved state, file name and pager state) and the engine's shared page
// buffer, and hands it down; no lower layer reaches for a current database
// of its own.
//
// A Db is a small view: copying it is cheap, and the state that must outlive
// one copy (the header-lock depth, and whatever the pager keeps per file)
// lives in the handle's PagerState, which the Db points to.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "format/data_page.h"
#include "format/heap_page.h"
#include "pager/change_state.h"
#include "pager/page_cache.h"
#include "pager/spare_buffers.h"
#include "quarn/quarn.h"

namespace quarn::detail {

class PageBuffer;

// The pager's state of one open database, kept by its handle between
// operations. Per-file state of the pager (a journal, a page cache) belongs
// here.
struct PagerState {
  // Nesting of the header-page lock: the outermost acquire and the
  // outermost release (pager/header_lock.h) are where a change of the
  // database begins and ends.
  int headerLockDepth = 0;
  // The range the outermost acquire locked, released by the outermost
  // release even when the page size changed in between (database creation).
  int64_t headerLockLength = 0;
  // The change in progress between those two, and the journal file that
  // makes it all or nothing (pager/change.h, pager/journal.h).
  ChangeState change;
  JournalState journal;
  // The memory of the buffers the last change let go of, for the next.
  SpareBuffers spares;
  WriteBuffer writeBuffer;
  // The pages kept for this file between reads, made at its first transfer
  // (pager/page_cache.h).
  std::unique_ptr<FileCache> cache;
};

struct Db {
  int16_t file = 0;            // the file handle of quarn.h's file services
  int32_t pageSize = 0;
  std::string_view fileName;   // as the database was opened
  int32_t lockTimeout = QnDefaultLockTimeout;  // ticks, for the timed waits
  PageBuffer* buffer = nullptr;  // the engine's one page buffer and work block
  PagerState* pager = nullptr;
  // Changes are synced to the disk (QnSetDurability).
  bool durable = true;

  // Geometry from the header, as the handle saved it.
  int32_t recordLength = 0;
  int16_t varFlag = 0;
  int32_t heapDirEntries = 0;

  SlotGeometry Slots() const { return {pageSize, recordLength}; }
  HeapGeometry Heap() const { return {pageSize, heapDirEntries}; }
};

}  // namespace quarn::detail
