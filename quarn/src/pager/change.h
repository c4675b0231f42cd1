// A change of a database: every write an operation makes while it holds
// the header-page lock, made all or nothing.
//
// While a change is open, page I/O (TransferBytes) goes through it. A
// written page is held in memory, and later reads of it are answered from
// there; a page read whole is kept for the change's length (no program
// writes the file under another's header-page lock). Nothing reaches the
// database file until the change commits:
//   1. the images that the written pages had before the change go to the
//      journal in one write (with its header: page size, file size before
//      the change, the database's nonce and name), and the journal's lock
//      is taken first; with durability on the journal is then synced;
//   2. the pages are written, in page order (a run of consecutive pages in
//      one write), while every index lock of the file is held, so that a
//      tree reader (who holds only its index lock) sees each tree either
//      before or after the change;
//   3. with durability on the database is synced;
//   4. the journal is emptied, and its lock given back.
// A crash before 4 leaves a journal that the next holder of the header-page
// lock rolls back (pager/recovery.h). A change that fails before it
// commits is dropped: the file never saw it.
//
// A change that holds more than a limit of pages writes them out early (the
// same steps 1 and 2, without emptying the journal): its rollback then puts
// the journal's images back. Work that holds the header-page lock across
// many operations commits between them (HeaderLock::CommitSoFar) to keep
// its journal short; a crash then leaves what was committed before it.
//
// Stored counters that live across operations (record lock counts, index
// use counts, the open count) are written around the change, never in it
// (WriteCounterBytes): straight to the file, and into the change's copies of
// the page. Taking back a change never takes them back. (An update that
// gives back its record's lock lowers the count in its own copy of the
// page instead: taken back with the update, the lock is still held.)
#pragma once

#include <cstdint>
#include <functional>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The most page bytes a change holds before it writes them out early. A
// single operation holds a few pages; work that holds the header-page lock
// across many (a batch filling a file of 100,000 cards, an index build)
// writes each page about once while its index pages fit here.
inline constexpr int64_t kDefaultHeldLimit = int64_t{32} << 20;

// How long work that holds the header-page lock across many operations
// lets the journal of its change grow before it commits the change between
// two of them. Only pages that were in the file when the change began have
// images there: pages added past the end are taken back by cutting the
// file. So work that fills a new file (an import into a clone, a rebuild)
// is one change however large, and a crash takes it back whole; work on
// pages already stored commits every chunk of this many journal bytes.
inline constexpr int64_t kChunkBytes = int64_t{1} << 20;

// The journal bytes of the change so far: images written and still to be
// written.
int64_t ChangeJournalBytes(const Db& db);

// Changes the limit (for the tests of early write-outs); 0 restores the
// default.
void SetHeldLimitForTests(int64_t bytes);

// Opens a change on db (the outermost header-page lock was just taken).
void BeginChange(const Db& db);

// Runs work as one change under a lock other than the header-page lock that
// keeps every other program's change out (the whole-file lock of a reset):
// a journal left behind is rolled back first, and the change commits when
// work returns 0. work's code, or the commit's.
Code RunAsChange(const Db& db, const std::function<Code()>& work);
bool InChange(const Db& db);
// Inside a change none of whose pages has reached the file yet: until it
// writes out, nothing another program can read has changed, and the write
// -out takes every index lock its pages need (so a change's own index
// locks would keep no one out).
bool ChangeStillInMemory(const Db& db);

// The change's own copy of a whole page, read in place, or nullptr when it
// holds none. Valid until the change next writes or writes out.
const uint8_t* ChangeHeldPage(const Db& db, int32_t page);

// The change's reads and writes of a span of one page.
Code ChangeRead(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length);
Code ChangeWrite(const Db& db, int32_t page, int32_t offset, const uint8_t* bytes, int32_t length);

// A stored counter's bytes written at once, whether or not a change is open.
Code WriteCounterBytes(const Db& db, int32_t page, int32_t offset, const uint8_t* bytes,
                       int32_t length);

// The size of the file as the change sees it (pages held past the file's
// end count); -1 when no change is open or it has not written yet.
int64_t ChangeFileBytes(const Db& db);
// Drops the held pages from pages on and cuts the file there.
Code ChangeCutToPages(const Db& db, int64_t pages);

// A scope nested in the change begins and ends (an inner hold of the
// header-page lock). A scope that fails takes back its own writes, so an
// operation that goes on after an inner step failed commits none of that
// step.
void OpenSavepoint(const Db& db);
void CloseSavepoint(const Db& db, bool succeeded);

// Writes the change into the file (the steps above); the change stays open,
// empty. On failure the change is taken back and its code returned.
Code CommitChange(const Db& db);
// Takes the change back: held pages are dropped, and pages written out
// early get their images back. The change stays open, empty.
Code RollBackChange(const Db& db);
// Closes the change (committed or taken back before).
void EndChange(const Db& db);

}  // namespace quarn::detail
