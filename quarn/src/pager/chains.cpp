#include "pager/chains.h"

#include <cstring>
#include <optional>

#include "format/bytes.h"
#include "format/layout.h"
#include "pager/file_places.h"

namespace quarn::detail {

namespace {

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

FilePlace HeaderField(int32_t offset) { return {kHeaderPage, offset}; }
FilePlace LinkOf(int32_t page) { return {page, layout::page::kLink}; }

// A link read from the file: 0 (none) or a page inside the file.
bool LinkValid(const Db& db, int32_t link) { return link == 0 || PageInFile(db, link); }

// The page lock that PageList takes for modes 1..4 and gives back on
// failure or for modes 1, 3 and 5.
class ChainPageLock {
 public:
  ChainPageLock(const Db& db, int32_t page, PageLockMode mode) : db_(db), page_(page), mode_(mode) {}
  Code Take() {
    if (mode_ < PageLockMode::kWaitUnlock || mode_ > PageLockMode::kTimedKeep || lock_) return QnOk;
    lock_.emplace(LockPage(db_, page_, WaitOfMode(db_, mode_)));
    if (!lock_->held()) {
      lock_.reset();
      return QnErrLockFailed;
    }
    return QnOk;
  }
  // A kept lock stays held for the caller; mode 5 releases the lock an
  // earlier keep mode left.
  void Finish(bool failed) {
    const bool keep = mode_ == PageLockMode::kWaitKeep || mode_ == PageLockMode::kTimedKeep;
    if (lock_ && keep && !failed) lock_->Keep();
    if (!lock_ && mode_ == PageLockMode::kUnlock) AdoptPageLock(db_, page_).Release();
  }

