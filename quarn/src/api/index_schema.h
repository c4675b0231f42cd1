// Index creation and removal on the current database. The caller holds the
// header-page lock.
#pragma once

#include <cstdint>
#include <string>

namespace schema {

// Removes an index with all its pages: -23 no such index, -12 while it is
// in use, -254 when it still owns pages after they were released.
int16_t RemoveIndex(const std::string& name);

}  // namespace schema
