#include "pager/chains.h"

#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

int16_t File() { return eng::Engine().work.fileHandle; }
int32_t PageSize() { return eng::Engine().work.pageSize; }

// Header fields of the singly linked chains: the head, with the count in
// the long after it.
int32_t SinglyLinkedHead(int16_t kind) {
  switch (kind) {
    case layout::kind::kFree:
      return layout::hdr::kFirstFreePage;
    case layout::kind::kRecordDef:
      return layout::hdr::kFirstDefPage;
    case layout::kind::kHeap:
      return layout::hdr::kFirstHeapPage;
    default:
      return 0;
  }
}

int64_t LinkPosition(int32_t page) { return QnPagePosition(page) + layout::page::kLink; }

// A link read from the file: 0 (none) or a page inside the file.
bool LinkValid(int32_t link) { return link == 0 || QnPageInFile(link); }

int32_t WaitOfMode(int16_t mode) {
  return mode <= pagelock::kWaitKeep ? QnWaitUntilCancel : eng::Engine().lockTimeout;
}

// The page lock that QnPageList takes for modes 1..4 and gives back on
// failure or for modes 1, 3 and 5.
class PageLock {
 public:
  PageLock(int32_t page, int16_t mode) : page_(page), mode_(mode) {}
  int16_t Take() {
    if (mode_ < pagelock::kWaitUnlock || mode_ > pagelock::kTimedKeep || taken_) return QnOk;
    if (QnLockPage(page_, WaitOfMode(mode_)) != QnOk) return QnErrLockFailed;
    taken_ = true;
    return QnOk;
  }
  void Finish(bool failed) {
    const bool keep = mode_ == pagelock::kWaitKeep || mode_ == pagelock::kTimedKeep;
    if (taken_ && (failed || !keep)) QnUnlockPage(page_);
    if (!taken_ && mode_ == pagelock::kUnlock) QnUnlockPage(page_);
  }

 private:
  int32_t page_;
  int16_t mode_;
  bool taken_ = false;
};

// Reads a link while holding [position, position + pageSize), the range
// that walkers of singly linked chains lock around each read.
int16_t ReadLinkLocked(int64_t position, int32_t& link) {
  int32_t wait = QnWaitUntilCancel;
  if (const int16_t rc = QnLockRange(File(), position, PageSize(), wait); rc != QnOk) return rc;
  const int16_t rc = QnReadFileLong(File(), position, link);
  QnUnlockRange(File(), position, PageSize());
  return rc;
}

int16_t InsertSingly(int32_t head, int32_t page) {
  const int64_t linkPos = LinkPosition(page);
  if (const int16_t rc = QnWriteFileLong(File(), linkPos, page); rc != QnOk) return rc;
  // The header's head and the page's link (its own number) trade places:
  // the head becomes the page and the page's link the old head.
  return QnSwapFields(File(), head, linkPos, 4);
}

int16_t RemoveSingly(int32_t head, int32_t page, PageLock& lock) {
  int64_t position = head;
  int32_t predecessor = 0;
  const int32_t limit = QnChainStepLimit();
  for (int32_t steps = 0; steps <= limit; ++steps) {
    int32_t link = 0;
    const int16_t rc = position == head ? QnReadFileLong(File(), position, link)
                                        : ReadLinkLocked(position, link);
    if (rc != QnOk) return rc;
    if (link == page) {
      int32_t wait = QnWaitUntilCancel;
      if (const int16_t lr = QnLockPage(predecessor, wait); lr != QnOk) return lr;
      int16_t result = lock.Take();
      if (result == QnOk) result = QnCopyField(File(), position, LinkPosition(page), 4);
      QnUnlockPage(predecessor);
      return result;
    }
    if (link == 0 || !QnPageInFile(link)) return QnErrNotInChain;
    predecessor = link;
    position = LinkPosition(link);
  }
  return QnErrNotInChain;
}

// The position of the "next" link that leads to a neighbour: the page's
// own next field, or the header's head when the neighbour is the header.
// The matching "previous" link lies 4 bytes after it (the tail for the
// header).
int64_t NeighbourLink(int32_t neighbour) {
  return neighbour == 0 ? layout::hdr::kFirstDataPage : LinkPosition(neighbour);
}

