// Room in heap pages, which two layers fill: the variable-length portions
// of records (kind 5) and the duplicate lists of indexes (kind 8).
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Reads the heap page into the page buffer and finds its first free
// directory entry: its offset, 0 when every entry is in use. 0 or a page
// I/O error; -11 for a page that is not a heap page or a database whose
// heap pages have no directory.
Code FindFreeHeapEntry(const Db& db, int32_t page, int32_t& entryOffset);

}  // namespace quarn::detail
