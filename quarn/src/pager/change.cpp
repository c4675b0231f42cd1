#include "pager/change.h"

#include <algorithm>
#include <cstring>

#include "format/bytes.h"
#include "format/layout.h"
#include "os/file_status.h"
#include "os/random_draw.h"
#include "os/range_lock.h"
#include "pager/definition_page.h"
#include "pager/file_io.h"
#include "pager/journal.h"
#include "pager/journal_file.h"
#include "pager/page_io.h"
#include "pager/recovery.h"

namespace quarn::detail {
namespace {

int64_t& HeldLimit() {
  static int64_t limit = kDefaultHeldLimit;
  return limit;
}

ChangeState& State(const Db& db) { return db.pager->change; }

int64_t Start(const Db& db, int32_t page) { return int64_t{page} * db.pageSize; }

bool SpanInPage(const Db& db, int32_t offset, int32_t length) {
  return offset >= 0 && length >= 0 && int64_t{offset} + length <= db.pageSize;
}

// A whole page as the file holds it (the file's cache keeps what a change
// reads under the header-page lock, so the page a change read just before
// its first write costs no second read); zeros past the file's end.
Code ReadFilePage(const Db& db, int32_t page, std::vector<uint8_t>& bytes) {
  if (const uint8_t* kept = CacheOf(db).Peek(page, db.pageSize); kept != nullptr) {
    bytes.assign(kept, kept + db.pageSize);
    return QnOk;
  }
  bytes.assign(static_cast<size_t>(db.pageSize), 0);
  const Code rc = ReadFileThroughCache(db, page, 0, bytes.data(), db.pageSize);
  if (rc != QnErrShortPage) return rc;
  int32_t done = 0;
  return ReadFileAt(db.file, Start(db, page), bytes.data(), db.pageSize, done);
}

void Remember(ChangeState& c, int32_t page, HeldPage* held) {
  c.recent[c.nextRecent] = {page, held};
  c.nextRecent = (c.nextRecent + 1) % c.recent.size();
}

// Held pages are about to be dropped: every one of them, or some.
void ForgetRecent(ChangeState& c) {
  c.recent = {};
  c.nextRecent = 0;
}

using HeldPages = std::map<int32_t, HeldPage>;

// The memory of a held page let go, for the next pages held.
void GiveBack(const Db& db, HeldPage& held) {
  db.pager->spares.Give(std::move(held.bytes));
  db.pager->spares.Give(std::move(held.before));
}

// Lets go of one held page (the caller forgets the recent ones); the page
// after it.
HeldPages::iterator LetGo(const Db& db, ChangeState& c, HeldPages::iterator held) {
  c.heldBytes -= static_cast<int64_t>(held->second.bytes.size() + held->second.before.size());
  c.imageBytes -= static_cast<int64_t>(held->second.before.size());
  GiveBack(db, held->second);
  return c.held.erase(held);
}

// Lets go of every held page (their images may have gone to the journal
// already, uncounted).
void DropAllHeld(const Db& db, ChangeState& c) {
  for (auto& [page, held] : c.held) GiveBack(db, held);
  ForgetRecent(c);
  c.held.clear();
  c.heldBytes = 0;
  c.imageBytes = 0;
}

HeldPage* FindHeld(ChangeState& c, int32_t page) {
  for (const auto& [recentPage, held] : c.recent)
    if (held != nullptr && recentPage == page) return held;
  const auto found = c.held.find(page);
  if (found == c.held.end()) return nullptr;
  Remember(c, page, &found->second);
  return &found->second;
}

const std::vector<uint8_t>* HeldCopy(ChangeState& c, int32_t page) {
  const HeldPage* held = FindHeld(c, page);
  return held != nullptr ? &held->bytes : nullptr;
}

// A span over several pages (a reader of the whole file): one read of the
// file, with the pages the change holds laid over it.
Code ReadAcrossPages(const Db& db, const ChangeState& c, int64_t position, uint8_t* bytes,
                     int32_t length) {
  if (position < 0 || length < 0) return QnErrShortPage;
  int32_t done = 0;
  if (const Code rc = ReadFileAt(db.file, position, bytes, length, done); !rc.ok()) return rc;
  const int64_t end = position + length;
  // How far from position the bytes are had: the file's, then held pages
  // that follow on (a page the change adds past the file's end).
  int64_t had = done;
  for (auto held = c.held.lower_bound(static_cast<int32_t>(position / db.pageSize));
       held != c.held.end() && Start(db, held->first) < end; ++held) {
    const int64_t from = std::max(position, Start(db, held->first));
    const int64_t to = std::min(end, Start(db, held->first) + db.pageSize);
    std::memcpy(bytes + (from - position),
                held->second.bytes.data() + (from - Start(db, held->first)),
                static_cast<size_t>(to - from));
    if (from - position <= had) had = std::max(had, to - position);
  }
  return had >= length ? Code(QnOk) : Code(QnErrShortPage);
}

Code NoteFirstWrite(const Db& db, ChangeState& c) {
  if (c.sizeBefore >= 0) {
    // The journal holds pages of one size: a change never changes it.
    return c.pageSize == db.pageSize ? Code(QnOk) : Code(QnErrInvalid);
  }
  // In whole pages (a fragment past the last whole page is no page, and a
  // rollback cuts it), asked through the file's cache: it knows the size
  // when the operation or the change before asked for it under the same
  // journal mark, and it learns it from the question otherwise, so that the
  // next change under this change's mark asks nothing.
  const int64_t pages = FilePages(db);
  if (pages < 0) return QnLastError();
  c.sizeBefore = c.fileBytes = pages * db.pageSize;
  c.pageSize = db.pageSize;
  return QnOk;
}

// The held copy of a page, made from the file's page (which is also its
// image before the change) when the change has not written it yet; added
// tells which. A page the caller is about to write whole (whole, not
// nullptr) is held as those bytes, and the file's page is read only for
// its image.
Code Hold(const Db& db, ChangeState& c, int32_t page, HeldPage*& held, bool& added,
          const uint8_t* whole = nullptr) {
  added = false;
  held = FindHeld(c, page);
  if (held != nullptr) return QnOk;
  added = true;
  HeldPage h;
  SpareBuffers& spares = db.pager->spares;
  const bool needsImage = Start(db, page) < c.sizeBefore && c.journaled.count(page) == 0;
  if (needsImage) {
    h.before = spares.Take();
    if (const Code rc = ReadFilePage(db, page, h.before); !rc.ok()) return rc;
  }
  h.bytes = spares.Take();
  if (whole != nullptr) {
    h.bytes.assign(whole, whole + db.pageSize);
  } else if (needsImage) {
    h.bytes.assign(h.before.begin(), h.before.end());
  } else if (Start(db, page) < c.fileBytes) {
    if (const Code rc = ReadFilePage(db, page, h.bytes); !rc.ok()) return rc;
  } else {
    h.bytes.assign(static_cast<size_t>(db.pageSize), 0);
  }
  c.imageBytes += static_cast<int64_t>(h.before.size());
  c.heldBytes += static_cast<int64_t>(h.bytes.size() + h.before.size());
  held = &c.held.emplace(page, std::move(h)).first->second;
  Remember(c, page, held);
  return QnOk;
}

// Every change's journal has a salt of its own, so that records an earlier,
// longer change left further on in the file never count as this one's
// (os/random_draw.h: a forked child never repeats its parent's draws).
int32_t NewSalt() { return static_cast<int32_t>(DrawRandom()); }

int32_t NewNonce() {
  int32_t nonce = 0;
  while (nonce == 0) nonce = static_cast<int32_t>(DrawRandom());
  return nonce;
}

// The nonce that ties the journal to this file, kept by the handle once
// known (a file's nonce never changes). A file that never had one gets one,
// written (and with durability on synced) before any journal names it.
Code EnsureNonce(const Db& db, int32_t& nonce) {
  JournalState& journal = db.pager->journal;
  nonce = journal.nonce;
  if (nonce != 0) return QnOk;
  uint8_t raw[4] = {};
  if (const Code rc = ChangeRead(db, 0, layout::hdr::kJournalNonce, raw, 4); !rc.ok()) return rc;
  nonce = bytes::GetLong(raw, 0);
  if (nonce == 0) {
    nonce = NewNonce();
    bytes::PutLong(raw, 0, nonce);
    if (const Code rc = WriteCounterBytes(db, 0, layout::hdr::kJournalNonce, raw, 4); !rc.ok())
      return rc;
    if (db.durable)
      if (const Code rc = SyncFileData(db.file); !rc.ok()) return rc;
  }
  journal.nonce = nonce;
  return QnOk;
}

bool IsTreePage(const std::vector<uint8_t>& page) {
  if (page.size() < 2) return false;
  const int16_t kind = bytes::GetWord(page.data(), layout::page::kKind);
  return kind == layout::kind::kIndexDef || kind == layout::kind::kNode ||
         kind == layout::kind::kLeaf || kind == layout::kind::kIndexHeap;
}

bool WritesTrees(const ChangeState& c) {
  // Pages written out early may have been index pages: their images are
  // in the journal, not at hand.
  if (c.wroteDatabase) return true;
  return std::any_of(c.held.begin(), c.held.end(), [](const auto& entry) {
    return IsTreePage(entry.second.bytes) || IsTreePage(entry.second.before);
  });
}

// A page as the file holds it now, from the change's copies where it has
// one.
PageLoader OnDiskLoader(const Db& db, const ChangeState& c) {
  return [&db, &c](int32_t page, std::vector<uint8_t>& bytes) -> Code {
    if (const auto held = c.held.find(page); held != c.held.end() && !held->second.before.empty()) {
      bytes = held->second.before;
      return QnOk;
    }
    return ReadFilePage(db, page, bytes);
  };
}

// Where the index locks of the file lie, as tree readers find them: in the
// index-definition page the file holds now (none when the change writes no
// tree page).
Code IndexLockPlaces(const Db& db, const ChangeState& c, DefinitionPage& onDisk) {
  onDisk.page = 0;
  onDisk.entries.clear();
  if (!WritesTrees(c)) return QnOk;
  onDisk.bytes = db.pager->spares.Take();
  const Code rc = LoadDefinitionPage(db.pageSize, OnDiskLoader(db, c), onDisk);
  // The locks need the entries' places alone.
  db.pager->spares.Give(std::move(onDisk.bytes));
  return rc;
}

// Every index lock of the file, as tree readers take them, in the
// established order (after the header-page lock): one lock over the whole
// index-definition page covers the page's own lock and every entry's. When
// this program holds the page's lock itself (a range of the same start),
// the entries are locked one by one; a range it holds already with another
// length is covered by that lock.
Code LockIndexes(const Db& db, const DefinitionPage& onDisk, std::vector<RangeLock>& locks) {
  if (onDisk.page == 0) return QnOk;
  const int64_t page = Start(db, onDisk.page);
  locks.emplace_back(db.file, page, db.pageSize, QnWaitUntilCancel);
  if (locks.back().code() != QnErrInvalid) return locks.back().code();
  for (const DefinitionEntry& e : onDisk.entries) {
    locks.emplace_back(db.file, page + e.offset, e.size, QnWaitUntilCancel);
    if (const Code rc = locks.back().code(); !rc.ok() && rc != QnErrInvalid) return rc;
  }
  return QnOk;
}

// Puts back what of the change reached the file, from the journal; the
// file's cache forgets what it kept, which the images may have replaced.
Code PutImagesBack(const Db& db, const ChangeState& c) {
  JournalContents j;
  if (const Code rc = ReadJournal(db.pager->journal.file, j); !rc.ok()) return rc;
  if (!j.valid) return QnOk;
  CacheOf(db).ForgetAll();
  return RestoreImages(db.file, j, c.seenByReaders ? SeenByReaders::kMaybe : SeenByReaders::kNo,
                       db.durable);
}

// The most bytes one write of pages that follow each other joins.
constexpr int32_t kMostJoinedBytes = 256 << 10;

// The held pages into the file, in page order, pages that follow each other
// in one write (the header page and the index-definition page of a change
// that counts records, a new data page beside the one before).
Code WriteOutHeldPages(const Db& db, ChangeState& c) {
  const int32_t mostPages = std::max(1, kMostJoinedBytes / db.pageSize);
  std::vector<PageTag> writers;
  for (auto run = c.held.begin(); run != c.held.end();) {
    const int32_t first = run->first;
    writers.clear();
    auto end = run;
    for (; end != c.held.end() && end->first == first + static_cast<int32_t>(writers.size()) &&
           static_cast<int32_t>(writers.size()) < mostPages;
         ++end)
      writers.push_back(end->second.writer);
    const uint8_t* bytes = run->second.bytes.data();
    if (writers.size() > 1) {
      uint8_t* const joined =
          db.pager->writeBuffer.Get(writers.size() * static_cast<size_t>(db.pageSize));
      uint8_t* at = joined;
      for (auto page = run; page != end; ++page)
        at = std::copy(page->second.bytes.begin(), page->second.bytes.end(), at);
      bytes = joined;
    }
    if (const Code rc = WriteHeldPages(db, first, bytes, writers); !rc.ok()) return rc;
    c.fileBytes = std::max(c.fileBytes, Start(db, first + static_cast<int32_t>(writers.size())));
    run = end;
  }
  return QnOk;
}

// Steps 1 and 2 of a commit (change.h) for the pages held now.
Code WriteOut(const Db& db, ChangeState& c) {
  JournalState& journal = db.pager->journal;
  const JournalState had = journal;
  if (const Code rc = OpenJournal(db, journal, true); !rc.ok()) return rc;
  // A change that took the file's size from the journal's mark (page_cache.h,
  // BeginTransaction) took it from the journal it had open. When the name
  // now leads to another journal (the old one was deleted and made anew),
  // that mark vouched for nothing, and the change, which may have placed
  // pages by that size, is dropped, to be tried again on the file as it is.
  if (had.file != 0 && (had.inode != journal.inode || had.device != journal.device) &&
      CacheOf(db).SizeFromMark())
    return QnErrBusy;
  if (const Code rc = LockJournal(journal); !rc.ok()) return rc;
  // A sibling database's writer that died since this change began may
  // have left its journal.
  if (!c.journalTouched)
    if (const Code rc = SettleJournalForChange(db, journal); !rc.ok()) return rc;
  int32_t nonce = 0;
  if (const Code rc = EnsureNonce(db, nonce); !rc.ok()) return rc;
  DefinitionPage onDisk;
  if (const Code rc = IndexLockPlaces(db, c, onDisk); !rc.ok()) return rc;
  if (c.journalEnd == 0) c.salt = NewSalt();
  const JournalHeader header{c.pageSize, c.sizeBefore, nonce, c.salt,
                             JournalNameFor(std::string(db.fileName))};
  std::vector<JournalImage> images;
  images.reserve(c.held.size());
  for (auto& [page, held] : c.held)
    if (!held.before.empty()) images.push_back({page, std::move(held.before)});
  c.imageBytes = 0;
  std::vector<const JournalImage*> records;
  records.reserve(images.size());
  for (const JournalImage& image : images) records.push_back(&image);
  c.journalTouched = true;
  // The header alone records the size to cut back to when only new pages
  // are written.
  if (c.journalEnd == 0 || !records.empty())
    if (const Code rc =
            AppendJournal(journal.file, header, c.journalEnd, records, db.pager->writeBuffer);
        !rc.ok())
      return rc;
  for (JournalImage& image : images) {
    c.journaled.insert(image.page);
    db.pager->spares.Give(std::move(image.bytes));
  }
  if (db.durable)
    if (const Code rc = SyncFileData(journal.file); !rc.ok()) return rc;
  std::vector<RangeLock> indexLocks;
  if (const Code rc = LockIndexes(db, onDisk, indexLocks); !rc.ok()) return rc;
  c.wroteDatabase = true;
  if (const Code rc = WriteOutHeldPages(db, c); !rc.ok()) {
    // Taken back while the index locks still keep every reader out; the
    // write's failure is the one to report, and a journal whose images
    // could not go back is rolled back by the next holder of the
    // header-page lock.
    if (PutImagesBack(db, c).ok()) c.wroteDatabase = false;
    return rc;
  }
  DropAllHeld(db, c);
  return QnOk;
}

// The pages of the file when a scope began.
int64_t ScopePages(const Db& db, const ChangeState& c, const Savepoint& scope) {
  if (scope.pages >= 0) return scope.pages;
  return c.sizeBefore >= 0 ? c.sizeBefore / db.pageSize : -1;
}

// Notes what a scope needs to take back its first write of a page: a copy
// of the held page, or nothing when the change did not hold it before.
void SaveForScope(const Db& db, ChangeState& c, int32_t page, const HeldPage& held, bool added) {
  if (c.savepoints.empty()) return;
  Savepoint& scope = c.savepoints.back();
  if (page >= ScopePages(db, c, scope) || scope.saved.count(page) != 0) return;
  std::vector<uint8_t>& saved = scope.saved[page];
  if (added) return;
  saved = db.pager->spares.Take();
  saved.assign(held.bytes.begin(), held.bytes.end());
}

// Before pages are written out early: the pages the open scopes would take
// back by dropping their held copies get the bytes the file holds now, the
// ones the change saw when each scope began.
Code SaveFileImagesForScopes(const Db& db, ChangeState& c) {
  for (Savepoint& scope : c.savepoints)
    for (auto& [page, bytes] : scope.saved)
      if (bytes.empty())
        if (const Code rc = ReadFilePage(db, page, bytes); !rc.ok()) return rc;
  return QnOk;
}

// Drops the change's copy of a page: the change reads the file's again.
void Drop(const Db& db, ChangeState& c, int32_t page) {
  const auto held = c.held.find(page);
  if (held == c.held.end()) return;
  ForgetRecent(c);
  LetGo(db, c, held);
}

void Clear(const Db& db, ChangeState& c) {
  DropAllHeld(db, c);
  db.pager->writeBuffer.Trim();
  const bool open = c.open;
  c = ChangeState{};
  c.open = open;
}

}  // namespace

void SetHeldLimitForTests(int64_t bytes) { HeldLimit() = bytes > 0 ? bytes : kDefaultHeldLimit; }

void BeginChange(const Db& db) {
  ChangeState& c = State(db);
  c = ChangeState{};
  c.open = true;
}

Code RunAsChange(const Db& db, const std::function<Code()>& work) {
  if (const Code rc = RecoverDatabase(db); !rc.ok()) return rc;
  BeginChange(db);
  Code rc = work();
  if (rc.ok()) {
    rc = CommitChange(db);
  } else {
    Ignore(RollBackChange(db));  // work's own code is the one to report
  }
  EndChange(db);
  return rc;
}

bool InChange(const Db& db) { return db.pager != nullptr && db.pager->change.open; }

bool ChangeStillInMemory(const Db& db) { return InChange(db) && !State(db).wroteDatabase; }

const uint8_t* ChangeHeldPage(const Db& db, int32_t page) {
  const std::vector<uint8_t>* held = HeldCopy(State(db), page);
  return held != nullptr ? held->data() : nullptr;
}

Code ChangeRead(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length) {
  ChangeState& c = State(db);
  if (!SpanInPage(db, offset, length))
    return ReadAcrossPages(db, c, Start(db, page) + offset, bytes, length);
  if (const std::vector<uint8_t>* held = HeldCopy(c, page); held != nullptr) {
    std::memcpy(bytes, held->data() + offset, static_cast<size_t>(length));
    return QnOk;
  }
  return ReadFileThroughCache(db, page, offset, bytes, length);
}

Code ChangeWrite(const Db& db, int32_t page, int32_t offset, const uint8_t* bytes, int32_t length) {
  ChangeState& c = State(db);
  if (offset < 0 || length < 0) return QnErrDiskFull;
  // A span over several pages is written page by page.
  if (int64_t{offset} + length > db.pageSize) {
    const int64_t start = Start(db, page) + offset;
    for (int64_t at = start; at < start + length;) {
      const auto inPage = static_cast<int32_t>(at % db.pageSize);
      const auto part =
          static_cast<int32_t>(std::min<int64_t>(db.pageSize - inPage, start + length - at));
      if (const Code rc = ChangeWrite(db, static_cast<int32_t>(at / db.pageSize), inPage,
                                      bytes + (at - start), part);
          !rc.ok())
        return rc;
      at += part;
    }
    return QnOk;
  }
  if (const Code rc = NoteFirstWrite(db, c); !rc.ok()) return rc;
  HeldPage* held = nullptr;
  bool added = false;
  const bool whole = offset == 0 && length == db.pageSize;
  if (const Code rc = Hold(db, c, page, held, added, whole ? bytes : nullptr); !rc.ok()) return rc;
  SaveForScope(db, c, page, *held, added);
  if (!added || !whole) std::memcpy(held->bytes.data() + offset, bytes, static_cast<size_t>(length));
  held->writer = CacheOf(db).IndexWritingTag();
  if (c.heldBytes <= HeldLimit()) return QnOk;
  if (const Code rc = SaveFileImagesForScopes(db, c); !rc.ok()) return rc;
  const Code rc = WriteOut(db, c);
  // The index locks went with the write-out; the change goes on.
  if (rc.ok()) c.seenByReaders = true;
  return rc;
}

Code WriteCounterBytes(const Db& db, int32_t page, int32_t offset, const uint8_t* bytes,
                       int32_t length) {
  if (!InChange(db)) return WriteFileThroughCache(db, page, offset, bytes, length);
  ChangeState& c = State(db);
  if (!SpanInPage(db, offset, length)) return QnErrDiskFull;
  const auto patch = [&](std::vector<uint8_t>& copy) {
    if (!copy.empty()) std::memcpy(copy.data() + offset, bytes, static_cast<size_t>(length));
  };
  const auto held = c.held.find(page);
  if (held != c.held.end()) {
    patch(held->second.bytes);
    patch(held->second.before);
  }
  // A page that the change adds reaches the file with the change, the
  // counter with it.
  const bool inFile = c.fileBytes < 0 || Start(db, page) < c.fileBytes;
  if (held != c.held.end() && !inFile) return QnOk;
  return WriteFileThroughCache(db, page, offset, bytes, length);
}

int64_t ChangeJournalBytes(const Db& db) {
  if (!InChange(db)) return 0;
  const ChangeState& c = State(db);
  return c.journalEnd + c.imageBytes;
}

int64_t ChangeFileBytes(const Db& db) {
  if (!InChange(db)) return -1;
  const ChangeState& c = State(db);
  if (c.fileBytes < 0) return -1;
  if (c.held.empty()) return c.fileBytes;
  return std::max(c.fileBytes, Start(db, c.held.rbegin()->first) + db.pageSize);
}

Code ChangeCutToPages(const Db& db, int64_t pages) {
  ChangeState& c = State(db);
  ForgetRecent(c);
  for (auto held = c.held.lower_bound(static_cast<int32_t>(pages)); held != c.held.end();)
    held = LetGo(db, c, held);
  const int64_t bytes = pages * db.pageSize;
  if (c.fileBytes < 0 || c.fileBytes <= bytes) return QnOk;
  // Only pages the change wrote out early lie there.
  c.fileBytes = std::max(bytes, c.sizeBefore);
  CacheOf(db).ForgetAll();
  return QnFileTruncate(db.file, c.fileBytes);
}

void OpenSavepoint(const Db& db) {
  if (!InChange(db)) return;
  const int64_t bytes = ChangeFileBytes(db);
  State(db).savepoints.push_back({bytes < 0 ? -1 : bytes / db.pageSize, {}});
}

void CloseSavepoint(const Db& db, bool succeeded) {
  if (!InChange(db) || State(db).savepoints.empty()) return;
  ChangeState& c = State(db);
  Savepoint scope = std::move(c.savepoints.back());
  c.savepoints.pop_back();
  const int64_t pages = ScopePages(db, c, scope);
  if (succeeded) {
    // The enclosing scope keeps the oldest copy of each page it had; the
    // other copies' memory goes to the next pages saved or held.
    Savepoint* outer = c.savepoints.empty() ? nullptr : &c.savepoints.back();
    const int64_t outerPages = outer != nullptr ? ScopePages(db, c, *outer) : -1;
    for (auto& [page, bytes] : scope.saved) {
      if (page < outerPages && outer->saved.count(page) == 0) {
        outer->saved[page] = std::move(bytes);
      } else {
        db.pager->spares.Give(std::move(bytes));
      }
    }
    return;
  }
  if (pages < 0) return;  // the scope wrote nothing
  // The scope may have told the page cache the values it left in index
  // entries, which now go back: pages kept under them would be taken for
  // current should another program's change bring the same values.
  CacheOf(db).ForgetAll();
  Code rc = QnOk;
  for (auto& [page, bytes] : scope.saved) {
    if (bytes.empty()) {
      Drop(db, c, page);
      continue;
    }
    HeldPage* held = nullptr;
    bool added = false;
    // A page written out early is read again to be held.
    if (rc = Hold(db, c, page, held, added); !rc.ok()) break;
    held->bytes = std::move(bytes);
  }
  if (rc.ok()) rc = ChangeCutToPages(db, pages);  // the pages from there on are the scope's own
  if (!rc.ok() && c.broken == 0) c.broken = rc;
}

Code CommitChange(const Db& db) {
  ChangeState& c = State(db);
  if (!c.open) return QnOk;
  Code rc = c.broken != 0 ? Code(c.broken) : Code(QnOk);
  if (rc.ok() && !c.held.empty()) rc = WriteOut(db, c);
  if (rc.ok() && c.wroteDatabase && db.durable) rc = SyncFileData(db.file);
  JournalState& journal = db.pager->journal;
  if (rc.ok() && c.journalTouched) rc = EmptyJournal(journal.file, c.journalEnd, journal.emptiedMark);
  if (!rc.ok()) {
    // The commit's failure is the one to report; a rollback that fails
    // too leaves the journal for the next holder of the lock.
    Ignore(RollBackChange(db));
    return rc;
  }
  UnlockJournal(journal);
  Clear(db, c);
  return QnOk;
}

Code RollBackChange(const Db& db) {
  ChangeState& c = State(db);
  JournalState& journal = db.pager->journal;
  Code rc = c.wroteDatabase ? PutImagesBack(db, c) : Code(QnOk);
  if (rc.ok() && c.journalTouched) rc = EmptyJournal(journal.file, c.journalEnd, journal.emptiedMark);
  UnlockJournal(journal);
  Clear(db, c);
  return rc;
}

void EndChange(const Db& db) {
  if (db.pager != nullptr) db.pager->change = ChangeState{};
}

}  // namespace quarn::detail
