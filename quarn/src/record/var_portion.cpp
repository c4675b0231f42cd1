// Variable-length portions of records: a byte string of up to 32767 bytes
// per record, kept outside the slot as a chain of pieces in heap pages
// (kind 5). The slot's long at offset 0 holds the first piece's address.
// For a portion, the first piece's back link is the owning record's
// address, every piece's total-length field holds the whole portion's
// length, and the sequence numbers run 0, 1, 2 ... along the chain.
//
// A new portion is written in full before the slot is switched to it, and
// only then is the old chain freed: a write that fails part-way leaves the
// record with its old portion intact.
#include <cstring>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "pager/chains.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "record/heap.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"
#include "pager/scoped_locks.h"
#include "record/record_locks.h"
#include "os/record_wait.h"
#include "record/records.h"
#include "record/slots.h"

namespace {

eng::State& E() { return eng::Engine(); }
QnDatabaseState& Db() { return E().work; }

// The longest portion a reader can take back.
constexpr int32_t kLongestPortion = 32767;
constexpr int16_t kRetry = 1;
// The first piece does not start the chain or belongs to another record.
constexpr int16_t kNotFirstPiece = -16;

int16_t File() { return Db().fileHandle; }

int64_t EntryPosition(int32_t address) {
  return QnPagePosition(layout::AddressPage(address)) + layout::AddressOffset(address);
}

// The record's slot fields that portions use, read under the record's page
// lock: -34 when the address is no used slot of a data page.
struct SlotFields {
  int32_t portion = 0;
  int16_t lockCount = 0;
  int32_t crc = 0;
};

int16_t ReadSlotFields(int32_t address, SlotFields& slot) {
  const int32_t page = layout::AddressPage(address);
  const int32_t offset = layout::AddressOffset(address);
  if (!QnPageInFile(page) || !QnSlotOffsetValid(offset)) return QnErrNotDataPage;
  if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone); rc != QnOk) return rc;
  int16_t rc = QnOk;
  const uint8_t* p = QnPageBuffer(rc);
  if (p == nullptr) return rc;
  if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kData) return QnErrNotDataPage;
  int16_t slots = 0, freeSlots = 0, unused = 0;
  if (QnFreeSlotMap(slots, freeSlots, unused) == 0 || QnSlotIsFree(offset) != 0) return QnErrNotDataPage;
  slot.portion = bytes::GetLong(p, offset + layout::slot::kVarAddress);
  slot.lockCount = bytes::GetWord(p, offset + layout::slot::kLockCount);
  slot.crc = bytes::GetLong(p, offset + layout::slot::kCrc);
  return QnOk;
}

// A record is busy for a portion operation when another program's lock is
// on it: more than one lock, or one that this handle does not hold.
bool BusyForPortion(int32_t address, int16_t lockCount) {
  return lockCount > 1 || (lockCount == 1 && !QnHoldsRecordLock(address));
}

// Modes 2 and 4 lock the record unless this handle holds it already; mode
// 5 gives back this handle's lock when it has one.
int16_t ApplyPortionLockMode(int32_t address, int16_t lockMode) {
  const bool held = QnHoldsRecordLock(address);
  if ((lockMode == 2 || lockMode == 4) && !held) return QnTakeRecordLock(address);
  if (lockMode == 5 && held) return QnDropRecordLock(address);
  return QnOk;
}

// One directory entry of a heap piece, as read from the page in the buffer.
struct Piece {
  int32_t backLink = 0;
  int32_t next = 0;
  int32_t dataOffset = 0;
  int32_t length = 0;
  int32_t crc = 0;
  int32_t total = 0;
  int16_t sequence = 0;
};

