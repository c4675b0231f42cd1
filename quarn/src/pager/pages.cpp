#include "pager/pages.h"

#include <cstring>

#include "format/bytes.h"
#include "pager/chains.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/links.h"

namespace {

eng::State& E() { return eng::Engine(); }
int16_t File() { return E().work.fileHandle; }
int32_t PageSize() { return E().work.pageSize; }

bool LocksBefore(int16_t mode) { return mode >= pagelock::kWaitUnlock && mode <= pagelock::kTimedKeep; }
bool UnlocksAfter(int16_t mode) {
  return mode == pagelock::kWaitUnlock || mode == pagelock::kTimedUnlock || mode == pagelock::kUnlock;
}
int32_t WaitOfMode(int16_t mode) {
  return mode <= pagelock::kWaitKeep ? QnWaitUntilCancel : E().lockTimeout;
}

// Fills the page buffer with a fresh free page: zeros, kind -1, its own
// number as link.
void FormatFreePage(uint8_t* buffer, int32_t page) {
  std::memset(buffer, 0, static_cast<size_t>(PageSize()));
  bytes::PutWord(buffer, layout::page::kKind, layout::kind::kFree);
  bytes::PutLong(buffer, layout::page::kLink, page);
}

int16_t WriteFreshFreePage(int32_t page) {
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  FormatFreePage(buffer, page);
  return QnPageIo(page, QnPageWrite, pagelock::kNone);
}

// Writes a fresh free page that may lie past the end of a file of
// pagesBefore pages. When the write fails (a full disk stores part of the
// page), the file is cut back to its whole pages, so it never ends in a
// fragment of a page.
int16_t WriteFreshFreePageAtEnd(int32_t page, int64_t pagesBefore) {
  const int16_t rc = WriteFreshFreePage(page);
  if (rc != QnOk && page >= pagesBefore) QnFileTruncate(File(), pagesBefore * PageSize());
  return rc;
}

}  // namespace

namespace {

int32_t AtLeastASector(int32_t size) { return size > layout::kSectorSize ? size : layout::kSectorSize; }

}  // namespace

int16_t QnEnsureBuffers(int32_t pageSize, int32_t recordLength) {
  if (const int16_t rc = QnEnsureBlock(E().pageBuffer, AtLeastASector(pageSize), E().pageBufferKind);
      rc != QnOk)
    return rc;
  return QnEnsureBlock(E().workBlock, AtLeastASector(recordLength), QnMemConventional);
}

uint8_t* QnPageBuffer(int16_t& rc) {
  rc = QnEnsureBlock(E().pageBuffer, AtLeastASector(PageSize()), E().pageBufferKind);
  return rc == QnOk ? QnMemMap(E().pageBuffer) : nullptr;
}

uint8_t* QnWorkBlock(int32_t size, int16_t& rc) {
  rc = QnEnsureBlock(E().workBlock, AtLeastASector(size), QnMemConventional);
  return rc == QnOk ? QnMemMap(E().workBlock) : nullptr;
}

int64_t QnPagePosition(int32_t page) { return static_cast<int64_t>(page) * PageSize(); }

int64_t QnFilePages() {
  const int64_t size = QnFileSize(File());
  if (size < 0 || PageSize() <= 0) return -1;
  return size / PageSize();
}

bool QnPageInFile(int32_t page) {
  return page >= 1 && page <= layout::kMaxPageNumber && page < QnFilePages();
}

int32_t QnChainStepLimit() {
  const int64_t pages = QnFilePages();
  return pages < layout::kMaxChainSteps ? static_cast<int32_t>(pages < 0 ? 0 : pages)
                                        : layout::kMaxChainSteps;
}

int16_t QnLockPage(int32_t page, int32_t wait) {
  return QnLockRange(File(), QnPagePosition(page), PageSize(), wait);
}

void QnUnlockPage(int32_t page) { QnUnlockRange(File(), QnPagePosition(page), PageSize()); }

int16_t QnLockHeader() { return QnLockPage(0, QnWaitUntilCancel); }
void QnUnlockHeader() { QnUnlockPage(0); }

