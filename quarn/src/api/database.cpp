// Opening and closing databases (QnOpen, QnClose, QnCloseAll).
//
// Open and close change the header's open count under the lock of the
// header's first sector [0, 512), which a program can take before it knows
// the file's page size.
#include <array>
#include <utility>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/bytes.h"
#include "format/header.h"
#include "format/layout.h"
#include "pager/journal.h"
#include "pager/page_buffer.h"
#include "pager/page_io.h"
#include "pager/recovery.h"
#include "record/record_locks.h"

using namespace quarn::detail;

namespace {

using Header = std::array<uint8_t, layout::hdr::kInitialSize>;

EngineState& E() { return Engine(); }

// The context of a file whose page size is not known yet: its first sector
// is page 0.
Db SectorDb(int16_t file, const std::string& fileName, PagerState& pager) {
  Db db;
  db.file = file;
  db.pageSize = layout::hdr::kInitialSize;
  db.fileName = fileName;
  db.buffer = &E().buffer;
  db.pager = &pager;
  db.lockTimeout = E().lockTimeout;
  db.durable = E().durable;
  return db;
}

RangeLock LockHeaderSector(const Db& db) {
  return RangeLock(db.file, 0, layout::hdr::kInitialSize, QnWaitUntilCancel);
}

Code ReadHeaderSector(const Db& db, Header& header) {
  return ReadBytes(db, kHeaderPage, 0, header.data(), layout::hdr::kInitialSize);
}

Code WriteHeaderSector(const Db& db, const uint8_t* header) {
  return WriteBytes(db, kHeaderPage, 0, header, layout::hdr::kInitialSize);
}

// The slot QnOpen takes: the wanted one, or the lowest free one.
int16_t ChooseSlot(int16_t wanted) {
  if (wanted >= 1) return wanted;
  for (int16_t h = 1; h <= E().maxHandles; ++h)
    if (!E().handles[static_cast<size_t>(h)].open) return h;
  return 0;
}

// Starts the engine when it is not running: with the default number of
// handles the first time, with the number it had after a shutdown.
Code EnsureStarted() {
  if (E().status == kNeverStarted) return QnStartupDefault();
  if (E().status == kShutDown) return QnStartup(E().maxHandles);
  return QnOk;
}

// Reads, checks and counts the program into the header of an open file,
// under the header-sector lock, which keeps out every holder of the
// header-page lock: a change that a program left unfinished is rolled back
// first. Fills header with what was written.
Code ClaimHeader(const Db& db, bool existed, Header& header) {
  if (const Code rc = RecoverDatabase(db); !rc.ok()) return rc;
  const int64_t size = QnFileSize(db.file);
  if (size < 0) return QnLastError();
  if (existed && size > 0 && size < layout::hdr::kInitialSize) return QnErrCannotOpen;
  if (size == 0) {
    const InitialHeader initial = MakeInitialHeader(E().databaseId);
    if (const Code rc = WriteHeaderSector(db, initial.data()); !rc.ok()) return rc;
    if (const Code rc = QnFileCommit(db.file); !rc.ok()) return rc;
  }
  if (const Code rc = ReadHeaderSector(db, header); !rc.ok()) return rc;
  if (const Code rc = CheckHeader(header.data()); !rc.ok()) return rc;
  if (!IdAccepted(header.data(), E().databaseId)) return QnErrWrongId;
  const HeaderView h(header.data());
  // Buffers before the open count: a failure here leaves the file as it was.
  if (const Code rc = E().buffer.Ensure(h.pageSize(), h.recordLength()); !rc.ok()) return rc;
  bytes::PutWord(header.data(), layout::hdr::kOpenCount, h.openCount() + 1);
  return WriteHeaderSector(db, header.data());
}

QnDatabaseState StateFromHeader(int16_t file, const Header& header) {
  const HeaderView h(header.data());
  QnDatabaseState s;
  s.fileHandle = file;
  s.pageSize = h.pageSize();
  s.recordLength = h.recordLength();
  s.varFlag = h.varFlag();
  s.heapDirEntries = h.heapDirEntries();
  s.bof = -1;
  s.eof = -1;
  return s;
}

// Selects the null index, which positions on the first record in physical
// order. A damaged data-page chain leaves the database open without a
// current record (and the error for the first move to report), so that a
// salvage can still read what is readable.
void SelectNullIndex(int16_t handle) {
  int16_t ignored = QnOk;
  QnSetIndex(handle, "", ignored);
}

// Takes the program out of the header's open count (never below 0), after
// rolling back a change left unfinished, as an open does. A close goes on
// whatever happens here: the file is closed after it.
void LeaveOpenCount(const Db& db) {
  const RangeLock lock = LockHeaderSector(db);
  if (!lock.held() || !RecoverDatabase(db).ok()) return;
  Header header{};
  if (!ReadHeaderSector(db, header).ok()) return;
  const int16_t count = HeaderView(header.data()).openCount();
  bytes::PutWord(header.data(), layout::hdr::kOpenCount, count > 0 ? count - 1 : 0);
  Ignore(WriteHeaderSector(db, header.data()));
}

}  // namespace

