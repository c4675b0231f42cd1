#include "api/database.h"

#include <array>

#include "format/bytes.h"
#include "api/engine_state.h"
#include "format/format.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"
#include "record/record_locks.h"

namespace {

using Header = std::array<uint8_t, layout::hdr::kInitialSize>;

eng::State& E() { return eng::Engine(); }

int32_t Long(const uint8_t* h, int32_t offset) { return bytes::GetLong(h, offset); }
int16_t Word(const uint8_t* h, int32_t offset) { return bytes::GetWord(h, offset); }

bool PageNumberValid(int32_t page) { return page >= 1 && page <= layout::kMaxPageNumber; }

int16_t LockHeaderSector(int16_t file) {
  int32_t wait = QnWaitUntilCancel;
  return QnLockRange(file, 0, layout::hdr::kInitialSize, wait);
}

void UnlockHeaderSector(int16_t file) { QnUnlockRange(file, 0, layout::hdr::kInitialSize); }

int16_t ReadHeaderSector(int16_t file, Header& header) {
  return QnReadBytes(file, 0, header.data(), layout::hdr::kInitialSize);
}

int16_t WriteHeaderSector(int16_t file, const Header& header) {
  return QnWriteBytes(file, 0, header.data(), layout::hdr::kInitialSize);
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
int16_t EnsureStarted() {
  if (E().status == eng::kNeverStarted) return QnStartupDefault();
  if (E().status == eng::kShutDown) return QnStartup(E().maxHandles);
  return QnOk;
}

// Reads, checks and counts the program into the header of an open file,
// under the header-sector lock. Fills header with what was written.
int16_t ClaimHeader(int16_t file, bool existed, Header& header) {
  const int64_t size = QnFileSize(file);
  if (size < 0) return QnLastError();
  if (existed && size > 0 && size < layout::hdr::kInitialSize) return QnErrCannotOpen;
  if (size == 0) {
    if (const int16_t rc = fmt::WriteInitialHeader(file, E().databaseId); rc != QnOk) return rc;
    if (const int16_t rc = QnFileCommit(file); rc != QnOk) return rc;
  }
  if (const int16_t rc = ReadHeaderSector(file, header); rc != QnOk) return rc;
  if (const int16_t rc = QnCheckHeader(header.data()); rc != QnOk) return rc;
  if (!fmt::IdAccepted(header.data(), E().databaseId)) return QnErrWrongId;
  // Buffers before the open count: a failure here leaves the file as it was.
  if (const int16_t rc = QnEnsureBuffers(Long(header.data(), layout::hdr::kPageSize),
                                         Long(header.data(), layout::hdr::kRecordLength));
      rc != QnOk)
    return rc;
  bytes::PutWord(header.data(), layout::hdr::kOpenCount,
                 Word(header.data(), layout::hdr::kOpenCount) + 1);
  return WriteHeaderSector(file, header);
}

QnDatabaseState StateFromHeader(int16_t file, const Header& header) {
  QnDatabaseState s;
  s.fileHandle = file;
  s.pageSize = Long(header.data(), layout::hdr::kPageSize);
  s.recordLength = Long(header.data(), layout::hdr::kRecordLength);
  s.varFlag = Word(header.data(), layout::hdr::kVarFlag);
  s.heapDirEntries = Long(header.data(), layout::hdr::kHeapDirEntries);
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

}  // namespace

int16_t QnCheckHeader(const uint8_t* h) {
  if (const int16_t rc = fmt::Recognise(h); rc != QnOk) return rc;
  const int32_t pageSize = Long(h, layout::hdr::kPageSize);
  if (!fmt::PageSizeValid(pageSize)) return QnErrBadPageKind;
  const int32_t recordLength = Long(h, layout::hdr::kRecordLength);
  if (recordLength < 0 ||
      int64_t{recordLength} + layout::slot::kOverhead > pageSize - layout::datapage::kSlots)
    return QnErrBadPageKind;
  const int16_t fieldCount = Word(h, layout::hdr::kFieldCount);
  const int32_t defPages = Long(h, layout::hdr::kDefPageCount);
  if (fieldCount < 0 || defPages < 0 || defPages > layout::kMaxPageNumber) return QnErrBadPageKind;
  if (defPages == 0 && fieldCount > (pageSize - layout::hdr::kFieldDefs) / layout::fielddef::kSize)
    return QnErrBadPageKind;
  if (defPages > 0 && !PageNumberValid(Long(h, layout::hdr::kFirstDefPage))) return QnErrBadPageKind;
  const int16_t indexCount = Word(h, layout::hdr::kIndexCount);
  if (indexCount < 0) return QnErrBadPageKind;
  if (indexCount > 0 &&
      (!PageNumberValid(Long(h, layout::hdr::kIndexDefPage)) ||
       layout::idxpage::kEntries + layout::idxdef::kFixedSize * indexCount > pageSize))
    return QnErrBadPageKind;
  const int32_t heapDir = Long(h, layout::hdr::kHeapDirEntries);
  if (heapDir < 0 || heapDir > (pageSize - layout::heap::kDirectory) / layout::heap::kEntrySize)
    return QnErrBadPageKind;
  return QnOk;
}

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
  if (const int16_t rc = QnFileOpen(fileName, share, file); rc != QnOk) {
    err = rc == QnErrInvalid ? QnErrCannotOpen : rc;
    return;
  }
  if (LockHeaderSector(file) != QnOk) {
    QnFileClose(file);
    err = QnErrLockFailed;
    return;
  }
  Header header{};
  err = ClaimHeader(file, existed, header);
  UnlockHeaderSector(file);
  if (err != QnOk) {
    QnFileClose(file);
    return;
  }
  handle = ChooseSlot(handle);
  eng::HandleSlot& slot = E().handles[static_cast<size_t>(handle)];
  slot = eng::HandleSlot{};
  slot.open = true;
  slot.fileName = fileName;
  slot.saved = StateFromHeader(file, header);
  E().openDatabases++;
  SelectNullIndex(handle);
}

void QnClose(int16_t handle) {
  if (QnSelectHandle(handle, "", false, false) != QnOk) return;
  // Selecting the null index gives back the use of the current index.
  SelectNullIndex(handle);
  if (QnSelectHandle(handle, "", false, false) != QnOk) return;
  QnReleaseRecordLocks();
  const int16_t file = E().work.fileHandle;
  if (LockHeaderSector(file) == QnOk) {
    Header header{};
    if (ReadHeaderSector(file, header) == QnOk) {
      const int16_t count = Word(header.data(), layout::hdr::kOpenCount);
      bytes::PutWord(header.data(), layout::hdr::kOpenCount, count > 0 ? count - 1 : 0);
      WriteHeaderSector(file, header);
    }
    UnlockHeaderSector(file);
  }
  QnFileClose(file);
  E().handles[static_cast<size_t>(handle)] = eng::HandleSlot{};
  E().work = QnDatabaseState{};
  E().currentHandle = 0;
  if (--E().openDatabases <= 0) QnShutdown();
}

void QnCloseAll() {
  for (int16_t h = 1; h <= E().maxHandles && E().openDatabases > 0; ++h)
    if (E().status == eng::kRunning && E().handles[static_cast<size_t>(h)].open) QnClose(h);
}
