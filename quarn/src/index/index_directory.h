// The index directory: the names of a database's indexes, read from its
// index-definition page (the entries are in format/index_entry.h), and the
// header fields that lead to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The index-definition page and the index count, side by side in the
// header, in one read.
Code ReadIndexDirectoryHead(const Db& db, int32_t& definitionPage, int16_t& indexCount);

// Loads the names of every index, in entry order (trailing blanks cut),
// with the header page and the definition page locked. 0; -11 entries that
// do not fit the page or a page of another kind; lock and page errors.
// names is empty after a failure.
Code LoadIndexDirectory(const Db& db, std::vector<std::string>& names);

}  // namespace quarn::detail
