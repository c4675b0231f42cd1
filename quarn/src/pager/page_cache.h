// Which kept page images a database may be served from.
//
// Two things make a kept image trustworthy:
//
// - The header-page lock. While this program holds it, no other program
//   changes any page of the file: every writer holds it, down to the record
//   lock counts in data pages and the use counts in index entries (the open
//   count is written under the lock of the first sector, which lies inside
//   it). So every page that is read while the outermost header-page lock is
//   held may be served again until that lock is let go. Such images carry
//   the transaction's tag.
//
// - An index's definition entry. Every writer that changes a node or
//   duplicate-list page of an index changes, under the index lock, the
//   entry's change counter (every key insert and delete), and its root and
//   page-chain ends where pages come and go. An image of an index page is
//   kept under the tag of that index, and served in a later operation only
//   after the operation has read the entry under a lock that excludes the
//   index's writers and found the four values as they were when the image
//   was kept (EnterIndex). An index is known by where its entry lies and by
//   the stamp its creation wrote there, so an index dropped and made again
//   under the same name, in the same place, with a counter that starts
//   again at the same value, is another index, whose pages no image of the
//   old one is taken for. A page freed from one index and reused by another
//   changes both indexes' entries, so images of it under either tag stop
//   being served.
//
// Reads that take no lock at all keep the few data pages they took apart
// from these, under the journal's emptied mark (pager/mark_pages.h).
//
// Every write of this program goes through the cache too (Wrote), so a kept
// image is always the bytes of the file as this program last saw them. A
// failed change forgets the whole file: what a rollback writes back is read
// again.
#pragma once

#include <cstdint>
#include <vector>

#include "pager/mark_pages.h"
#include "pager/page_store.h"

namespace quarn::detail {

// An index as the cache knows it: its entry's address (definition page in
// the high 16 bits, offset in the low) and its creation stamp.
struct IndexIdentity {
  int32_t definitionAddress = 0;
  int32_t stamp = 0;
  bool operator==(const IndexIdentity&) const = default;
};

// The entry fields that every change of the index's pages changes.
struct IndexMark {
  int32_t root = 0;
  int32_t changeCounter = 0;
  int32_t firstPage = 0;
  int32_t lastPage = 0;
  bool operator==(const IndexMark&) const = default;
};

class FileCache {
 public:
  explicit FileCache(PageStore& store = PageStore::Instance());
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // Images are kept for one page size: a transfer under another (the page
  // size of a file being created changes once) forgets them all.
  void UsePageSize(int32_t pageSize);

  // Copies length bytes at offset of page into out when a trusted image of
  // the page is kept; false when the file must be read.
  bool Serve(int32_t page, int32_t offset, uint8_t* out, int32_t length);
  // The trusted image of a whole page, in place, or nullptr when Serve
  // would not answer a read of it. It stays valid until the cache next
  // keeps, patches or forgets an image.
  const uint8_t* Peek(int32_t page, int32_t pageSize);
  // Whether a whole page read from the file now could be kept, and so
  // whether a read of part of a page should read all of it.
  bool WouldKeep() const { return inTransaction_ || current_ != kNoOwner || markPages_.open(); }
  // A whole page as just read from the file (under the locks of the read).
  void Took(int32_t page, const uint8_t* image, int32_t pageSize);
  // Bytes this program wrote to the file at offset of page.
  void Wrote(int32_t page, int32_t offset, const uint8_t* bytes, int32_t length, int32_t pageSize);

  // The tag of the entered index ({} when none is entered): a change notes
  // it for each page it writes while the index is entered.
  PageTag IndexWritingTag() const;
  // A whole page that a change wrote to the file as it ends, last changed
  // while the index of the tag writer was entered. An index page stays kept
  // under that index's tag, if no new values of the index's entry were met
  // since (the tag's epoch is still the index's), so that the pages a change
  // wrote serve the next operation; any other page is kept as by Wrote.
  void WroteWhole(int32_t page, const uint8_t* bytes, int32_t pageSize, const PageTag& writer);

  // A write that failed: what the file holds there is not known.
  void WriteFailed(int32_t page);

  // The outermost header-page lock taken and let go. A change that failed
  // after it wrote, or after it noted values it left in an index's entry,
  // forgets every kept image of the file, so that whatever a rollback put
  // back is read again and no image stays kept under values that went back.
  //
  // mark is the journal's emptied mark as seen under the lock (0 when it
  // cannot be trusted: none known, or a network file system): at the start,
  // what the check for a journal left behind read; at the end, what the
  // change wrote there, or that same mark when it wrote nothing. Only
  // changes change the size of a file, and every change moves the mark: a
  // transaction that begins under the mark the last one ended with, and
  // knew the size then, knows it still.
  void BeginTransaction(uint64_t mark);
  void EndTransaction(bool succeeded, uint64_t mark);
  bool InTransaction() const { return inTransaction_; }