// Reads the heap page of a piece (under its lock) and the piece's entry:
// -34 an address that names no directory entry in use; -11 a page that is
// no heap page; -19 bytes that lie outside the data area.
int16_t ReadPiece(int32_t address, Piece& piece, const uint8_t*& page) {
  const int32_t number = layout::AddressPage(address);
  const int32_t entry = layout::AddressOffset(address);
  if (!QnPageInFile(number) || !QnHeapEntryOffsetValid(entry)) return QnErrNotDataPage;
  PageLock lock(number);
  if (lock.rc() != QnOk) return lock.rc();
  if (const int16_t rc = QnPageIo(number, QnPageRead, pagelock::kNone); rc != QnOk)
    return rc == QnErrShortPage ? QnErrNotDataPage : rc;
  int16_t rc = QnOk;
  page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  if (bytes::GetWord(page, layout::page::kKind) != layout::kind::kHeap) return QnErrBadPageKind;
  piece.backLink = bytes::GetLong(page, entry + layout::heapentry::kBackLink);
  piece.next = bytes::GetLong(page, entry + layout::heapentry::kNextPiece);
  piece.dataOffset = bytes::GetLong(page, entry + layout::heapentry::kDataOffset);
  piece.length = bytes::GetLong(page, entry + layout::heapentry::kLength);
  piece.crc = bytes::GetLong(page, entry + layout::heapentry::kCrc);
  piece.total = bytes::GetLong(page, entry + layout::heapentry::kTotalLength);
  piece.sequence = bytes::GetWord(page, entry + layout::heapentry::kSequence);
  if (piece.backLink == 0) return QnErrNotDataPage;
  if (piece.dataOffset < QnHeapDataStart() || piece.length < 1 ||
      piece.length > Db().pageSize - piece.dataOffset)
    return QnErrNotInChain;
  return QnOk;
}

// The first piece of the record's portion must start the chain and belong
// to the record: -16 otherwise.
int16_t CheckFirstPiece(int32_t first, int32_t owner, int32_t& total) {
  Piece piece;
  const uint8_t* page = nullptr;
  if (const int16_t rc = ReadPiece(first, piece, page); rc != QnOk) return rc;
  if (piece.sequence != 0 || piece.backLink != owner) return kNotFirstPiece;
  total = piece.total;
  if (total < 0 || total > kLongestPortion) return QnErrNotInChain;
  return QnOk;
}

// Copies the pieces of the chain into out (capacity bytes); -2 when the
// portion does not fit.
int16_t CopyPieces(int32_t first, int32_t total, uint8_t* out, int32_t capacity) {
  if (capacity < total) return QnErrTableFull;
  int32_t at = 0;
  int32_t address = first;
  for (int16_t sequence = 0; address != 0; ++sequence) {
    if (sequence > layout::kMaxChainSteps || sequence < 0) return QnErrNotInChain;
    Piece piece;
    const uint8_t* page = nullptr;
    if (const int16_t rc = ReadPiece(address, piece, page); rc != QnOk) return rc;
    if (piece.length > capacity - at) return QnErrTableFull;
    std::memcpy(out + at, page + piece.dataOffset, static_cast<size_t>(piece.length));
    int32_t crc = 0;
    if (QnCrc32(out + at, piece.length, crc) != piece.crc) return QnErrVarCrc;
    if (piece.sequence != sequence) return QnErrNotInChain;
    at += piece.length;
    address = piece.next;
  }
  return at == total ? QnOk : QnErrNotInChain;
}

// One attempt at reading the current record's portion into text's storage.
int16_t TryReadPortion(std::string& text, int16_t lockMode, int32_t& total) {
  const int32_t owner = Db().currentRecord;
  total = 0;
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  PageLock record(layout::AddressPage(owner));
  if (record.rc() != QnOk) return record.rc();
  SlotFields slot;
  if (const int16_t rc = ReadSlotFields(owner, slot); rc != QnOk) return rc;
  if ((lockMode == 2 || lockMode == 4) && BusyForPortion(owner, slot.lockCount))
    return lockMode == 4 ? QnErrBusy : kRetry;
  if (slot.portion != 0) {
    if (const int16_t rc = CheckFirstPiece(slot.portion, owner, total); rc != QnOk) return rc;
    const int32_t capacity = static_cast<int32_t>(text.size());
    if (const int16_t rc = CopyPieces(slot.portion, total, reinterpret_cast<uint8_t*>(text.data()), capacity);
        rc != QnOk)
      return rc;
  }
  return ApplyPortionLockMode(owner, lockMode);
}