 private:
  const Db& db_;
  int32_t page_;
  PageLockMode mode_;
  std::optional<RangeLock> lock_;
};

// Reads a link while holding [link, link + pageSize), the range that
// walkers of singly linked chains lock around each read.
Code ReadLinkLocked(const Db& db, FilePlace at, int32_t& link) {
  const RangeLock lock(db.file, PagePosition(db, at.page) + at.offset, db.pageSize, QnWaitUntilCancel);
  if (!lock.held()) return lock.code();
  return ReadLong(db, at.page, at.offset, link);
}

Code InsertSingly(const Db& db, int32_t head, int32_t page) {
  if (const Code rc = WriteLong(db, page, layout::page::kLink, page); !rc.ok()) return rc;
  // The header's head and the page's link (its own number) trade places:
  // the head becomes the page and the page's link the old head.
  return SwapFields(db, HeaderField(head), LinkOf(page), 4);
}

Code RemoveSingly(const Db& db, int32_t head, int32_t page, ChainPageLock& lock) {
  FilePlace at = HeaderField(head);
  int32_t predecessor = 0;
  const int32_t limit = ChainStepLimit(db);
  for (int32_t steps = 0; steps <= limit; ++steps) {
    int32_t link = 0;
    const Code rc = at.page == kHeaderPage ? ReadLong(db, at.page, at.offset, link)
                                           : ReadLinkLocked(db, at, link);
    if (!rc.ok()) return rc;
    if (link == page) {
      const RangeLock held = LockPage(db, predecessor);
      if (!held.held()) return held.code();
      if (const Code taken = lock.Take(); !taken.ok()) return taken;
      return CopyField(db, at, LinkOf(page), 4);
    }
    if (link == 0 || !PageInFile(db, link)) return QnErrNotInChain;
    predecessor = link;
    at = LinkOf(link);
  }
  return QnErrNotInChain;
}

// The "next" link that leads to a neighbour: the page's own next field, or
// the header's head when the neighbour is the header. The matching
// "previous" link lies 4 bytes after it (the tail for the header).
FilePlace NeighbourLink(int32_t neighbour) {
  return neighbour == 0 ? HeaderField(layout::hdr::kFirstDataPage) : LinkOf(neighbour);
}

// The lock of a neighbour in the doubly linked chain, tried once (none for
// the header, or for a neighbour the change holds).
std::optional<RangeLock> LockNeighbour(const Db& db, int32_t neighbour, Code& rc) {
  rc = QnOk;
  if (neighbour == 0) return std::nullopt;
  std::optional<RangeLock> lock = LockPageUnlessHeld(db, neighbour, QnWaitOnce);
  if (!lock) return std::nullopt;
  rc = lock->code();
  if (!lock->held()) return std::nullopt;
  return lock;
}

// The page's neighbours must point back at it; otherwise the page is not
// where its links say, and unlinking it would damage the chain.
Code CheckNeighbours(const Db& db, int32_t page, int32_t next, int32_t prev) {
  int32_t back = 0;
  const FilePlace toPrev = NeighbourLink(prev);
  if (const Code rc = ReadLong(db, toPrev.page, toPrev.offset, back); !rc.ok()) return rc;
  if (back != page) return QnErrNotInChain;
  const FilePlace fromNext = NeighbourLink(next).After(4);
  if (const Code rc = ReadLong(db, fromNext.page, fromNext.offset, back); !rc.ok()) return rc;
  return back == page ? Code(QnOk) : Code(QnErrNotInChain);
}

Code ChangeDoubly(const Db& db, int32_t page, bool insert) {
  const FilePlace links = LinkOf(page);
  int32_t next = 0;
  int32_t prev = 0;
  if (insert) {
    if (const Code rc = ReadHeaderLong(db, layout::hdr::kFirstDataPage, next); !rc.ok()) return rc;
    if (!LinkValid(db, next) || next == page) return QnErrNotInChain;
  } else {
    if (const Code rc = ReadLong(db, page, links.offset, next); !rc.ok()) return rc;
    if (const Code rc = ReadLong(db, page, links.offset + 4, prev); !rc.ok()) return rc;
    // A page whose links name itself has left the chain (or never joined).
    if (!LinkValid(db, next) || !LinkValid(db, prev) || next == page || prev == page)
      return QnErrNotInChain;
    if (const Code rc = CheckNeighbours(db, page, next, prev); !rc.ok()) return rc;
  }
  Code rc = QnOk;
  const std::optional<RangeLock> heldNext = LockNeighbour(db, next, rc);
  if (!rc.ok()) return rc;
  const std::optional<RangeLock> heldPrev = LockNeighbour(db, prev, rc);
  if (!rc.ok()) return rc;
  if (!insert) return CopyFieldPair(db, NeighbourLink(prev), links, NeighbourLink(next), 4);
  if (rc = WriteLong(db, page, links.offset, page); !rc.ok()) return rc;
  if (rc = WriteLong(db, page, links.offset + 4, page); !rc.ok()) return rc;
  return SwapFieldPair(db, HeaderField(layout::hdr::kFirstDataPage), links, NeighbourLink(next), 4);
}

}  // namespace

Code PageList(const Db& db, int32_t page, int16_t kind, bool insert, PageLockMode lockMode) {
  const bool doubly = kind == layout::kind::kData;
  const int32_t head = SinglyLinkedHead(kind);
  if (!doubly && head == 0) return QnErrBadPageKind;
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  ChainPageLock lock(db, page, lockMode);
  Code rc = QnOk;
  if (doubly || insert) rc = lock.Take();
  if (rc.ok()) {
    if (doubly)
      rc = ChangeDoubly(db, page, insert);
    else
      rc = insert ? InsertSingly(db, head, page) : RemoveSingly(db, head, page, lock);
  }
  if (rc.ok()) {
    const int32_t countField = doubly ? layout::hdr::kDataPageCount : head + 4;
    rc = AddHeaderLong(db, countField, insert ? 1 : -1);
  }
  if (rc.ok()) rc = WriteWord(db, page, layout::page::kKind, kind);
  lock.Finish(!rc.ok());
  return rc;
}

Code DataPageLinked(const Db& db, int32_t page, bool& linked) {
  linked = false;
  int32_t member = 0;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kFirstDataPage, member); !rc.ok()) return rc;
  const int32_t limit = ChainStepLimit(db);
  for (int32_t steps = 0; member != 0; ++steps) {
    if (steps > limit || !PageInFile(db, member)) return QnErrNotInChain;
    if (member == page) {
      linked = true;
      return QnOk;
    }
    if (const Code rc = ReadLong(db, member, layout::page::kLink, member); !rc.ok()) return rc;
  }
  return QnOk;
}