void QnOpen(const std::string& fileName, int16_t& handle, int16_t& err) {
  err = EnsureStarted();
  if (err != QnOk) return;
  if (E().openDatabases >= E().maxHandles) {
    err = QnErrNoHandleFree;
    return;
  }
  if (handle > E().maxHandles || (handle >= 1 && E().handles[static_cast<size_t>(handle)].open)) {
    err = QnErrBadHandle;
    return;
  }
  const bool existed = QnFileExists(fileName) != 0;
  int16_t file = 0;
  const int16_t share = QnLockingMode() > 0 ? QnShareDenyNone : QnShareCompat;
  if (const Code rc = QnFileOpen(fileName, share, file); !rc.ok()) {
    err = rc == QnErrInvalid ? Code(QnErrCannotOpen) : rc;
    return;
  }
  // Mapped before the header is claimed, whose size question tells the map
  // how far the file reaches.
  MapPagesForReads(file);
  PagerState pager;
  const Db db = SectorDb(file, fileName, pager);
  Header header{};
  {
    const RangeLock lock = LockHeaderSector(db);
    err = lock.held() ? ClaimHeader(db, existed, header) : Code(QnErrLockFailed);
  }
  if (err != QnOk) {
    // The open's own failure is the one to report.
    CloseJournal(pager.journal);
    Ignore(QnFileClose(file));
    return;
  }
  handle = ChooseSlot(handle);
  HandleSlot& slot = E().handles[static_cast<size_t>(handle)];
  slot = HandleSlot{};
  slot.open = true;
  slot.fileName = fileName;
  slot.saved = StateFromHeader(file, header);
  slot.pager = std::move(pager);
  E().openDatabases++;
  SelectNullIndex(handle);
}

void QnClose(int16_t handle) {
  if (!SelectHandle(handle, "", false, false).ok()) return;
  // Selecting the null index gives back the use of the current index.
  SelectNullIndex(handle);
  if (!SelectHandle(handle, "", false, false).ok()) return;
  // A batch left open ends here, as QnEndBatch ends it, before the open
  // count's lock (which lies inside the batch's hold of the header page) is
  // asked for; the close goes on whatever the end reports.
  if (OpenSlot(handle)->batch) Ignore(EndBatch(*OpenSlot(handle)));
  const Db db = CurrentDb();
  // A close goes on past a record lock it cannot give back: the count in
  // the file then stays until a reset.
  Ignore(ReleaseRecordLocks(db, OpenSlot(handle)->held));
  LeaveOpenCount(db);
  CloseJournal(db.pager->journal);
  // Nothing more can be done with the file whatever its close reports.
  Ignore(QnFileClose(db.file));
  E().handles[static_cast<size_t>(handle)] = HandleSlot{};
  E().work = QnDatabaseState{};
  E().currentHandle = 0;
  if (--E().openDatabases <= 0) Shutdown();
}

void QnCloseAll() {
  for (int16_t h = 1; h <= E().maxHandles && E().openDatabases > 0; ++h)
    if (E().status == kRunning && E().handles[static_cast<size_t>(h)].open) QnClose(h);
}
