#include "api/create.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "format/bytes.h"
#include "pager/chains.h"
#include "api/engine_state.h"
#include "record/fields.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

eng::State& E() { return eng::Engine(); }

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

void PutDefinition(uint8_t* page, int32_t offset, const QnFieldDef& f) {
  std::memset(page + offset, 0, layout::fielddef::kSize);
  const std::string name = QnTrimText(f.name).substr(0, layout::fielddef::kNameLen);
  std::memcpy(page + offset + layout::fielddef::kName, name.data(), name.size());
  bytes::PutLong(page, offset + layout::fielddef::kLength, f.length);
  bytes::PutWord(page, offset + layout::fielddef::kType, f.type);
  // The counter holds the last number handed out: the first record gets 1.
  bytes::PutLong(page, offset + layout::fielddef::kAutoValue, 0);
}

int16_t WriteIntoHeader(const std::vector<QnFieldDef>& fields, int16_t count) {
  if (const int16_t rc = QnPageIo(0, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  for (int16_t j = 0; j < count; ++j)
    PutDefinition(page, layout::hdr::kFieldDefs + layout::fielddef::kSize * j,
                  fields[static_cast<size_t>(j)]);
  return QnPageIo(0, QnPageWrite, pagelock::kNone);
}

// Record-definition pages in definition order: the first becomes the head
// of the chain, each further one is linked after the one before.
int16_t WriteIntoDefPages(const std::vector<QnFieldDef>& fields, int16_t count) {
  const int32_t pageSize = E().work.pageSize;
  const int32_t perPage = (pageSize - layout::recdef::kEntries) / layout::fielddef::kSize;
  int32_t previous = 0;
  for (int16_t first = 0; first < count; first = static_cast<int16_t>(first + perPage)) {
    int32_t page = 0;
    if (QnAllocPage(page) != QnOk) return QnErrNoDefPage;
    const int16_t inPage = static_cast<int16_t>(count - first < perPage ? count - first : perPage);
    int16_t rc = QnOk;
    uint8_t* buffer = QnPageBuffer(rc);
    if (buffer == nullptr) return rc;
    std::memset(buffer, 0, static_cast<size_t>(pageSize));
    bytes::PutWord(buffer, layout::page::kKind, layout::kind::kRecordDef);
    bytes::PutLong(buffer, layout::page::kLink, previous == 0 ? page : 0);
    bytes::PutLong(buffer, layout::recdef::kFreeBytes,
                   pageSize - layout::recdef::kEntries - layout::fielddef::kSize * inPage);
    for (int16_t j = 0; j < inPage; ++j)
      PutDefinition(buffer, layout::recdef::kEntries + layout::fielddef::kSize * j,
                    fields[static_cast<size_t>(first + j)]);
    if (rc = QnPageIo(page, QnPageWrite, pagelock::kNone); rc != QnOk) return rc;
    if (previous == 0) {
      rc = QnPageList(page, layout::kind::kRecordDef, 1, pagelock::kNone);
    } else {
      rc = QnWriteFileLong(E().work.fileHandle, QnPagePosition(previous) + layout::page::kLink, page);
      if (rc == QnOk) rc = QnAddHeaderLong(layout::hdr::kDefPageCount, 1);
    }
    if (rc != QnOk) return rc;
    previous = page;
  }
  return QnOk;
}

// Widens the provisional 512-byte header to the chosen page size. The
// handle gets the new page size and heap directory size at once, so that
// every later page of this session lies where the file says.
int16_t WidenHeader(int32_t pageSize) {
  QnDatabaseState& w = E().work;
  w.pageSize = pageSize;
  w.heapDirEntries = pageSize / layout::hdr::kHeapDirDivisor;
  QnSaveHandle();
  if (const int16_t rc = QnEnsureBuffers(pageSize, w.recordLength); rc != QnOk) return rc;
  int16_t rc = QnOk;
  uint8_t* page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  std::memset(page, 0, static_cast<size_t>(pageSize));
  if (rc = QnReadBytes(w.fileHandle, 0, page, layout::hdr::kInitialSize); rc != QnOk) return rc;
  bytes::PutLong(page, layout::hdr::kPageSize, pageSize);
  bytes::PutLong(page, layout::hdr::kHeapDirEntries, w.heapDirEntries);
  if (rc = QnPageIo(0, QnPageWrite, pagelock::kNone); rc != QnOk) return rc;
  return QnFileCommit(w.fileHandle);
}

// Reserves preAllocation bytes: the file is extended to that length, and
// the pages from the last one (one past that length) down to page 2 go
// onto the free-page chain. Page 1 stays zero and on no chain.
int16_t PreAllocate(int32_t preAllocation) {
  const QnDatabaseState& w = E().work;
  const int32_t lastPage = preAllocation / w.pageSize;
  // Pages end at 65535: a larger reservation is refused before the file grows.
  if (lastPage > layout::kMaxPageNumber) return QnErrShortPage;
  if (preAllocation > QnFileSize(w.fileHandle)) {
    const uint8_t zero = 0;
    if (const int16_t rc = QnWriteBytes(w.fileHandle, preAllocation - 1, &zero, 1); rc != QnOk)
      return rc;
  }
  for (int32_t page = lastPage; page >= 2; --page)
    if (const int16_t rc = QnFreePage(page); rc != QnOk) return rc;
  return QnOk;
}

// Steps that run on the open new database, under the header-page lock.
int16_t BuildDatabase(int32_t pageSize, int32_t preAllocation, std::vector<QnFieldDef>& fields,
                      int16_t count, int32_t recordLength, int16_t varFlag) {
  if (const int16_t rc = WidenHeader(pageSize); rc != QnOk) return rc;
  if (preAllocation > 0) {
    if (const int16_t rc = PreAllocate(preAllocation); rc != QnOk) return rc;
  }
  if (const int16_t rc = QnWriteFieldDefs(fields, count, recordLength, varFlag); rc != QnOk)
    return rc;
  QnDatabaseState& w = E().work;
  w.recordLength = recordLength;
  w.varFlag = varFlag;
  QnSaveHandle();
  return QnEnsureBuffers(pageSize, recordLength);
}

// An open that failed may have left the file it created; it holds at most
// the provisional header, so nothing of value is lost with it.
void RemoveUnfinishedFile(const std::string& fileName) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(fileName, ignored);
  if (!ignored && size <= static_cast<uintmax_t>(layout::hdr::kInitialSize)) QnFileDelete(fileName);
}

}  // namespace

