// Physical record order (the null index): data pages from the oldest to the
// newest, that is from the data-page chain's tail along each page's
// previous link (offset 6) to its head, and within a page by slot offset.
// Backward runs along the next links (offset 2) and through the slots
// downward. Free slots are passed over; a link that names its own page,
// leaves the file or reaches a page that is no data page answers -19.
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The first and the last record in physical order; address 0 when the
// database has none.
Code FirstPhysical(const Db& db, int32_t& address);
Code LastPhysical(const Db& db, int32_t& address);

// The record after (forward) or before the one at from; address 0 past the
// end. -34 when from is no slot offset.
Code StepPhysical(const Db& db, int32_t from, bool forward, int32_t& address);

}  // namespace quarn::detail
