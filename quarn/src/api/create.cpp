// Creating a database (QnCreate): the page-size choice, pre-allocation of
// file space and the stored field definitions.
#include <cstring>
#include <filesystem>
#include <string>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "pager/chains.h"
#include "pager/header_lock.h"
#include "pager/page_buffer.h"
#include "pager/page_io.h"
#include "record/fields.h"

using namespace quarn::detail;

namespace {

EngineState& E() { return Engine(); }

// The largest key the page size is chosen for.
inline constexpr int32_t kSizingKeyLength = 64;

int32_t RoundUp(int64_t value, int32_t unit) {
  return static_cast<int32_t>((value + unit - 1) / unit * unit);
}

int32_t ChoosePageSize(int32_t requested, int32_t best, int32_t smallest) {
  if (requested == 0) return best;
  if (requested == -1) return smallest;
  if (requested > best) return best;
  if (requested < smallest) return smallest;
  return requested;
}

// Widens the provisional 512-byte header to the chosen page size. The
// handle gets the new page size and heap directory size at once, so that
// every later page of this session lies where the file says.
Code WidenHeader(int32_t pageSize) {
  QnDatabaseState& w = E().work;
  w.pageSize = pageSize;
  w.heapDirEntries = pageSize / layout::hdr::kHeapDirDivisor;
  SaveHandle();
  const Db db = CurrentDb();
  if (const Code rc = E().buffer.Ensure(pageSize, w.recordLength); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* page = PageBytes(db, rc);
  if (page == nullptr) return rc;
  std::memset(page, 0, static_cast<size_t>(pageSize));
  if (rc = ReadBytes(db, kHeaderPage, 0, page, layout::hdr::kInitialSize); !rc.ok()) return rc;
  bytes::PutLong(page, layout::hdr::kPageSize, pageSize);
  bytes::PutLong(page, layout::hdr::kHeapDirEntries, w.heapDirEntries);
  if (rc = PageIo(db, kHeaderPage, Transfer::kWrite); !rc.ok()) return rc;
  return QnFileCommit(w.fileHandle);
}

// Reserves preAllocation bytes: the file is extended to that length, and
// the pages from the last one (one past that length) down to page 2 go
// onto the free-page chain. Page 1 stays zero and on no chain.
Code PreAllocate(const Db& db, int32_t preAllocation) {
  const int32_t lastPage = preAllocation / db.pageSize;
  // Pages end at 65535: a larger reservation is refused before the file grows.
  if (lastPage > layout::kMaxPageNumber) return QnErrShortPage;
  if (preAllocation > QnFileSize(db.file)) {
    const uint8_t zero = 0;
    const int32_t lastByte = preAllocation - 1;
    if (const Code rc = WriteBytes(db, lastByte / db.pageSize, lastByte % db.pageSize, &zero, 1); !rc.ok())
      return rc;
  }
  for (int32_t page = lastPage; page >= 2; --page)
    if (const Code rc = FreePage(db, page); !rc.ok()) return rc;
  return QnOk;
}

// Steps that run on the open new database, under the header-page lock.
Code BuildDatabase(int32_t pageSize, int32_t preAllocation, std::vector<QnFieldDef>& fields,
                   int16_t count, int32_t recordLength, int16_t varFlag) {
  if (const Code rc = WidenHeader(pageSize); !rc.ok()) return rc;
  const Db db = CurrentDb();
  if (preAllocation > 0) {
    if (const Code rc = PreAllocate(db, preAllocation); !rc.ok()) return rc;
  }
  if (const Code rc = WriteFieldDefs(db, fields, count, recordLength, varFlag); !rc.ok()) return rc;
  QnDatabaseState& w = E().work;
  w.recordLength = recordLength;
  w.varFlag = varFlag;
  SaveHandle();
  return E().buffer.Ensure(pageSize, recordLength);
}

// An open that failed may have left the file it created; it holds at most
// the provisional header, so nothing of value is lost with it.
void RemoveUnfinishedFile(const std::string& fileName) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(fileName, ignored);
  // The open's failure is the one to report; a file that cannot be removed
  // holds no more than the provisional header.
  if (!ignored && size <= static_cast<uintmax_t>(layout::hdr::kInitialSize))
    Ignore(QnFileDelete(fileName));
}

}  // namespace

void QnCreate(const std::string& fileName, int32_t& pageSize, int32_t& preAllocation,
              std::vector<QnFieldDef>& fields, int16_t maxKeys, int16_t& handle, int16_t& err) {
  if (pageSize > 0 && pageSize % layout::kSectorSize != 0)
    pageSize = RoundUp(pageSize, layout::kSectorSize);
  if (fileName.empty()) {
    err = QnErrCannotOpen;
    return;
  }
  if (QnFileExists(fileName) != 0) {
    err = QnErrExists;
    return;
  }
  int16_t count = 0, varFlag = 0;
  int32_t recordLength = 0;
  if (err = LayoutFields(fields, count, recordLength, varFlag); err != QnOk) return;
  int32_t best = 0, smallest = 0;
  QnComputePageSize(recordLength, count, maxKeys, kSizingKeyLength, best, smallest);
  pageSize = ChoosePageSize(pageSize, best, smallest);
  if (pageSize <= 0) {
    err = QnErrNoPageSize;
    return;
  }
  if (preAllocation > 0) {
    preAllocation = RoundUp(preAllocation, pageSize);
    const int64_t freeSpace = QnDiskFree(fileName);
    if (preAllocation > freeSpace) {
      preAllocation = static_cast<int32_t>(freeSpace > INT32_MAX ? INT32_MAX : freeSpace);
      err = QnErrDiskFull;
      return;
    }
  }
  int16_t newHandle = handle;
  QnOpen(fileName, newHandle, err);
  if (err != QnOk) {
    RemoveUnfinishedFile(fileName);
    return;
  }
  err = SelectHandle(newHandle, "", false, false);
  if (err == QnOk) {
    // The whole header page is held from here on; the 512 bytes that open
    // locked were released when it returned.
    E().work.pageSize = pageSize;
    HeaderLock header(CurrentDb());
    err = header.code();
    if (err == QnOk)
      err = header.Finish(BuildDatabase(pageSize, preAllocation, fields, count, recordLength, varFlag));
  }
  if (err != QnOk) {
    QnClose(newHandle);
    // The creation's failure is the one to report; a file that cannot be
    // removed is one the caller's next QnCreate refuses with -5.
    Ignore(QnFileDelete(fileName));
    return;
  }
  handle = newHandle;
}
