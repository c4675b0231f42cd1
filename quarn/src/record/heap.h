// Freeing the chains of pieces that variable-length portions keep in heap
// pages (the page layout is in format/heap_page.h).
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Frees every piece of a chain, from firstPiece along the next-piece links,
// each under the lock of its page: the bytes after the piece move down over
// it, the entries behind it follow, the entry is cleared. Errors: -34 an
// address that leads to no entry in use of a heap page, -19 a chain that
// does not end or whose pieces are out of sequence; page I/O errors.
Code FreeHeapChain(const Db& db, int32_t firstPiece);

}  // namespace quarn::detail
