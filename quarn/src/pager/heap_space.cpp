/*
 * Checks that a page is a heap page before its directory is searched for room.
 */
#include "pager/heap_space.h"

#include "format/heap_page.h"
#include "pager/page_io.h"

namespace quarn::detail {

Code FindFreeHeapEntry(const Db& db, int32_t page, int32_t& entryOffset) {
  // A failed call leaves 0 here too, so only with QnOk does it mean a full directory.
  entryOffset = 0;
  if (!db.Heap().Valid()) return QnErrBadPageKind;
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  const HeapPageView heap(buffer, db.Heap());
  if (!heap.IsHeapPage()) return QnErrBadPageKind;
  entryOffset = heap.FirstFreeEntry();
  return QnOk;
}

}  // namespace quarn::detail
