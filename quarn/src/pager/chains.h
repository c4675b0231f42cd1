// Page chains of the current database. Heads and counts are in the header
// page, links in the pages:
//
//   kind  chain                      head  tail  count  link in the page
//   -1    free pages                 106   -     110    2
//    1    record-definition pages    92    -     96     2
//    3    data pages (doubly linked) 114   118   122    next 2, previous 6
//    5    heap pages                 134   -     138    2
//
// A page that was initialised but never linked holds its own number in its
// link fields; inserting relies on it (see QnPageList).
#pragma once

#include <cstdint>

// Links the page at the head of the chain of its kind (insert nonzero) or
// unlinks it (insert 0), keeps the chain's count and writes kind into the
// page's kind word. Results: 0; -11 a kind that has no chain; -16 a page
// outside 1..65535; -8 the page lock of lockMode could not be had; -19 the
// page is not on the chain, or a link on the way is out of range; the lock
// codes of neighbour pages; file errors.
int16_t QnPageList(int32_t page, int16_t kind, int16_t insert, int16_t lockMode);

// Whether a data page is a member of the data-page chain (a walk of it).
int16_t QnDataPageLinked(int32_t page, bool& linked);
