#include "index/index_directory.h"

#include "format/bytes.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/pages.h"

namespace {

int16_t File() { return eng::Engine().work.fileHandle; }

std::string EntryName(const uint8_t* page, int32_t offset) {
  const char* name = reinterpret_cast<const char*>(page + offset + layout::idxdef::kName);
  return std::string(name, layout::idxdef::kNameLen);
}

// Reads the index-definition page into the page buffer under its lock (the
// first 10 bytes) and takes the names of its entries.
int16_t ReadNames(int32_t page, int16_t count, std::vector<std::string>& names) {
  const int64_t position = QnPagePosition(page);
  int32_t wait = QnWaitUntilCancel;
  if (const int16_t rc = QnLockRange(File(), position, layout::idxpage::kLockLength, wait); rc != QnOk)
    return rc;
  int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone);
  const uint8_t* buffer = rc == QnOk ? QnPageBuffer(rc) : nullptr;
  if (buffer != nullptr)
    rc = QnWalkIndexEntries(count, [&](int32_t offset, int32_t) {
      names.push_back(QnTrimText(EntryName(buffer, offset)));
      return true;
    });
  QnUnlockRange(File(), position, layout::idxpage::kLockLength);
  return rc;
}

// The names of every index, read with the header page locked.
int16_t LoadNames(std::vector<std::string>& names) {
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  int32_t page = 0;
  int16_t count = 0;
  int16_t rc = QnReadIndexDirectoryHead(page, count);
  if (rc == QnOk && page != 0 && count != 0) {
    rc = QnPageInFile(page) && count > 0 ? ReadNames(page, count, names) : QnErrBadPageKind;
  }
  QnUnlockHeader();
  return rc;
}

}  // namespace

int16_t QnWalkIndexEntries(int16_t indexCount,
                           const std::function<bool(int32_t offset, int32_t size)>& visit) {
  int16_t rc = QnOk;
  const uint8_t* page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  const int32_t pageSize = eng::Engine().work.pageSize;
  if (bytes::GetWord(page, layout::page::kKind) != layout::kind::kIndexDef) return QnErrBadPageKind;
  int32_t offset = layout::idxpage::kEntries;
  for (int16_t i = 0; i < indexCount; ++i) {
    if (offset + layout::idxdef::kFixedSize > pageSize) return QnErrBadPageKind;
    const int16_t segments = bytes::GetWord(page, offset + layout::idxdef::kSegmentCount);
    const int32_t size = layout::idxdef::kFixedSize + layout::segment::kSize * segments;
    if (segments < 0 || offset + size > pageSize) return QnErrBadPageKind;
    if (!visit(offset, size)) return QnOk;
    offset += size;
  }
  return QnOk;
}

int16_t QnLoadIndexDirectory() {
  auto& names = eng::Engine().indexNames;
  names.clear();
  const int16_t rc = LoadNames(names);
  if (rc != QnOk) names.clear();
  return rc;
}
