// Creating a database (QnCreate in the public header): the page-size
// choice, pre-allocation of file space and the stored field definitions.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/quarn.h"

// Writes the laid-out field definitions of the current database where they
// belong (the header page while they fit, else record-definition pages) and
// its recordLength, fieldCount and varFlag; the caller holds the header-page
// lock. -17 when a record-definition page cannot be had.
int16_t QnWriteFieldDefs(const std::vector<QnFieldDef>& fields, int16_t count,
                         int32_t recordLength, int16_t varFlag);
