// Taking back a change that a program left unfinished.
//
// A program writes the journal before any page of a change reaches the
// database, and empties it only once the whole change is there (with
// durability on, synced). So a journal that is not empty and whose lock
// nobody holds names a change that its writer did not finish; putting the
// images back and cutting the file to its size before the change leaves
// the file exactly as it was before that change began.
//
// Two fields are not the change's to take back:
// - the open count in the header, which QnOpen and QnClose write under the
//   lock of the first sector without the header-page lock: it is kept from
//   the file as it is;
// - the change counter of every index: any program may have read pages of
//   the change while it was being written (tree readers hold only an index
//   lock), so each counter moves past both the value before the change and
//   the value the file holds, and nothing kept from those pages is trusted
//   again.
// Every other stored counter (record lock counts, index use counts) is
// written only under the header-page lock, whose next holder rolls the
// journal back first: none of them can have changed since the change's
// writer died.
#pragma once

#include "os/code.h"
#include "pager/db.h"
#include "pager/journal_file.h"

namespace quarn::detail {

// The check at the start of every hold of the header-page lock, and of
// QnOpen and QnClose (under the first sector's lock, which keeps out every
// holder of the header-page lock): a journal left by a change of this
// database is rolled back and emptied; one of another file of this name,
// or one cut short before any page was written, is emptied; one of a
// sibling database whose name differs only in its extension is rolled back
// into that database when its header can be locked at once, and else left
// to it. 0, or the code that kept a journal of this database from being
// rolled back (the operation must not go on).
Code RecoverDatabase(const Db& db);

// Whether no change of the file (nor of a sibling sharing its journal)
// began or ended since this program last looked at the journal's header
// under the header-page lock, or last wrote it: the journal is still
// emptied with the mark seen then (journal_file.h). One read of the
// header; false without a known mark, or on a file system that may answer
// a read from what it cached before another machine wrote.
//
// It lets a read that takes no lock trust what it read before asking: if
// the mark is the same afterwards, no page of the file was written in
// between (a change writes its journal before its first page and empties
// it after its last), and the journal was not left hot by a writer that
// died (that would leave it not empty, or empty with another mark once
// rolled back).
//
// A journal deleted and made anew while this program has the old one open
// (which nobody should do to a journal in use) is noticed within
// kJournalNameCheckTicks: its name is asked once in that time.
bool NoChangeSinceLastLook(const Db& db);
// About a second, in the ticks of QnTickCount.
inline constexpr int64_t kJournalNameCheckTicks = 18;
// Whether the journal's name was found to lead to the open journal within
// that time (a writer asks it at every change).
bool JournalNameCheckedLately(const JournalState& journal);
// Changes how often the name is asked (for the tests that count calls);
// 0 restores the default.
void SetJournalNameCheckTicksForTests(int64_t ticks);
// Whether NoChangeSinceLastLook can answer true at all (a mark is known, on
// a local disk): asked before the read it would vouch for, so that the
// read is not made twice when it cannot.
bool CanLookWithoutLock(const Db& db);

// Settles a journal that is not empty for a change of db that needs it
// (the journal is open and its lock held): as RecoverDatabase, except that
// this is -12 (the change is to be dropped) when a sibling's journal cannot
// be rolled back at once, or when a change of this database had to be
// rolled back, which its check at the lock's start could not see.
Code SettleJournalForChange(const Db& db, JournalState& journal);

// What a rollback owes the readers that hold only an index lock: when they
// may have seen pages of the change (its writer died, or wrote part of it
// out early and went on), every change counter moves on.
enum class SeenByReaders { kNo, kMaybe };

// Puts a journal's images back into the database file, keeps the open
// count and cuts the file to its size before the change; moves every
// index's change counter on when readers may have seen the change; synced
// when durable.
Code RestoreImages(int16_t file, const JournalContents& journal, SeenByReaders seen, bool durable);

}  // namespace quarn::detail
