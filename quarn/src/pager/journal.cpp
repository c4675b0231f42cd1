#include "pager/journal.h"

#include "os/file_status.h"
#include "os/mapped_reads.h"
#include "pager/journal_file.h"
#include "quarn/quarn.h"

namespace quarn::detail {
namespace {

constexpr int64_t kLockPosition = 0;
constexpr int64_t kLockLength = 1;

}  // namespace

Code OpenJournal(const Db& db, JournalState& journal, bool checkName) {
  const std::string path = JournalPathFor(std::string(db.fileName));
  if (journal.file != 0) {
    if (!checkName) return QnOk;
    FileStatus named;
    if (const Code rc = StatFileName(path, named); !rc.ok()) return rc;
    if (named.exists && named.device == journal.device && named.inode == journal.inode) {
      journal.nameCheckedAt = QnTickCount();
      return QnOk;
    }
    CloseJournal(journal);
  }
  int16_t file = 0;
  if (const Code rc = QnFileOpenLike(path, db.file, file); !rc.ok()) return rc;
  FileStatus opened;
  if (const Code rc = StatOpenFile(file, opened); !rc.ok()) {
    Ignore(QnFileClose(file));  // the status's failure is the one to report
    return rc;
  }
  // Only the header is read often: by every read that takes no lock.
  MapForReads(file, kJournalHeaderSize, MapUse::kEveryRead);
  journal.file = file;
  journal.device = opened.device;
  journal.inode = opened.inode;
  journal.nameCheckedAt = QnTickCount();
  return QnOk;
}

Code LockJournal(JournalState& journal) {
  if (journal.locked) return QnOk;
  int32_t wait = QnWaitUntilCancel;
  if (const Code rc = QnLockRange(journal.file, kLockPosition, kLockLength, wait); !rc.ok())
    return rc;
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
  const bool tookBack = journal.tookBackAChange;
  journal = JournalState{};
  journal.tookBackAChange = tookBack;
}

}  // namespace quarn::detail
