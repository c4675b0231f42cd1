#include "quarn/maintenance.h"

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/header.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/fields.h"

using namespace quarn::detail;

static_assert(QnHeaderIdOffset == layout::hdr::kDatabaseId);
static_assert(QnHeaderIdLength == layout::hdr::kDatabaseIdLen);

int16_t QnSelectDatabase(int16_t handle, const std::string& indexName, bool loadIndexDirectory,
                         bool loadFieldDefs) {
  return SelectHandle(handle, indexName, loadIndexDirectory, loadFieldDefs);
}

int32_t QnFieldSize(int16_t type, int32_t length) { return FieldSize(type, length); }

int16_t QnReadCurrentHeader(std::vector<int32_t>& header, std::vector<std::string>& texts) {
  if (header.size() < static_cast<size_t>(layout::hdr::kArrayElements)) return QnErrTableFull;
  const Db db = CurrentDb();
  if (const Code rc = PageIo(db, kHeaderPage, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  const uint8_t* page = PageBytes(db, rc);
  if (page == nullptr) return rc;
  FillHeaderArray(page, header, texts);
  return QnOk;
}

QnHeaderHold::QnHeaderHold()
    : handle_(Engine().currentHandle), rc_(AcquireHeaderLock(CurrentDb())) {}

QnHeaderHold::~QnHeaderHold() {
  // The utility's operations under the hold report their own results (and
  // commit their own changes); the lock is given back through the handle
  // that took it, whichever is current now.
  if (rc_ == QnOk && OpenSlot(handle_) != nullptr) Ignore(ReleaseHeaderLock(HandleDb(handle_), true));
}
