#include "pager/journal.h"

#include "pager/journal_file.h"
#include "quarn/quarn.h"

namespace quarn::detail {
namespace {

constexpr int64_t kLockPosition = 0;
constexpr int64_t kLockLength = 1;

}  // namespace

void NoteJournalSeen(JournalState& journal, const FileStatus& seen) {
  journal.seenDevice = seen.exists ? seen.device : 0;
  journal.seenInode = seen.exists ? seen.inode : 0;
}

Code OpenJournal(const Db& db, JournalState& journal) {
  if (journal.file != 0 && journal.seenInode != 0 && journal.device == journal.seenDevice &&
      journal.inode == journal.seenInode)
    return QnOk;
  // The name leads elsewhere now (the journal was removed and made anew),
  // or the handle never opened it.
  CloseJournal(journal);
  int16_t file = 0;
  if (const Code rc = QnFileOpenLike(JournalPathFor(std::string(db.fileName)), db.file, file); !rc.ok())
    return rc;
  FileStatus opened;
  if (const Code rc = StatOpenFile(file, opened); !rc.ok()) {
    Ignore(QnFileClose(file));  // the status's failure is the one to report
    return rc;
  }
  journal.file = file;
  journal.device = opened.device;
  journal.inode = opened.inode;
  NoteJournalSeen(journal, opened);
  return QnOk;
}

Code LockJournal(JournalState& journal) {
  if (journal.locked) return QnOk;
  int32_t wait = QnWaitUntilCancel;
  if (const Code rc = QnLockRange(journal.file, kLockPosition, kLockLength, wait); !rc.ok()) return rc;
  journal.locked = true;
  return QnOk;
}

void UnlockJournal(JournalState& journal) {
  if (!journal.locked) return;
  QnUnlockRange(journal.file, kLockPosition, kLockLength);
  journal.locked = false;
}

void CloseJournal(JournalState& journal) {
  UnlockJournal(journal);
  // Nothing of the journal is pending in the handle: a close that fails
  // loses nothing.
  if (journal.file != 0) Ignore(QnFileClose(journal.file));
  journal = JournalState{};
}

}  // namespace quarn::detail
