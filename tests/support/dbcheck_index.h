// Index definitions and B+-trees: every tree invariant, the index's page
// chain and duplicate lists, and every record under its key in every index.
#pragma once

#include <cstdint>
#include <vector>

#include "dbcheck_file.h"
#include "dbcheck_heap.h"

namespace dbcheck {

// A record found in a data page.
struct Record {
  int32_t address = 0;
  const uint8_t* data = nullptr;  // recordLength bytes inside the file
};

// Checks the index-definition page and every index; returns how many
// indexes the file defines.
int64_t CheckIndexes(const File& file, Ownership& owners, HeapPieces& heap,
                     const std::vector<Record>& records, int32_t recordLength);

}  // namespace dbcheck
