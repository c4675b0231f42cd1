/*
 * Lists the names of a database's indexes: under the header-page lock, the file header yields the
 * definition page's number and the entry count, and a walk over that page's entries then collects
 * the trimmed names.
 */
#include "index/index_directory.h"

#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "index/definitions.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

// Reads the index-definition page into the page buffer (the caller holds
// the header-page lock) and takes the names of its entries.
Code ReadNames(const Db& db, int32_t page, int16_t count, std::vector<std::string>& names) {
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  const uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  return WalkIndexEntries(buffer, db.pageSize, count, 0, [&](int32_t offset, int32_t) {
    names.push_back(QnTrimText(IndexEntryView(buffer + offset).name()));
    return true;
  });
}

}  // namespace

Code ReadIndexDirectoryHead(const Db& db, int32_t& definitionPage, int16_t& indexCount) {
  static_assert(layout::hdr::kIndexCount == layout::hdr::kIndexDefPage + 4,
                "the count follows the page number");
  // One read fetches both adjacent fields: bytes 0 to 3 are the page number, bytes 4 and 5 the
  // count.
  uint8_t raw[6] = {};
  const Code rc = ReadBytes(db, kHeaderPage, layout::hdr::kIndexDefPage, raw, sizeof raw);
  definitionPage = rc.ok() ? bytes::GetLong(raw, 0) : 0;
  indexCount = rc.ok() ? bytes::GetWord(raw, 4) : 0;
  return rc;
}

Code LoadIndexDirectory(const Db& db, std::vector<std::string>& names) {
  names.clear();
  HeaderLock header(db);
  if (!header.held()) return header.code();
  int32_t page = 0;
  int16_t count = 0;
  Code rc = ReadIndexDirectoryHead(db, page, count);
  // A zero page or count means no indexes, so the result is an empty list and success; a negative
  // count or a page outside the file is an error.
  if (rc.ok() && page != 0 && count != 0)
    rc = PageInFile(db, page) && count > 0 ? ReadNames(db, page, count, names) : Code(QnErrBadPageKind);
  // A walk that fails partway may have added names already, so a failed call never returns a
  // partial list.
  if (!rc.ok()) names.clear();
  return header.Finish(rc);
}

}  // namespace quarn::detail
