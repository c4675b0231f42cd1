// The header array: a database's header page as 25 numbers (the header
// fields in offset order, words widened with their sign) and 2 texts (the
// reserved bytes at 14 and the database ID text, unchanged).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Fills header (at least 25 elements) and texts from a header page.
void QnFillHeaderArray(const uint8_t* page, std::vector<int32_t>& header,
                       std::vector<std::string>& texts);
