// Moves in physical record order (the null index) on the current database:
// data pages from the oldest to the newest (from the data-page chain's tail
// along each page's previous link), and within a page by slot offset. Each
// sets the working copy's current record and end flags.
#pragma once

#include <cstdint>

namespace physical {

int16_t MoveFirst();
int16_t MoveLast();
// From the current record (the caller has checked that there is one).
int16_t MoveNext();
int16_t MovePrev();

}  // namespace physical
