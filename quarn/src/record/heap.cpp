#include "record/heap.h"

#include <cstring>

#include "format/heap_page.h"
#include "format/layout.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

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
Code FreePieceInBuffer(const Db& db, uint8_t* page, int32_t entry, const ChainPlace& place,
                       int32_t& nextPiece, int16_t& sequence) {
  HeapPageView heap(page, db.Heap());
  if (!heap.IsHeapPage()) return QnErrNotDataPage;
  const HeapEntry piece = heap.Entry(entry);
  if (!piece.InUse()) return QnErrNotDataPage;
  // The piece must lie in the used part of the data area.
  if (!heap.FreeBytesSound()) return QnErrNotDataPage;
  const int32_t usedEnd = heap.UsedEnd();
  if (piece.dataOffset < db.Heap().DataStart() || piece.dataOffset > usedEnd || piece.length < 0 ||
      piece.length > usedEnd - piece.dataOffset)
    return QnErrNotDataPage;
  nextPiece = piece.next;
  sequence = piece.sequence;
  if (!place.Accepts(sequence)) return QnErrNotInChain;
  uint8_t* at = page + piece.dataOffset;
  std::memmove(at, at + piece.length, static_cast<size_t>(usedEnd - piece.dataOffset - piece.length));
  std::memset(page + usedEnd - piece.length, 0, static_cast<size_t>(piece.length));
  heap.setFreeBytes(heap.freeBytes() + piece.length);
  heap.ShiftDataBehind(piece.dataOffset, -piece.length);
  std::memset(heap.EntryBytes(entry), 0, layout::heap::kEntrySize);
  return QnOk;
}

Code FreePiece(const Db& db, int32_t piece, const ChainPlace& place, int32_t& nextPiece,
               int16_t& sequence) {
  const int32_t page = layout::AddressPage(piece);
  const int32_t entry = layout::AddressOffset(piece);
  if (!PageInFile(db, page) || !db.Heap().EntryOffsetValid(entry)) return QnErrNotDataPage;
  const RangeLock lock = LockPage(db, page);
  if (!lock.held()) return QnErrLockFailed;
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  if (rc = FreePieceInBuffer(db, buffer, entry, place, nextPiece, sequence); !rc.ok()) return rc;
  return PageIo(db, page, Transfer::kWrite);
}

}  // namespace

Code FreeHeapChain(const Db& db, int32_t firstPiece) {
  int32_t piece = firstPiece;
  ChainPlace place;
  for (int32_t steps = 0; piece != 0; ++steps) {
    if (steps > layout::kMaxChainSteps) return QnErrNotInChain;
    int32_t next = 0;
    int16_t sequence = 0;
    if (const Code rc = FreePiece(db, piece, place, next, sequence); !rc.ok()) return rc;
    place.first = false;
    place.previousSequence = sequence;
    piece = next;
  }
  return QnOk;
}

}  // namespace quarn::detail
