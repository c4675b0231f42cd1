// What the pager keeps of one handle's change in progress and of its
// journal file (the operations are in pager/change.h and pager/journal.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "pager/page_store.h"

namespace quarn::detail {

// A page the change has written, held in memory until the change is
// written out.
struct HeldPage {
  std::vector<uint8_t> bytes;  // as the change left it
  // As the file held it before the change; empty for a page that lay past
  // the file's end then, or whose image is in the journal already.
  std::vector<uint8_t> before;
  // The page cache's tag of the index entered when the change last wrote
  // the page (FileCache::IndexWritingTag).
  PageTag writer;
};

// A scope nested in the change (an inner hold of the header-page lock):
// what it needs to take back only its own writes when it fails.
struct Savepoint {
  // The file's pages as the change saw them when the scope began; -1 when
  // the change had not written yet (the file's size then).
  int64_t pages = -1;
  // Pages below that, as they were when the scope first wrote them; empty
  // for a page the change did not hold then, which the file still holds as
  // the change saw it (the scope takes it back by dropping the held copy).
  // Before a part of the change is written out early, such pages get their
  // bytes from the file.
  std::map<int32_t, std::vector<uint8_t>> saved;
};

struct ChangeState {
  bool open = false;
  // The file's size and the page size when the change first wrote; -1
  // before that.
  int64_t sizeBefore = -1;
  int32_t pageSize = 0;
  // The file's size as far as the change has written it out (sizeBefore
  // until a part of the change is written out early).
  int64_t fileBytes = -1;
  std::map<int32_t, HeldPage> held;
  // The held pages looked up last (pointers into held; a null one is no
  // entry): an operation comes back to the same few pages again and again
  // (the header, the page it fills), and a change that fills a file holds
  // thousands, each found by a walk down the map's tree. Forgotten
  // whenever a held page is dropped.
  std::array<std::pair<int32_t, HeldPage*>, 4> recent{};
  size_t nextRecent = 0;  // the entry of recent to replace next
  int64_t heldBytes = 0;
  // The bytes of the held pages' images before the change (the journal's
  // part still to be written).
  int64_t imageBytes = 0;
  // Pages whose image is in the journal file, and how far it is written.
  std::set<int32_t> journaled;
  int64_t journalEnd = 0;
  int32_t salt = 0;  // of this change's journal
  // The journal was written (or a write of it was tried) by this change.
  bool journalTouched = false;
  // Part of the change reached the database file (its images are to be
  // put back when it is taken back).
  bool wroteDatabase = false;
  // Part of it was written out early and the index locks were given back
  // after: tree readers may have seen those pages.
  bool seenByReaders = false;
  // The nested scopes open now, innermost last.
  std::vector<Savepoint> savepoints;
  // Nonzero when a failed scope could not take its writes back: the change
  // can then only be taken back as a whole, and this is its code.
  int16_t broken = 0;
};

// The journal file as one handle uses it: opened at the first change that
// writes it and kept open until the handle closes.
struct JournalState {
  int16_t file = 0;
  uint64_t device = 0;  // identity of the open file
  uint64_t inode = 0;
  bool locked = false;  // the journal's own lock is held
  // The database's nonce (layout::hdr::kJournalNonce) once known; 0 before.
  int32_t nonce = 0;
  // The emptied mark (journal_file.h) this program last saw in the
  // journal's header or wrote there itself, under the header-page lock or
  // in a read that takes none (NoChangeSinceLastLook); 0 none.
  uint64_t emptiedMark = 0;
  // When the journal's name was last found to lead to this file (opened by
  // it, or checked), in the ticks of QnTickCount.
  int64_t nameCheckedAt = 0;
  // A change of this database that a program left unfinished was found in
  // the journal and taken back through this handle (a verifier tells so).
  bool tookBackAChange = false;
};

}  // namespace quarn::detail
