// QnReset and QnResetRecord: the stored lock state of the current database
// put back to that of a database that only the resetting program has open,
// with every record's CRC-32 stamped afresh. Meant for a database that no
// other program is using; the whole file is locked while it runs.
#include <functional>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "index/index_directory.h"
#include "os/range_lock.h"
#include "pager/change.h"
#include "pager/page_io.h"
#include "record/data_page_read.h"

using namespace quarn::detail;

namespace {

// Runs work as one change with [0, file size) locked, waiting until
// cancelled: a reset is all or nothing like any other change.
Code WithWholeFileLocked(const std::function<Code(const Db&)>& work) {
  if (Engine().status != kRunning) return QnErrNotRunning;
  if (OpenSlot(Engine().currentHandle) == nullptr) return QnErrBadHandle;
  const Db db = CurrentDb();
  const int64_t size = QnFileSize(db.file);
  if (size < 0) return QnLastError();
  const RangeLock lock(db.file, 0, size, QnWaitUntilCancel);
  if (!lock.held()) return lock.code();
  return RunAsChange(db, [&] { return work(db); });
}

void RestampSlot(const Db& db, DataPageView& page, int32_t slot) {
  page.setLockCount(slot, 0);
  int32_t crc = 0;
  page.setCrc(slot, QnCrc32(page.data(slot), db.recordLength, crc));
}

// Reads a data page and re-stamps the slots in use that pick chooses (all
// of them when pick is empty); pages of other kinds are left alone.
Code ResetDataPage(const Db& db, int32_t page, const std::function<bool(int32_t slot)>& pick) {
  DataPageRead read;
  if (const Code rc = read.Load(db, page); !rc.ok()) return rc;
  if (const Code rc = read.Check(QnOk, QnErrNotInChain); !rc.ok()) return rc;
  if (!read.page().IsDataPage() || read.slots().freeSlots() >= db.Slots().SlotsPerPage()) return QnOk;
  for (int32_t i = 0; i < db.Slots().SlotsPerPage(); ++i) {
    const int32_t slot = db.Slots().Offset(i);
    if (!read.slots().IsFree(slot) && (!pick || pick(slot))) RestampSlot(db, read.page(), slot);
  }
  return PageIo(db, page, Transfer::kWrite);
}

Code ResetHeader(const Db& db) {
  for (const int32_t offset : {layout::hdr::kKind, layout::hdr::kBusyFlag})
    if (const Code rc = WriteHeaderWord(db, offset, 0); !rc.ok()) return rc;
  if (const Code rc = WriteHeaderLong(db, layout::hdr::kLink, 0); !rc.ok()) return rc;
  return WriteHeaderWord(db, layout::hdr::kOpenCount, 1);
}

Code ResetIndexUseCounts(const Db& db) {
  int32_t page = 0;
  int16_t count = 0;
  if (const Code rc = ReadIndexDirectoryHead(db, page, count); !rc.ok()) return rc;
  if (page == 0 || count == 0) return QnOk;
  if (!PageInFile(db, page) || count < 0) return QnErrBadPageKind;
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  rc = WalkIndexEntries(buffer, db.pageSize, count, 0, [&](int32_t offset, int32_t) {
    bytes::PutWord(buffer, offset + layout::idxdef::kUseCount, 0);
    return true;
  });
  if (!rc.ok()) return rc;
  return PageIo(db, page, Transfer::kWrite);
}

Code ResetAll(const Db& db) {
  if (const Code rc = ResetHeader(db); !rc.ok()) return rc;
  if (const Code rc = ResetIndexUseCounts(db); !rc.ok()) return rc;
  if (db.recordLength <= 0) return QnOk;
  const int64_t pages = FilePages(db);
  for (int64_t page = 1; page < pages && page <= layout::kMaxPageNumber; ++page) {
    int16_t kind = 0;
    if (const Code rc = ReadWord(db, static_cast<int32_t>(page), layout::page::kKind, kind); !rc.ok())
      return rc;
    if (kind != layout::kind::kData) continue;
    if (const Code rc = ResetDataPage(db, static_cast<int32_t>(page), {}); !rc.ok()) return rc;
  }
  return QnOk;
}

}  // namespace

int16_t QnReset() { return WithWholeFileLocked(ResetAll); }

int16_t QnResetRecord(int32_t address) {
  return WithWholeFileLocked([address](const Db& db) -> Code {
    const int32_t page = layout::AddressPage(address);
    const int32_t slot = layout::AddressOffset(address);
    if (db.recordLength <= 0) return QnErrNoRecord;
    if (!PageInFile(db, page) || !db.Slots().OffsetValid(slot)) return QnErrNotDataPage;
    return ResetDataPage(db, page, [slot](int32_t s) { return s == slot; });
  });
}
