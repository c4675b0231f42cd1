/*
 * Moves link fields between pages by way of a temporary block; the pair forms run the single ones
 * twice, the second time on the fields that directly follow b and c.
 */
#include "pager/file_places.h"

#include "os/memory_block.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

Code Read(const Db& db, FilePlace at, uint8_t* bytes, int32_t length) {
  return ReadBytes(db, at.page, at.offset, bytes, length);
}

Code Write(const Db& db, FilePlace at, const uint8_t* bytes, int32_t length) {
  return WriteBytes(db, at.page, at.offset, bytes, length);
}

}  // namespace

Code SwapFields(const Db& db, FilePlace a, FilePlace b, int32_t length) {
  ScopedBlock temp(2 * length);
  uint8_t* both = temp.bytes();
  if (both == nullptr) return QnLastError();
  uint8_t* atA = both;
  uint8_t* atB = both + length;
  // Both fields are read before either is written, since the first write destroys the bytes at a
  // that b is to get.
  if (const Code rc = Read(db, a, atA, length); !rc.ok()) return rc;
  if (const Code rc = Read(db, b, atB, length); !rc.ok()) return rc;
  if (const Code rc = Write(db, a, atB, length); !rc.ok()) return rc;
  return Write(db, b, atA, length);
}

Code CopyField(const Db& db, FilePlace a, FilePlace b, int32_t length) {
  ScopedBlock temp(length);
  uint8_t* bytesAtB = temp.bytes();
  if (bytesAtB == nullptr) return QnLastError();
  if (const Code rc = Read(db, b, bytesAtB, length); !rc.ok()) return rc;
  return Write(db, a, bytesAtB, length);
}

Code SwapFieldPair(const Db& db, FilePlace a, FilePlace b, FilePlace c, int32_t length) {
  if (const Code rc = SwapFields(db, a, b, length); !rc.ok()) return rc;
  // With length 4, b at offset 40 and c at offset 80, this exchanges offset 84 of c's page with
  // offset 44 of b's. A failure here leaves the first exchange written.
  return SwapFields(db, c.After(length), b.After(length), length);
}

Code CopyFieldPair(const Db& db, FilePlace a, FilePlace b, FilePlace c, int32_t length) {
  if (const Code rc = CopyField(db, a, b, length); !rc.ok()) return rc;
  return CopyField(db, c.After(length), b.After(length), length);
}

}  // namespace quarn::detail