int16_t ReadPortion(std::string& text, int16_t lockMode, int32_t& total) {
  waits::RecordWait wait;
  for (;;) {
    const int16_t rc = TryReadPortion(text, lockMode, total);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

// ---------------------------------------------------------------------------
// Writing a chain.
// ---------------------------------------------------------------------------

// A heap page with room for a piece of length bytes and a free directory
// entry: the first such page of the heap-page chain for a piece that may
// share a page, else a new page. The page is locked on return (the caller
// unlocks it).
int16_t FindHeapSpace(int32_t length, int32_t& page, int32_t& entry) {
  const int32_t shareable = (Db().pageSize - 46) / 2;
  if (length <= shareable) {
    int32_t candidate = 0;
    if (const int16_t rc = QnReadHeaderLong(layout::hdr::kFirstHeapPage, candidate); rc != QnOk) return rc;
    for (int32_t steps = 0; candidate != 0; ++steps) {
      if (steps > layout::kMaxChainSteps || !QnPageInFile(candidate)) return QnErrNotInChain;
      if (QnLockPage(candidate, QnWaitUntilCancel) != QnOk) return QnErrLockFailed;
      int16_t index = -1;
      int32_t offset = 0;
      const int16_t rc = QnHeapFindEntry(candidate, index, offset);
      int16_t brc = QnOk;
      const uint8_t* p = QnPageBuffer(brc);
      if (rc == QnOk && index >= 0 && bytes::GetLong(p, layout::heap::kFreeBytes) >= length) {
        page = candidate;
        entry = offset;
        return QnOk;
      }
      const int32_t next = p != nullptr ? bytes::GetLong(p, layout::heap::kNext) : 0;
      QnUnlockPage(candidate);
      if (rc != QnOk) return rc;
      if (next == candidate) return QnErrNotInChain;
      candidate = next;
    }
  }
  if (const int16_t rc = QnAllocPage(page); rc != QnOk) return rc;
  if (const int16_t rc = QnPageList(page, layout::kind::kHeap, 1, pagelock::kWaitKeep); rc != QnOk) return rc;
  if (const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone); rc != QnOk) {
    QnUnlockPage(page);
    return rc;
  }
  int16_t rc = QnOk;
  uint8_t* p = QnPageBuffer(rc);
  bytes::PutLong(p, layout::heap::kFreeBytes, QnHeapLargestPiece());
  entry = layout::heap::kDirectory;
  return QnOk;
}

// Stores one piece in the heap page in the buffer (locked by the caller).
int16_t StorePiece(int32_t page, int32_t entry, const uint8_t* bytesIn, int32_t length,
                   int32_t backLink, int32_t total, int16_t sequence) {
  int16_t rc = QnOk;
  uint8_t* p = QnPageBuffer(rc);
  if (p == nullptr) return rc;
  const int32_t freeBytes = bytes::GetLong(p, layout::heap::kFreeBytes);
  const int32_t at = Db().pageSize - freeBytes;
  if (freeBytes < length || at < QnHeapDataStart()) return QnErrNotInChain;
  std::memcpy(p + at, bytesIn, static_cast<size_t>(length));
  bytes::PutLong(p, layout::heap::kFreeBytes, freeBytes - length);
  std::memset(p + entry, 0, layout::heap::kEntrySize);
  int32_t crc = 0;
  bytes::PutLong(p, entry + layout::heapentry::kBackLink, backLink);
  bytes::PutLong(p, entry + layout::heapentry::kDataOffset, at);
  bytes::PutLong(p, entry + layout::heapentry::kLength, length);
  bytes::PutLong(p, entry + layout::heapentry::kCrc, QnCrc32(bytesIn, length, crc));
  bytes::PutLong(p, entry + layout::heapentry::kTotalLength, total);
  bytes::PutWord(p, entry + layout::heapentry::kSequence, sequence);
  return QnPageIo(page, QnPageWrite, pagelock::kNone);
}

// Writes text as a new chain owned by the record; first receives the first
// piece's address. The caller holds the header-page lock. A chain that
// fails part-way is freed again.
int16_t WriteChain(const std::string& text, int32_t owner, int32_t& first) {
  first = 0;
  const int32_t total = static_cast<int32_t>(text.size());
  const int32_t largest = QnHeapLargestPiece();
  if (largest < 1) return QnErrBadPageKind;
  int32_t previous = 0;
  int16_t rc = QnOk;
  for (int32_t at = 0, sequence = 0; at < total && rc == QnOk; ++sequence) {
    const int32_t length = total - at < largest ? total - at : largest;
    int32_t page = 0, entry = 0;
    rc = FindHeapSpace(length, page, entry);
    if (rc != QnOk) break;
    rc = StorePiece(page, entry, reinterpret_cast<const uint8_t*>(text.data()) + at, length,
                    previous == 0 ? owner : previous, total, static_cast<int16_t>(sequence));
    QnUnlockPage(page);
    if (rc != QnOk) break;
    const int32_t address = layout::MakeAddress(page, entry);
    if (previous == 0) {
      first = address;
    } else {
      PageLock lock(layout::AddressPage(previous));
      rc = lock.rc();
      if (rc == QnOk)
        rc = QnWriteFileLong(File(), EntryPosition(previous) + layout::heapentry::kNextPiece, address);
    }
    previous = address;
    at += length;
  }
  if (rc != QnOk && first != 0) {
    QnHeapFreeChain(first);
    first = 0;
  }
  return rc;
}

int16_t TryWritePortion(const std::string& text, int16_t lockMode) {
  const int32_t owner = Db().currentRecord;
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  int16_t busy = 0;
  if (const int16_t rc = QnReadHeaderWord(layout::hdr::kBusyFlag, busy); rc != QnOk) return rc;
  if (busy != 0) return QnErrBusy;
  const int32_t recordPage = layout::AddressPage(owner);
  PageLock record(recordPage);
  if (record.rc() != QnOk) return record.rc();
  SlotFields slot;
  if (const int16_t rc = ReadSlotFields(owner, slot); rc != QnOk) return rc;
  if (BusyForPortion(owner, slot.lockCount)) return (lockMode == 3 || lockMode == 4) ? QnErrBusy : kRetry;
  if (Db().currentCrc != 0 && slot.crc != Db().currentCrc) return QnErrChanged;
  int32_t oldTotal = 0;
  if (slot.portion != 0) {
    if (const int16_t rc = CheckFirstPiece(slot.portion, owner, oldTotal); rc != QnOk) return rc;
  }
  int32_t first = 0;
  if (!text.empty()) {
    if (const int16_t rc = WriteChain(text, owner, first); rc != QnOk) return rc;
  }
  const int64_t slotPosition = QnPagePosition(recordPage) + layout::AddressOffset(owner);
  if (const int16_t rc = QnWriteFileLong(File(), slotPosition + layout::slot::kVarAddress, first); rc != QnOk) {
    if (first != 0) QnHeapFreeChain(first);
    return rc;
  }
  Db().varAddress = first;
  Db().varLength = static_cast<int32_t>(text.size());
  QnSaveHandle();
  if (slot.portion != 0) {
    if (const int16_t rc = QnHeapFreeChain(slot.portion); rc != QnOk) return rc;
  }
  return ApplyPortionLockMode(owner, lockMode);
}

// Checks shared by both operations: a database with portions and a
// current record that lies in a page.
int16_t CheckPortionTarget() {
  if (Db().varFlag == 0) return QnErrNoRecord;
  if (Db().currentRecord == 0) return QnErrNoRecord;
  const int32_t page = layout::AddressPage(Db().currentRecord);
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrNotDataPage;
  return QnOk;
}

}  // namespace

void QnGetVar(int16_t handle, std::string& text, int16_t lockMode, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  if (Db().currentRecord == 0) {
    text.clear();
    return;
  }
  err = CheckPortionTarget();
  if (err != QnOk) return;
  int32_t total = 0;
  err = ReadPortion(text, lockMode, total);
  if (err == QnErrTableFull && total >= 0 && total <= kLongestPortion) {
    text.assign(static_cast<size_t>(total), '\0');
    err = ReadPortion(text, lockMode, total);
  }
  if (err == QnOk) text.resize(static_cast<size_t>(total));
}

void QnPutVar(int16_t handle, const std::string& text, int16_t lockMode, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  err = CheckPortionTarget();
  if (err != QnOk) return;
  if (text.size() > static_cast<size_t>(kLongestPortion)) {
    err = QnErrTableFull;
    return;
  }
  waits::RecordWait wait;
  for (;;) {
    err = TryWritePortion(text, lockMode);
    if (err != kRetry) return;
    if (!wait.PauseUnlessCancelled()) {
      err = QnErrBusy;
      return;
    }
  }
}
