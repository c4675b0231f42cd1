// The verifier's checks of the indexes: the index-definition page, each
// index's page chain and B+-tree with every invariant, the duplicate lists,
// and every record under its key in every index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record/verify_heap.h"
#include "record/verify_image.h"
#include "record/verify_records.h"

namespace quarn::detail::verify {

// Checks the index-definition page and every index it defines, telling
// beforeIndex the name of each before its check; an answer of false stops
// the checks there and makes the result false. Collects the index count
// and the use counts into the report.
bool CheckIndexes(const Image& image, Ownership& owners, HeapPieces& heap,
                  const std::vector<Record>& records, int32_t recordLength,
                  const std::function<bool(const std::string& name)>& beforeIndex);

}  // namespace quarn::detail::verify
