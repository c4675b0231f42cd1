// The swap and copy primitives that page chains are built on: small fields
// of the file exchanged or copied through a temporary memory block, each
// read and write a transfer of the pager.
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// A field of the file: a byte offset in a page.
struct FilePlace {
  int32_t page = 0;
  int32_t offset = 0;
  FilePlace After(int32_t bytes) const { return {page, offset + bytes}; }
};

// Exchanges the length bytes at a with those at b.
Code SwapFields(const Db& db, FilePlace a, FilePlace b, int32_t length);
// Copies the length bytes at b over those at a.
Code CopyField(const Db& db, FilePlace a, FilePlace b, int32_t length);
// SwapFields(a, b), then SwapFields(c + length, b + length).
Code SwapFieldPair(const Db& db, FilePlace a, FilePlace b, FilePlace c, int32_t length);
// CopyField(a, b), then CopyField(c + length, b + length).
Code CopyFieldPair(const Db& db, FilePlace a, FilePlace b, FilePlace c, int32_t length);

}  // namespace quarn::detail
