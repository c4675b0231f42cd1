// Page chains of a database. Heads and counts are in the header page, links
// in the pages:
//
//   kind  chain                      head  tail  count  link in the page
//   -1    free pages                 106   -     110    2
//    1    record-definition pages    92    -     96     2
//    3    data pages (doubly linked) 114   118   122    next 2, previous 6
//    5    heap pages                 134   -     138    2
//
// A page that was initialised but never linked holds its own number in its
// link fields; inserting relies on it (see PageList).
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"
#include "pager/page_io.h"

namespace quarn::detail {

// Links the page at the head of the chain of its kind (insert) or unlinks
// it, keeps the chain's count and writes kind into the page's kind word.
// The page's lock follows lockMode: modes 2 and 4 leave it held on success
// for the caller to adopt. Results: 0; -11 a kind that has no chain; -16 a
// page outside 1..65535; -8 the page lock could not be had; -19 the page
// is not on the chain, or a link on the way is out of range; the lock codes
// of neighbour pages; file errors.
Code PageList(const Db& db, int32_t page, int16_t kind, bool insert, PageLockMode lockMode);

// Whether a data page is a member of the data-page chain (a walk of it).
Code DataPageLinked(const Db& db, int32_t page, bool& linked);

// Gets a page for new use: from the head of the free-page chain, else the
// first page past the end of the file. The page on disk is zeroed, has kind
// -1 and its own number as link, and is not locked on return. A file that
// already reaches page 65535 gets no new page: -16, nothing written.
Code AllocPage(const Db& db, int32_t& page);

// Zeroes a page, marks it free and puts it at the head of the free-page
// chain. -16 for a page outside 1..65535 or more than one page past the end
// of the file; -29 when the disk has no room for the file to grow.
Code FreePage(const Db& db, int32_t page);

}  // namespace quarn::detail
