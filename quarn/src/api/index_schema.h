// Removing an index with all its pages, shared by index removal and by an
// index creation that fails. The caller holds the header-page lock.
#pragma once

#include <string>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// -23 no such index, -12 while it is in use, -254 when it still owns pages
// after they were released.
Code RemoveIndex(const Db& db, const std::string& name);

}  // namespace quarn::detail