int16_t QnReadHeaderLong(int32_t offset, int32_t& value) {
  return QnReadFileLong(File(), offset, value);
}
int16_t QnWriteHeaderLong(int32_t offset, int32_t value) {
  return QnWriteFileLong(File(), offset, value);
}
int16_t QnReadHeaderWord(int32_t offset, int16_t& value) {
  return QnReadFileWord(File(), offset, value);
}
int16_t QnReadIndexDirectoryHead(int32_t& definitionPage, int16_t& indexCount) {
  static_assert(layout::hdr::kIndexCount == layout::hdr::kIndexDefPage + 4,
                "the count follows the page number");
  uint8_t raw[6] = {};
  const int16_t rc = QnReadBytes(File(), layout::hdr::kIndexDefPage, raw, sizeof raw);
  definitionPage = rc == QnOk ? bytes::GetLong(raw, 0) : 0;
  indexCount = rc == QnOk ? bytes::GetWord(raw, 4) : 0;
  return rc;
}
int16_t QnWriteHeaderWord(int32_t offset, int16_t value) {
  return QnWriteFileWord(File(), offset, value);
}

int16_t QnAddHeaderLong(int32_t offset, int32_t delta) {
  int32_t value = 0;
  if (const int16_t rc = QnReadHeaderLong(offset, value); rc != QnOk) return rc;
  return QnWriteHeaderLong(offset, static_cast<int32_t>(static_cast<uint32_t>(value) +
                                                        static_cast<uint32_t>(delta)));
}

int16_t QnPageIo(int32_t page, int16_t readFlag, int16_t lockMode) {
  if (page < 0 || page > layout::kMaxPageNumber) return QnErrShortPage;
  int16_t rc = QnOk;
  uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  bool locked = false;
  if (LocksBefore(lockMode)) {
    if (QnLockPage(page, WaitOfMode(lockMode)) != QnOk) return QnErrLockFailed;
    locked = true;
  }
  rc = readFlag != 0 ? QnReadBytes(File(), QnPagePosition(page), buffer, PageSize())
                     : QnWriteBytes(File(), QnPagePosition(page), buffer, PageSize());
  // A lock this call did not take is never released by it, except that mode
  // 5 is the explicit release of an earlier mode 2 or 4.
  if (UnlocksAfter(lockMode) && (locked || lockMode == pagelock::kUnlock)) QnUnlockPage(page);
  return rc;
}

int16_t QnAllocPage(int32_t& page) {
  page = 0;
  int32_t head = 0;
  int32_t count = 0;
  if (int16_t rc = QnReadHeaderLong(layout::hdr::kFirstFreePage, head); rc != QnOk) return rc;
  if (int16_t rc = QnReadHeaderLong(layout::hdr::kFreePageCount, count); rc != QnOk) return rc;
  int32_t candidate = 0;
  int64_t pages = 0;
  const bool reuse = count > 0 && head != 0;
  if (reuse) {
    // Reusing a page zeroes it, so a head that is not a free page of this
    // file (a damaged chain) must never be taken.
    int16_t kind = 0;
    if (!QnPageInFile(head)) return QnErrNotInChain;
    if (int16_t rc = QnReadFileWord(File(), QnPagePosition(head), kind); rc != QnOk) return rc;
    if (kind != layout::kind::kFree) return QnErrNotInChain;
    if (int16_t rc = QnPageList(head, layout::kind::kFree, 0, pagelock::kTimedKeep); rc != QnOk)
      return rc;
    candidate = head;
  } else {
    pages = QnFilePages();
    if (pages < 0) return QnLastError();
    // Record addresses hold 16-bit page numbers: page 65536 does not exist.
    if (pages > layout::kMaxPageNumber) return QnErrShortPage;
    candidate = static_cast<int32_t>(pages);
    if (QnLockPage(candidate, E().lockTimeout) != QnOk) return QnErrLockFailed;
  }
  const int16_t rc = reuse ? WriteFreshFreePage(candidate) : WriteFreshFreePageAtEnd(candidate, pages);
  QnUnlockPage(candidate);
  if (rc == QnOk) page = candidate;
  return rc;
}

int16_t QnFreePage(int32_t page) {
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  const int64_t pages = QnFilePages();
  if (pages < 0) return QnLastError();
  const int64_t beyond = page - pages;
  if (beyond > 1) return QnErrShortPage;
  if (beyond > 0) {
    const eng::HandleSlot* slot = QnOpenSlot(E().currentHandle);
    if (slot == nullptr) return QnErrBadHandle;
    const std::string& name = slot->fileName;
    // Writing the page also fills the gap before it: the file grows by
    // beyond + 1 pages.
    if (QnDiskFree(name) < (beyond + 1) * PageSize()) return QnErrDiskFull;
  }
  if (const int16_t rc = WriteFreshFreePageAtEnd(page, pages); rc != QnOk) return rc;
  return QnPageList(page, layout::kind::kFree, 1, pagelock::kNone);
}
