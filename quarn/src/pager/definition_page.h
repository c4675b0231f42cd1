// The index-definition page of a file as a source of whole pages provides
// it (the file itself, or the images a change holds), with its entries:
// what the journal needs to lock every index during a write-out and to
// move every change counter on after a rollback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/code.h"

namespace quarn::detail {

struct DefinitionEntry {
  int32_t offset = 0;  // in the page
  int32_t size = 0;
  std::string name;  // 30 bytes as stored
};

struct DefinitionPage {
  int32_t page = 0;  // 0: the file has no index definitions
  std::vector<uint8_t> bytes;
  std::vector<DefinitionEntry> entries;
};

// Loads the whole page of a number (pageSize bytes).
using PageLoader = std::function<Code(int32_t page, std::vector<uint8_t>& bytes)>;

// The page that the header (page 0) names, and its entries. A header or a
// page that does not hold a sound index directory gives page 0: there is
// nothing there that a reader could trust either.
Code LoadDefinitionPage(int32_t pageSize, const PageLoader& load, DefinitionPage& out);

}  // namespace quarn::detail