  // The file's size in whole pages. Inside a transaction no other program
  // changes it, so once asked for (KnowPages) it is known exactly until the
  // transaction ends (ExactPages, -1 before), and into the next one under
  // the same journal mark (BeginTransaction). Files only grow, except that a
  // writer that fails to add a page cuts the file back to the size it had
  // before, under its header-page lock; so a size seen inside a transaction
  // is a lower bound at every later time (PagesAtLeast, -1 before any).
  int64_t ExactPages() const { return inTransaction_ && exact_ ? knownPages_ : -1; }
  // Whether this transaction took the size from the transaction before,
  // under the journal's mark.
  bool SizeFromMark() const { return inTransaction_ && sizeFromMark_; }
  int64_t PagesAtLeast() const { return knownPages_; }
  void KnowPages(int64_t pages);
  // The size is not known (a failed cut).
  void ForgetPages() {
    knownPages_ = -1;
    exact_ = false;
    sizeMark_ = 0;
  }

  // An index whose entry was just read under a lock that excludes its
  // writers: its kept pages are served while the lock is held (and, inside
  // a transaction, until the transaction ends) if the mark is the one they
  // were kept under; pages read and written meanwhile are kept under its
  // tag. LeaveIndex ends the index's work.
  void EnterIndex(const IndexIdentity& index, const IndexMark& mark);
  // An index whose entry was just read under no lock: entered as above, but
  // only if pages are kept under this very mark, and then served from
  // those pages alone (ServesKeptOnly) until LeaveIndex. false, and nothing
  // entered, when no page is kept under the mark.
  bool EnterIndexIfKept(const IndexIdentity& index, const IndexMark& mark);
  // Whether the cache has met the index since it last forgot everything.
  bool KnowsIndex(const IndexIdentity& index) const;
  // Whether a read the cache cannot answer must fail rather than read the
  // file (page_io.h, kNotKept).
  bool ServesKeptOnly() const { return keptOnly_; }
  // This program changed the entered index's entry itself: its kept pages
  // (which its writes kept up to date) stay good under the new mark.
  void NoteOwnChange(const IndexMark& mark);
  void LeaveIndex();

  // A read that takes no lock, under the emptied mark this program last saw
  // (pager/mark_pages.h): the pages kept under that mark serve it, and
  // nothing else does, until EndMarkRead; a whole page it reads from the
  // file is kept if ConfirmMarkRead comes first.
  void BeginMarkRead(uint64_t mark) { markPages_.Begin(mark); }
  void ConfirmMarkRead() { markPages_.Confirm(); }
  void EndMarkRead() { markPages_.End(); }

  void ForgetAll();

 private:
  static constexpr uint32_t kTransactionSource = 1;
  static constexpr uint32_t kFirstOwnerSource = 2;
  static constexpr int kNoOwner = -1;

  // An epoch names the pages kept of one index under one mark. Epochs are
  // never used twice in a cache's life, not even after ForgetAll, so a tag
  // that a change noted before (IndexWritingTag) never names newer pages.
  struct Owner {
    IndexIdentity index;
    IndexMark mark;
    uint32_t epoch = 1;
    bool trusted = false;
  };
  uint32_t NextEpoch() { return ++lastEpoch_; }

  bool Trusted(const PageTag& tag) const;
  // The tag for a page of the given kind read or written now: the entered
  // index's for index pages, the transaction's for others; source 0 when
  // the page must not be kept.
  PageTag TagFor(int16_t kind) const;
  std::vector<Owner>::iterator FindOwner(const IndexIdentity& index);
  int OwnerSlot(const IndexIdentity& index);
  void Keep(int32_t page, const PageTag& tag, const uint8_t* image, int32_t pageSize);
  void NoteTransactionPage(int32_t page);
  // What every write of this program tells the cache: it wrote, and the
  // file is at least as long as the write's end.
  void NoteWrite(int32_t page, int32_t offset, int32_t length, int32_t pageSize);

  PageStore& store_;
  uint32_t file_;
  int32_t pageSize_ = 0;
  bool inTransaction_ = false;
  bool wrote_ = false;  // in this transaction
  bool notedOwnChange_ = false;  // in this transaction (NoteOwnChange)
  int64_t knownPages_ = -1;
  bool exact_ = false;  // knownPages_ is exact in this transaction
  uint64_t sizeMark_ = 0;  // the mark the last transaction that knew the size ended with
  bool sizeFromMark_ = false;  // this transaction's exact size came by sizeMark_
  uint32_t transaction_ = 1;
  uint32_t lastEpoch_ = 0;
  std::vector<Owner> owners_;
  int current_ = kNoOwner;
  bool keptOnly_ = false;  // the entered index was entered by EnterIndexIfKept
  MarkPages markPages_;
  // Pages kept under the transaction's tag, let go when it ends.
  std::vector<int32_t> transactionPages_;
  size_t distinctTransactionPages_ = 0;
};

}  // namespace quarn::detail