namespace {

// Fills the page buffer with a fresh free page (zeros, kind -1, its own
// number as link) and writes it.
Code WriteFreshFreePage(const Db& db, int32_t page) {
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  std::memset(buffer, 0, static_cast<size_t>(db.pageSize));
  bytes::PutWord(buffer, layout::page::kKind, layout::kind::kFree);
  bytes::PutLong(buffer, layout::page::kLink, page);
  return PageIo(db, page, Transfer::kWrite);
}

// Writes a fresh free page that may lie past the end of a file of
// pagesBefore pages. When the write fails (a full disk stores part of the
// page), the file is cut back to its whole pages, so it never ends in a
// fragment of a page.
Code WriteFreshFreePageAtEnd(const Db& db, int32_t page, int64_t pagesBefore) {
  const Code rc = WriteFreshFreePage(db, page);
  // The write's failure is the one to report; a cut that fails too leaves
  // the fragment for the next write of that page to cover.
  if (!rc.ok() && page >= pagesBefore) Ignore(CutFileToPages(db, pagesBefore));
  return rc;
}

// Takes the head of the free-page chain off the chain. Reusing a page
// zeroes it, so a head that is not a free page of this file (a damaged
// chain) is never taken. The page stays locked for the caller.
Code UnlinkFreeHead(const Db& db, int32_t head) {
  int16_t kind = 0;
  if (!PageInFile(db, head)) return QnErrNotInChain;
  if (const Code rc = ReadWord(db, head, layout::page::kKind, kind); !rc.ok()) return rc;
  if (kind != layout::kind::kFree) return QnErrNotInChain;
  return PageList(db, head, layout::kind::kFree, false, PageLockMode::kTimedKeep);
}

}  // namespace

Code AllocPage(const Db& db, int32_t& page) {
  page = 0;
  int32_t head = 0;
  int32_t count = 0;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kFirstFreePage, head); !rc.ok()) return rc;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kFreePageCount, count); !rc.ok()) return rc;
  if (count > 0 && head != 0) {
    if (const Code rc = UnlinkFreeHead(db, head); !rc.ok()) return rc;
    const RangeLock kept = AdoptPageLock(db, head);
    const Code rc = WriteFreshFreePage(db, head);
    if (rc.ok()) page = head;
    return rc;
  }
  const int64_t pages = FilePages(db);
  if (pages < 0) return QnLastError();
  // Record addresses hold 16-bit page numbers: page 65536 does not exist.
  if (pages > layout::kMaxPageNumber) return QnErrShortPage;
  // The page past the end is new: no program has read it, and the
  // header-page lock that every allocating program holds keeps any other
  // from taking the same number, so it is written without a page lock.
  const auto candidate = static_cast<int32_t>(pages);
  const Code rc = WriteFreshFreePageAtEnd(db, candidate, pages);
  if (rc.ok()) page = candidate;
  return rc;
}

Code FreePage(const Db& db, int32_t page) {
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  const int64_t pages = FilePages(db);
  if (pages < 0) return QnLastError();
  const int64_t beyond = page - pages;
  if (beyond > 1) return QnErrShortPage;
  // Writing the page also fills the gap before it: the file grows by
  // beyond + 1 pages.
  if (beyond > 0 && QnDiskFree(std::string(db.fileName)) < (beyond + 1) * db.pageSize)
    return QnErrDiskFull;
  if (const Code rc = WriteFreshFreePageAtEnd(db, page, pages); !rc.ok()) return rc;
  return PageList(db, page, layout::kind::kFree, true, PageLockMode::kNone);
}

}  // namespace quarn::detail