int16_t QnWriteFieldDefs(const std::vector<QnFieldDef>& fields, int16_t count,
                         int32_t recordLength, int16_t varFlag) {
  const int32_t inHeader = (E().work.pageSize - layout::hdr::kFieldDefs) / layout::fielddef::kSize;
  const int16_t rc = count <= inHeader ? WriteIntoHeader(fields, count)
                                       : WriteIntoDefPages(fields, count);
  if (rc != QnOk) return rc;
  if (const int16_t r = QnWriteHeaderLong(layout::hdr::kRecordLength, recordLength); r != QnOk)
    return r;
  if (const int16_t r = QnWriteHeaderWord(layout::hdr::kFieldCount, count); r != QnOk) return r;
  return QnWriteHeaderWord(layout::hdr::kVarFlag, varFlag);
}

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
  if (err = QnLayoutFields(fields, count, recordLength, varFlag); err != QnOk) return;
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
  err = QnSelectHandle(newHandle, "", false, false);
  if (err == QnOk) {
    // The whole header page is held from here on; the 512 bytes that open
    // locked were released when it returned.
    E().work.pageSize = pageSize;
    err = QnLockHeader();
    if (err == QnOk) {
      err = BuildDatabase(pageSize, preAllocation, fields, count, recordLength, varFlag);
      QnUnlockHeader();
    }
  }
  if (err != QnOk) {
    QnClose(newHandle);
    QnFileDelete(fileName);
    return;
  }
  handle = newHandle;
}
