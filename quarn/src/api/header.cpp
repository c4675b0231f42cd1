// QnGetHeader: a database file's header page as 25 numbers and 2 texts.
#include <string>
#include <vector>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/header.h"
#include "format/layout.h"
#include "pager/page_io.h"

using namespace quarn::detail;

int16_t QnGetHeader(const std::string& fileName, std::vector<int32_t>& header,
                    std::vector<std::string>& texts) {
  if (header.size() < static_cast<size_t>(layout::hdr::kArrayElements)) return QnErrTableFull;
  // Tested first: opening a missing file would create it.
  if (QnFileExists(fileName) == 0) return QnErrCannotOpen;
  int16_t handle = 0, err = QnOk;
  QnOpen(fileName, handle, err);
  if (err != QnOk) return err;
  Code rc = SelectHandle(handle, "", false, false);
  if (rc.ok()) {
    const Db db = CurrentDb();
    rc = PageIo(db, kHeaderPage, Transfer::kRead);
    const uint8_t* page = rc.ok() ? PageBytes(db, rc) : nullptr;
    if (page != nullptr) FillHeaderArray(page, header, texts);
  }
  QnClose(handle);
  return rc;
}
