// Removing an index: its pages go back to the free-page chain, then its
// definition entry leaves the index-definition page and the entries after
// it move down. The first pieces of the moved indexes' duplicate lists name
// their entry's address as owner, so they are pointed at the new place.
#include <cstring>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "index/duplist.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "index/index_directory.h"
#include "api/index_schema.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

eng::State& E() { return eng::Engine(); }
int16_t File() { return E().work.fileHandle; }

int64_t EntryPosition() {
  const int32_t address = E().index.definitionAddress;
  return QnPagePosition(layout::AddressPage(address)) + layout::AddressOffset(address);
}

// Finds the definition; on 0 the definition locks are held.
int16_t Find(const std::string& name) {
  E().indexWork.name = QnPadIndexName(name);
  const int16_t rc = QnFindIndexDef();
  return rc == 1 ? QnErrNoSuchIndex : rc;
}

int16_t StoredUseCount(int16_t& count) {
  return QnReadFileWord(File(), EntryPosition() + layout::idxdef::kUseCount, count);
}

// Frees every page of the index's chain. Each page's next link is read
// before the page is freed: freeing overwrites it with the free chain.
int16_t FreeChain(int32_t first) {
  int32_t page = first;
  for (int32_t steps = 0; page != 0; ++steps) {
    if (steps > layout::kMaxChainSteps || !QnPageInFile(page)) return QnErrNotInChain;
    int16_t kind = 0;
    int32_t next = 0;
    if (const int16_t rc = QnReadFileWord(File(), QnPagePosition(page) + layout::page::kKind, kind); rc != QnOk)
      return rc;
    if (kind != layout::kind::kNode && kind != layout::kind::kLeaf && kind != layout::kind::kIndexHeap)
      return QnErrNotInChain;
    if (const int16_t rc = QnReadFileLong(File(), QnPagePosition(page) + layout::page::kLink, next); rc != QnOk)
      return rc;
    if (const int16_t rc = QnFreePage(page); rc != QnOk) return rc;
    page = next;
  }
  return QnOk;
}

// Releases the index's pages and clears its root and chain fields.
int16_t ReleasePages(const std::string& name) {
  if (const int16_t rc = Find(name); rc != QnOk) return rc;
  int16_t uses = 0;
  int32_t first = 0;
  int16_t rc = StoredUseCount(uses);
  if (rc == QnOk && uses != 0) rc = QnErrBusy;
  if (rc == QnOk) rc = QnReadFileLong(File(), EntryPosition() + layout::idxdef::kFirstPage, first);
  if (rc == QnOk) rc = FreeChain(first);
  // The entry's fields are written in place, never from the page buffer,
  // which freeing the pages used for other pages.
  for (int32_t field : {layout::idxdef::kRoot, layout::idxdef::kFirstPage, layout::idxdef::kLastPage}) {
    if (rc == QnOk) rc = QnWriteFileLong(File(), EntryPosition() + field, 0);
  }
  QnReleaseIndexDef();
  return rc;
}

// Takes the entry out of the definition page; moved receives the new
// addresses of the entries that moved down.
int16_t RemoveEntry(const std::string& name, std::vector<int32_t>& moved) {
  if (const int16_t rc = Find(name); rc != QnOk) return rc;
  const int32_t address = E().index.definitionAddress;
  const int32_t defPage = layout::AddressPage(address);
  const int32_t at = layout::AddressOffset(address);
  const int32_t size = layout::idxdef::kFixedSize + layout::segment::kSize * E().index.segmentCount;
  int16_t uses = 0;
  int32_t first = 0;
  int16_t count = 0;
  int16_t rc = StoredUseCount(uses);
  if (rc == QnOk && uses != 0) rc = QnErrBusy;
  if (rc == QnOk) rc = QnReadFileLong(File(), EntryPosition() + layout::idxdef::kFirstPage, first);
  if (rc == QnOk && first != 0) rc = QnErrNoRecord;
  if (rc == QnOk) rc = QnReadHeaderWord(layout::hdr::kIndexCount, count);
  if (rc == QnOk) rc = QnPageIo(defPage, QnPageRead, pagelock::kNone);
  uint8_t* p = rc == QnOk ? QnPageBuffer(rc) : nullptr;
  if (p != nullptr) {
    const int32_t pageSize = E().work.pageSize;
    const int32_t freeBytes = bytes::GetLong(p, layout::idxpage::kFreeBytes);
    const int32_t used = pageSize - freeBytes;
    if (freeBytes < 0 || used > pageSize || at + size > used) {
      rc = QnErrBadPageKind;
    } else {
      std::memmove(p + at, p + at + size, static_cast<size_t>(used - at - size));
      std::memset(p + used - size, 0, static_cast<size_t>(size));
      bytes::PutLong(p, layout::idxpage::kFreeBytes, freeBytes + size);
      const int16_t left = static_cast<int16_t>(count > 0 ? count - 1 : 0);
      rc = QnWalkIndexEntries(left, [&](int32_t offset, int32_t) {
        if (offset >= at) moved.push_back(layout::MakeAddress(defPage, offset));
        return true;
      });
      if (rc == QnOk) rc = QnPageIo(defPage, QnPageWrite, pagelock::kNone);
      if (rc == QnOk) rc = QnWriteHeaderWord(layout::hdr::kIndexCount, left);
    }
  }
  QnReleaseIndexDef();
  return rc;
}

}  // namespace

namespace schema {

int16_t RemoveIndex(const std::string& name) {
  if (const int16_t rc = ReleasePages(name); rc != QnOk) return rc;
  std::vector<int32_t> moved;
  if (const int16_t rc = RemoveEntry(name, moved); rc != QnOk) return rc;
  for (int32_t address : moved) {
    if (const int16_t rc = QnRewriteDupListOwners(address); rc != QnOk) return rc;
  }
  return QnOk;
}

}  // namespace schema

void QnDropIndex(int16_t handle, const std::string& indexName, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const eng::IndexDescriptor kept = E().index;
  err = QnLockHeader();
  if (err != QnOk) return;
  int16_t busy = 0;
  err = QnReadHeaderWord(layout::hdr::kBusyFlag, busy);
  if (err == QnOk && busy != 0) err = QnErrBusy;
  if (err == QnOk) err = schema::RemoveIndex(QnTrimText(indexName));
  QnUnlockHeader();
  E().index = kept;
}
