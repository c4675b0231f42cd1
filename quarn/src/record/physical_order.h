// Physical record order (the null index): data pages from the oldest to the
// newest, that is from the data-page chain's tail along each page's previous
// link to its head, and within a page by slot offset.
#pragma once

#include <cstdint>

// Makes the first record in physical order the current record of the
// working copy (none on an empty database), with both end flags -1 when
// there is none and 0 otherwise; the remembered CRC and portion details are
// cleared. Errors: -19 for a chain that leaves the file, meets a page that
// is no data page or does not end; page I/O errors. On an error there is no
// current record and both flags are set.
int16_t QnPhysicalFirst();
