/*
 * Walks the index-definition page entry by entry, once to fill the engine's list of index names
 * and once to take one use off the current index's count. Both jobs run inside WithDefinitionPage,
 * which holds the header lock and a range lock on the page until the work returns.
 * QnWalkIndexEntries itself neither locks nor reads from the file: it steps through the page
 * buffer, so the page must already be there.
 */
#include "index_directory.h"

#include "bytes.h"
#include "engine_state.h"
#include "layout.h"
#include "links.h"
#include "pages.h"

namespace {

int16_t File() { return eng::Engine().work.fileHandle; }

std::string EntryName(const uint8_t* page, int32_t offset) {
  const char* name = reinterpret_cast<const char*>(page + offset + layout::idxdef::kName);
  return std::string(name, layout::idxdef::kNameLen);
}

// Only ASCII a to z are folded, whatever the locale; other bytes must match exactly.
std::string FoldedTrim(const std::string& text) {
  std::string t = QnTrimText(text);
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return t;
}

// Runs work with the header page locked and the index-definition page
// read (its first 10 bytes locked), when the database has indexes.
int16_t WithDefinitionPage(const std::function<int16_t(int32_t page, int16_t count)>& work) {
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  int32_t page = 0;
  int16_t count = 0;
  int16_t rc = QnReadHeaderLong(layout::hdr::kIndexDefPage, page);
  if (rc == QnOk) rc = QnReadHeaderWord(layout::hdr::kIndexCount, count);
  // A page or count of zero means no indexes: work is not called and the result stays QnOk.
  if (rc == QnOk && page != 0 && count != 0) {
    if (!QnPageInFile(page) || count < 0) {
      rc = QnErrBadPageKind;
    } else {
      const int64_t position = QnPagePosition(page);
      int32_t wait = QnWaitUntilCancel;
      rc = QnLockRange(File(), position, layout::idxpage::kLockLength, wait);
      if (rc == QnOk) {
        rc = QnPageIo(page, QnPageRead, pagelock::kNone);
        if (rc == QnOk) rc = work(page, count);
        QnUnlockRange(File(), position, layout::idxpage::kLockLength);
      }
    }
  }
  // Failures after the header lock fall through to here instead of returning, so the lock is
  // released on each of those paths.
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
    // The fixed part must fit in the page before the segment count is read from it. Entries vary
    // in length, so a wrong count would also misplace the entries after it.
    if (offset + layout::idxdef::kFixedSize > pageSize) return QnErrBadPageKind;
    const int16_t segments = bytes::GetWord(page, offset + layout::idxdef::kSegmentCount);
    const int32_t size = layout::idxdef::kFixedSize + layout::segment::kSize * segments;
    if (segments < 0 || offset + size > pageSize) return QnErrBadPageKind;
    // Stopping early is still QnOk, so a visitor has to record for itself what it found.
    if (!visit(offset, size)) return QnOk;
    offset += size;
  }
  return QnOk;
}

int16_t QnLoadIndexDirectory() {
  auto& names = eng::Engine().indexNames;
  names.clear();
  const int16_t rc = WithDefinitionPage([&](int32_t, int16_t count) {
    int16_t r = QnOk;
    const uint8_t* page = QnPageBuffer(r);
    if (page == nullptr) return r;
    return QnWalkIndexEntries(count, [&](int32_t offset, int32_t) {
      names.push_back(QnTrimText(EntryName(page, offset)));
      return true;
    });
  });
  // The walk can fail after some names were added; a partial list is not kept.
  if (rc != QnOk) names.clear();
  return rc;
}

int16_t QnReleaseIndexUse() {
  const std::string current = FoldedTrim(eng::Engine().currentIndex.name);
  if (current.empty()) return QnOk;
  return WithDefinitionPage([&](int32_t page, int16_t count) {
    int16_t r = QnOk;
    const uint8_t* buffer = QnPageBuffer(r);
    if (buffer == nullptr) return r;
    int32_t found = 0;
    r = QnWalkIndexEntries(count, [&](int32_t offset, int32_t) {
      if (FoldedTrim(EntryName(buffer, offset)) != current) return true;
      found = offset;
      return false;
    });
    // found stays 0 when no entry matches, and then nothing is written.
    if (r != QnOk || found == 0) return r;
    const int64_t position = QnPagePosition(page) + found + layout::idxdef::kUseCount;
    const int16_t uses = bytes::GetWord(buffer, found + layout::idxdef::kUseCount);
    // The count stops at zero: 3 becomes 2, while 0 or a negative count is written as 0.
    return QnWriteFileWord(File(), position, static_cast<int16_t>(uses > 0 ? uses - 1 : 0));
  });
}
