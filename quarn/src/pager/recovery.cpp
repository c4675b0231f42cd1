#include "pager/recovery.h"

#include <map>

#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "os/file_status.h"
#include "pager/definition_page.h"
#include "pager/file_io.h"
#include "pager/journal.h"
#include "pager/page_io.h"

namespace quarn::detail {
namespace {

// A whole page of the file as it is; zeros past its end.
PageLoader FileLoader(int16_t file, int32_t pageSize) {
  return [file, pageSize](int32_t page, std::vector<uint8_t>& bytes) {
    bytes.assign(static_cast<size_t>(pageSize), 0);
    int32_t done = 0;
    return ReadFileAt(file, int64_t{page} * pageSize, bytes.data(), pageSize, done);
  };
}

Code ReadStoredWord(int16_t file, int64_t position, int16_t& value) {
  uint8_t raw[2] = {};
  int32_t done = 0;
  const Code rc = ReadFileAt(file, position, raw, 2, done);
  value = bytes::GetWord(raw, 0);
  return rc;
}

Code ReadNonce(int16_t file, int32_t& nonce) {
  uint8_t raw[4] = {};
  int32_t done = 0;
  const Code rc = ReadFileAt(file, layout::hdr::kJournalNonce, raw, 4, done);
  nonce = done == 4 ? bytes::GetLong(raw, 0) : 0;
  return rc;
}

using Counters = std::map<std::string, int32_t>;

Counters StoredCounters(const DefinitionPage& d) {
  Counters counters;
  for (const DefinitionEntry& e : d.entries)
    counters[e.name] = IndexEntryView(d.bytes.data() + e.offset).changeCounter();
  return counters;
}

// The later of two values of one index's change counter, which counts up
// and wraps from its highest value to its lowest (NextChangeCounter): the
// one that the other reaches in less than half the counter's range.
int32_t LaterCounter(int32_t a, int32_t b) {
  const uint32_t ahead = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
  return ahead != 0 && ahead < (uint32_t{1} << 31) ? b : a;
}

// Every index's change counter moves past the one it has now and the one
// the file held before the images went back. Within one change a counter
// only counts up, so every value a reader can have met since the change
// began lies between those two (no operation both changes an index's keys
// and removes the index).
Code AdvanceCounters(int16_t file, int32_t pageSize, const Counters& before) {
  DefinitionPage d;
  if (const Code rc = LoadDefinitionPage(pageSize, FileLoader(file, pageSize), d); !rc.ok())
    return rc;
  if (d.page == 0) return QnOk;
  for (const DefinitionEntry& e : d.entries) {
    uint8_t* entry = d.bytes.data() + e.offset;
    int32_t counter = IndexEntryView(entry).changeCounter();
    if (const auto seen = before.find(e.name); seen != before.end())
      counter = LaterCounter(counter, seen->second);
    bytes::PutLong(entry, layout::idxdef::kChangeCounter, NextChangeCounter(counter));
  }
  return WriteFileAt(file, int64_t{d.page} * pageSize, d.bytes.data(), pageSize);
}

// Empties a journal found left behind (its length is not known here).
Code Empty(JournalState& journal) {
  return EmptyJournal(journal.file, QnFileSize(journal.file), journal.emptiedMark);
}

// The name of a sibling database: the one a journal names, in the
// directory of this one.
std::string SiblingPath(const std::string& databasePath, const std::string& name) {
  const auto slash = databasePath.find_last_of('/');
  return slash == std::string::npos ? name : databasePath.substr(0, slash + 1) + name;
}

// Rolls the journal of a sibling database back into it, under the lock
// of its first sector, which keeps out every holder of its header lock. A
// sibling whose lock cannot be had at once is busy: whoever holds it rolls
// the journal back before going on.
Code SettleForSibling(const Db& db, JournalState& journal, const JournalContents& j) {
  const std::string path = SiblingPath(std::string(db.fileName), j.header.name);
  FileStatus sibling;
  if (const Code rc = StatFileName(path, sibling); !rc.ok()) return rc;
  if (!sibling.exists) return Empty(journal);
  int16_t file = 0;
  if (const Code rc = QnFileOpen(path, QnShareDenyNone, file); !rc.ok()) return rc;
  int32_t once = 0;
  Code rc = QnLockRange(file, 0, layout::hdr::kInitialSize, once);
  if (rc.ok()) {
    int32_t nonce = 0;
    rc = ReadNonce(file, nonce);
    if (rc.ok() && nonce != 0 && nonce == j.header.nonce)
      rc = RestoreImages(file, j, SeenByReaders::kMaybe, db.durable);
    if (rc.ok()) rc = Empty(journal);
    QnUnlockRange(file, 0, layout::hdr::kInitialSize);
  } else {
    rc = QnErrBusy;
  }
  Ignore(QnFileClose(file));  // only read and written under the lock just released
  return rc;
}

// What settling a journal found.
struct Settled {
  bool ownRolledBack = false;  // a change of this database, now taken back
  bool siblingBusy = false;    // a sibling's, left to it
};

// Settles a journal that is not empty, under its lock.
Code Settle(const Db& db, JournalState& journal, Settled& settled) {
  settled = Settled{};
  JournalContents j;
  if (const Code rc = ReadJournal(journal.file, j); !rc.ok()) return rc;
  // A header cut short: its writer died before any page reached the file.
  if (!j.valid) return Empty(journal);
  FileStatus self, sibling;
  const bool named = j.header.Names(std::string(db.fileName));
  if (!named) {
    if (const Code rc = StatOpenFile(db.file, self); !rc.ok()) return rc;
    const std::string path = SiblingPath(std::string(db.fileName), j.header.name);
    if (const Code rc = StatFileName(path, sibling); !rc.ok()) return rc;
  }
  if (named || sibling.SameFile(self)) {
    int32_t nonce = 0;
    if (const Code rc = ReadNonce(db.file, nonce); !rc.ok()) return rc;
    // Another nonce: the journal of an older file that had this name.
    if (nonce != 0 && nonce == j.header.nonce) {
      // Nothing this program kept of the file is known to be right now.
      CacheOf(db).ForgetAll();
      if (const Code rc = RestoreImages(db.file, j, SeenByReaders::kMaybe, db.durable); !rc.ok())
        return rc;
      settled.ownRolledBack = true;
      journal.tookBackAChange = true;
    }
    return Empty(journal);
  }
  const Code rc = SettleForSibling(db, journal, j);
  settled.siblingBusy = rc == QnErrBusy;
  return settled.siblingBusy ? Code(QnOk) : rc;
}

}  // namespace

Code RestoreImages(int16_t file, const JournalContents& journal, SeenByReaders seen, bool durable) {
  const int32_t pageSize = journal.header.pageSize;
  int16_t openCount = 0;
  if (const Code rc = ReadStoredWord(file, layout::hdr::kOpenCount, openCount); !rc.ok()) return rc;
  DefinitionPage current;
  if (const Code rc = LoadDefinitionPage(pageSize, FileLoader(file, pageSize), current); !rc.ok())
    return rc;
  // The first image of a page is its state before the change: written last.
  for (auto image = journal.images.rbegin(); image != journal.images.rend(); ++image) {
    std::vector<uint8_t> bytes = image->bytes;
    if (image->page == 0) bytes::PutWord(bytes.data(), layout::hdr::kOpenCount, openCount);
    if (const Code rc = WriteFileAt(file, int64_t{image->page} * pageSize, bytes.data(), pageSize);
        !rc.ok())
      return rc;
  }
  if (const Code rc = QnFileTruncate(file, journal.header.sizeBefore); !rc.ok()) return rc;
  if (seen == SeenByReaders::kMaybe)
    if (const Code rc = AdvanceCounters(file, pageSize, StoredCounters(current)); !rc.ok())
      return rc;
  return durable ? SyncFileData(file) : Code(QnOk);
}

Code RecoverDatabase(const Db& db) {
  JournalState local;
  JournalState& journal = db.pager != nullptr ? db.pager->journal : local;
  if (journal.file == 0) {
    // A handle that has not met the journal yet asks its name only. The
    // size a network client tells by name may be one it kept from before
    // another machine wrote the journal: there, a journal that exists is
    // opened and read.
    FileStatus named;
    if (const Code rc = StatFileName(JournalPathFor(std::string(db.fileName)), named); !rc.ok())
      return rc;
    const bool sizeKnown = QnFileSystemKind(db.file) == QnFsLocal;
    if (!named.exists || (sizeKnown && named.size < kJournalHeaderSize)) return QnOk;
  }
  Code rc = OpenJournal(db, journal, false);
  bool hot = false;
  if (rc.ok()) rc = JournalHasHeader(journal.file, hot, journal.emptiedMark);
  if (rc.ok() && hot) rc = LockJournal(journal);
  Settled settled;
  if (rc.ok() && hot) rc = Settle(db, journal, settled);
  UnlockJournal(journal);
  if (&journal == &local) CloseJournal(local);
  return rc;
}

bool CanLookWithoutLock(const Db& db) {
  if (db.pager == nullptr) return false;
  const JournalState& journal = db.pager->journal;
  return journal.file != 0 && journal.emptiedMark != 0 && QnFileSystemKind(db.file) == QnFsLocal &&
         QnFileSystemKind(journal.file) == QnFsLocal;
}

namespace {

int64_t nameCheckTicks = kJournalNameCheckTicks;

// Whether the journal this program has open is still the one its name
// leads to, asked at most once in nameCheckTicks. A journal deleted and
// made anew while the program runs would keep, in the file it has open,
// the mark it last saw, while every writer uses the new one; the reads
// that take no lock would then trust it. Once the name leads elsewhere the
// journal is opened anew, no mark is known, and the next read is made
// under the header-page lock, which reads the new journal's mark.
bool StillTheNamedJournal(const Db& db, JournalState& journal) {
  if (JournalNameCheckedLately(journal)) return true;
  const uint64_t inode = journal.inode;
  const uint64_t device = journal.device;
  return OpenJournal(db, journal, true).ok() && journal.inode == inode && journal.device == device;
}

}  // namespace

bool JournalNameCheckedLately(const JournalState& journal) {
  return QnTickCount() - journal.nameCheckedAt < nameCheckTicks;
}

void SetJournalNameCheckTicksForTests(int64_t ticks) {
  nameCheckTicks = ticks > 0 ? ticks : kJournalNameCheckTicks;
}

bool NoChangeSinceLastLook(const Db& db) {
  if (!CanLookWithoutLock(db)) return false;
  JournalState& journal = db.pager->journal;
  if (!StillTheNamedJournal(db, journal)) return false;
  bool hot = false;
  uint64_t mark = 0;
  if (!JournalHasHeader(journal.file, hot, mark).ok()) return false;
  return !hot && mark == journal.emptiedMark;
}

Code SettleJournalForChange(const Db& db, JournalState& journal) {
  bool hot = false;
  if (const Code rc = JournalHasHeader(journal.file, hot, journal.emptiedMark); !rc.ok() || !hot)
    return rc;
  Settled settled;
  if (const Code rc = Settle(db, journal, settled); !rc.ok()) return rc;
  // A change of this database left where the check at the lock's start did
  // not look (its journal was removed and made anew meanwhile): the change
  // in progress read its pages, so it is dropped, and the operation may be
  // tried again on the file as it now is.
  return settled.ownRolledBack || settled.siblingBusy ? Code(QnErrBusy) : Code(QnOk);
}

}  // namespace quarn::detail
