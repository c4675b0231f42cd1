#include "record/heap.h"

#include <cstring>

#include "format/bytes.h"
#include "api/engine_state.h"
#include "format/layout.h"
#include "pager/pages.h"

namespace {

namespace he = layout::heapentry;

int32_t PageSize() { return eng::Engine().work.pageSize; }

bool IsHeapKind(int16_t kind) {
  return kind == layout::kind::kHeap || kind == layout::kind::kIndexHeap;
}

// The directory must leave a data area: a damaged heapDirEntries is never
// trusted further.
bool GeometryValid() {
  return QnHeapDirEntries() >= 1 && QnHeapDataStart() < PageSize();
}

// Where a piece stands in its chain: the first piece is number 0 and the
// numbers grow along the chain. A link that breaks the order leads into
// some other chain, which must not be freed.
struct ChainPlace {
  bool first = true;
  int16_t previousSequence = 0;
  bool Accepts(int16_t sequence) const {
    return first ? sequence == 0 : sequence > previousSequence;
  }
};

// Frees the piece at entry of the heap page in the buffer, giving back the
// next piece's address and the sequence number it had.
int16_t FreePieceInBuffer(uint8_t* page, int32_t entry, const ChainPlace& place,
                          int32_t& nextPiece, int16_t& sequence) {
  if (!IsHeapKind(bytes::GetWord(page, layout::page::kKind))) return QnErrNotDataPage;
  if (bytes::GetLong(page, entry + he::kBackLink) == 0) return QnErrNotDataPage;
  const int32_t freeBytes = bytes::GetLong(page, layout::heap::kFreeBytes);
  const int32_t dataStart = QnHeapDataStart();
  const int32_t offset = bytes::GetLong(page, entry + he::kDataOffset);
  const int32_t length = bytes::GetLong(page, entry + he::kLength);
  // The piece must lie in the used part of the data area.
  if (freeBytes < 0 || freeBytes > PageSize() - dataStart) return QnErrNotDataPage;
  const int32_t usedEnd = PageSize() - freeBytes;
  if (offset < dataStart || offset > usedEnd || length < 0 || length > usedEnd - offset)
    return QnErrNotDataPage;
  nextPiece = bytes::GetLong(page, entry + he::kNextPiece);
  sequence = bytes::GetWord(page, entry + he::kSequence);
  if (!place.Accepts(sequence)) return QnErrNotInChain;
  std::memmove(page + offset, page + offset + length, static_cast<size_t>(usedEnd - offset - length));
  std::memset(page + usedEnd - length, 0, static_cast<size_t>(length));
  bytes::PutLong(page, layout::heap::kFreeBytes, freeBytes + length);
  for (int32_t i = 0; i < QnHeapDirEntries(); ++i) {
    const int32_t other = layout::heap::kDirectory + i * layout::heap::kEntrySize;
    const int32_t otherOffset = bytes::GetLong(page, other + he::kDataOffset);
    if (bytes::GetLong(page, other + he::kBackLink) != 0 && otherOffset > offset)
      bytes::PutLong(page, other + he::kDataOffset, otherOffset - length);
  }
  std::memset(page + entry, 0, layout::heap::kEntrySize);
  return QnOk;
}

int16_t FreePiece(int32_t piece, const ChainPlace& place, int32_t& nextPiece, int16_t& sequence) {
  const int32_t page = layout::AddressPage(piece);
  const int32_t entry = layout::AddressOffset(piece);
  if (!QnPageInFile(page) || !QnHeapEntryOffsetValid(entry)) return QnErrNotDataPage;
  if (QnLockPage(page, QnWaitUntilCancel) != QnOk) return QnErrLockFailed;
  int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone);
  uint8_t* buffer = rc == QnOk ? QnPageBuffer(rc) : nullptr;
  if (buffer != nullptr) rc = FreePieceInBuffer(buffer, entry, place, nextPiece, sequence);
  if (buffer != nullptr && rc == QnOk) rc = QnPageIo(page, QnPageWrite, pagelock::kNone);
  QnUnlockPage(page);
  return rc;
}

}  // namespace

int32_t QnHeapDirEntries() { return eng::Engine().work.heapDirEntries; }

int32_t QnHeapDataStart() {
  return layout::heap::kDirectory + layout::heap::kEntrySize * QnHeapDirEntries();
}

int32_t QnHeapLargestPiece() { return PageSize() - QnHeapDataStart(); }

bool QnHeapEntryOffsetValid(int32_t offset) {
  const int32_t index = (offset - layout::heap::kDirectory) / layout::heap::kEntrySize;
  return GeometryValid() && offset >= layout::heap::kDirectory &&
         (offset - layout::heap::kDirectory) % layout::heap::kEntrySize == 0 &&
         index < QnHeapDirEntries();
}

int16_t QnHeapFindEntry(int32_t page, int16_t& entryIndex, int32_t& entryOffset) {
  entryIndex = -1;
  entryOffset = 0;
  if (!GeometryValid()) return QnErrBadPageKind;
  if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  int16_t rc = QnOk;
  const uint8_t* buffer = QnPageBuffer(rc);
  if (buffer == nullptr) return rc;
  if (!IsHeapKind(bytes::GetWord(buffer, layout::page::kKind))) return QnErrBadPageKind;
  for (int32_t i = 0; i < QnHeapDirEntries(); ++i) {
    const int32_t offset = layout::heap::kDirectory + i * layout::heap::kEntrySize;
    if (bytes::GetLong(buffer, offset + he::kBackLink) == 0) {
      entryIndex = static_cast<int16_t>(i);
      entryOffset = offset;
      return QnOk;
    }
  }
  return QnOk;
}

int16_t QnHeapFreeChain(int32_t firstPiece) {
  int32_t piece = firstPiece;
  ChainPlace place;
  for (int32_t steps = 0; piece != 0; ++steps) {
    if (steps > layout::kMaxChainSteps) return QnErrNotInChain;
    int32_t next = 0;
    int16_t sequence = 0;
    if (const int16_t rc = FreePiece(piece, place, next, sequence); rc != QnOk) return rc;
    place.first = false;
    place.previousSequence = sequence;
    piece = next;
  }
  return QnOk;
}
