/*
 * Reads a page into the page buffer, lays the page view and slot map over it, and remembers
 * whether both were sound for Check to report.
 */
#include "record/data_page_read.h"

namespace quarn::detail {

Code DataPageRead::Load(const Db& db, int32_t page, PageLockMode mode) {
  if (const Code rc = PageIo(db, page, Transfer::kRead, mode); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  uint8_t* bits = WorkBytes(db, db.recordLength, rc);
  if (bits == nullptr) return rc;
  page_.emplace(buffer, db.Slots());
  slots_.emplace(bits, db.Slots());
  // The slot list is read only on a data page.
  sound_ = page_->IsDataPage() && slots_->Read(buffer);
  return QnOk;
}

Code DataPageRead::Check(Code notDataPage, Code brokenList) const {
  if (!page_->IsDataPage()) return notDataPage;
  return sound_ ? Code(QnOk) : brokenList;
}

}  // namespace quarn::detail