int16_t LockNeighbour(int32_t neighbour, int32_t& held) {
  if (neighbour == 0) return QnOk;
  int32_t wait = QnWaitOnce;
  if (const int16_t rc = QnLockPage(neighbour, wait); rc != QnOk) return rc;
  held = neighbour;
  return QnOk;
}

// The page's neighbours must point back at it; otherwise the page is not
// where its links say, and unlinking it would damage the chain.
int16_t CheckNeighbours(int32_t page, int32_t next, int32_t prev) {
  int32_t back = 0;
  if (const int16_t rc = QnReadFileLong(File(), NeighbourLink(prev), back); rc != QnOk) return rc;
  if (back != page) return QnErrNotInChain;
  if (const int16_t rc = QnReadFileLong(File(), NeighbourLink(next) + 4, back); rc != QnOk)
    return rc;
  return back == page ? QnOk : QnErrNotInChain;
}

int16_t ChangeDoubly(int32_t page, bool insert) {
  const int64_t linkPos = LinkPosition(page);
  int32_t next = 0;
  int32_t prev = 0;
  if (insert) {
    if (const int16_t rc = QnReadHeaderLong(layout::hdr::kFirstDataPage, next); rc != QnOk)
      return rc;
    if (!LinkValid(next) || next == page) return QnErrNotInChain;
  } else {
    if (const int16_t rc = QnReadFileLong(File(), linkPos, next); rc != QnOk) return rc;
    if (const int16_t rc = QnReadFileLong(File(), linkPos + 4, prev); rc != QnOk) return rc;
    // A page whose links name itself has left the chain (or never joined).
    if (!LinkValid(next) || !LinkValid(prev) || next == page || prev == page)
      return QnErrNotInChain;
    if (const int16_t rc = CheckNeighbours(page, next, prev); rc != QnOk) return rc;
  }
  int32_t heldNext = 0;
  int32_t heldPrev = 0;
  int16_t rc = LockNeighbour(next, heldNext);
  if (rc == QnOk) rc = LockNeighbour(prev, heldPrev);
  if (rc == QnOk) {
    if (insert) {
      rc = QnWriteFileLong(File(), linkPos, page);
      if (rc == QnOk) rc = QnWriteFileLong(File(), linkPos + 4, page);
      if (rc == QnOk) rc = QnSwapFieldPair(File(), layout::hdr::kFirstDataPage, linkPos,
                                           NeighbourLink(next), 4);
    } else {
      rc = QnCopyFieldPair(File(), NeighbourLink(prev), linkPos, NeighbourLink(next), 4);
    }
  }
  if (heldPrev != 0) QnUnlockPage(heldPrev);
  if (heldNext != 0) QnUnlockPage(heldNext);
  return rc;
}

}  // namespace

int16_t QnPageList(int32_t page, int16_t kind, int16_t insert, int16_t lockMode) {
  const bool doubly = kind == layout::kind::kData;
  const int32_t head = SinglyLinkedHead(kind);
  if (!doubly && head == 0) return QnErrBadPageKind;
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  PageLock lock(page, lockMode);
  int16_t rc = QnOk;
  if (doubly || insert != 0) rc = lock.Take();
  if (rc == QnOk) {
    if (doubly)
      rc = ChangeDoubly(page, insert != 0);
    else
      rc = insert != 0 ? InsertSingly(head, page) : RemoveSingly(head, page, lock);
  }
  if (rc == QnOk) {
    const int32_t countField = (doubly ? layout::hdr::kDataPageCount : head + 4);
    rc = QnAddHeaderLong(countField, insert != 0 ? 1 : -1);
  }
  if (rc == QnOk) rc = QnWriteFileWord(File(), QnPagePosition(page) + layout::page::kKind, kind);
  lock.Finish(rc != QnOk);
  return rc;
}

int16_t QnDataPageLinked(int32_t page, bool& linked) {
  linked = false;
  int32_t member = 0;
  if (const int16_t rc = QnReadHeaderLong(layout::hdr::kFirstDataPage, member); rc != QnOk)
    return rc;
  const int32_t limit = QnChainStepLimit();
  for (int32_t steps = 0; member != 0; ++steps) {
    if (steps > limit || !QnPageInFile(member)) return QnErrNotInChain;
    if (member == page) {
      linked = true;
      return QnOk;
    }
    if (const int16_t rc = QnReadFileLong(File(), LinkPosition(member), member); rc != QnOk)
      return rc;
  }
  return QnOk;
}
