// The journal file of a database as one handle uses it (the file's format
// is pager/journal_file.h).
//
// A journal that is not empty is in one of two states: its writer is
// writing out a change, and then holds the journal's own lock (its first
// byte) from the first write of the journal until it is empty again; or
// its writer died, and the lock went with it. Whoever reads a journal to
// take a change back holds that lock too, so a journal is never settled
// under a writer that is still alive, whichever database it belongs to.
#pragma once

#include <string>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Opens the database's journal, creating it with the database file's mode
// and group. A handle that holds it open already keeps it, unless
// checkName asks whether the name still leads to that file (it costs a
// query of the name; a journal removed and made anew by hand would
// otherwise take this handle's records where nobody looks for them). 0, or
// the file service's code (for example 105 when the journal may not be
// written): a change that cannot be journaled is refused, never made
// without its journal.
Code OpenJournal(const Db& db, JournalState& journal, bool checkName);

// The journal's own lock, waiting until cancelled.
Code LockJournal(JournalState& journal);
void UnlockJournal(JournalState& journal);

void CloseJournal(JournalState& journal);

}  // namespace quarn::detail
