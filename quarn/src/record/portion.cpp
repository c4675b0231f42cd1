#include "record/portion.h"

#include <cstring>

#include "format/heap_page.h"
#include "format/layout.h"
#include "os/backoff.h"
#include "pager/chains.h"
#include "pager/header_lock.h"
#include "pager/heap_space.h"
#include "pager/page_io.h"
#include "record/data_page_read.h"
#include "record/heap.h"
#include "record/records.h"

namespace quarn::detail {

namespace {

// The first piece does not start the chain or belongs to another record.
constexpr int16_t kNotFirstPiece = -16;

// The record's slot fields that portions use, read under the record's page
// lock: -34 when the address is no used slot of a data page.
struct SlotFields {
  int32_t portion = 0;
  int16_t lockCount = 0;
  int32_t crc = 0;
};

Code ReadSlotFields(const Db& db, int32_t address, SlotFields& slot) {
  const int32_t page = layout::AddressPage(address);
  const int32_t offset = layout::AddressOffset(address);
  if (!PageInFile(db, page) || !db.Slots().OffsetValid(offset)) return QnErrNotDataPage;
  DataPageRead read;
  if (const Code rc = read.Load(db, page); !rc.ok()) return rc;
  if (const Code rc = read.Check(QnErrNotDataPage, QnErrNotDataPage); !rc.ok()) return rc;
  if (read.slots().IsFree(offset)) return QnErrNotDataPage;
  slot.portion = read.page().portion(offset);
  slot.lockCount = read.page().lockCount(offset);
  slot.crc = read.page().crc(offset);
  return QnOk;
}

// A record is busy for a portion operation when another program's lock is
// on it: more than one lock, or one that this handle does not hold.
bool BusyForPortion(const RecordLocks& locks, int32_t address, int16_t lockCount) {
  return lockCount > 1 || (lockCount == 1 && !locks.held.Holds(address));
}

// The modes that lock a record lock it unless this handle holds it already;
// the releasing mode gives back this handle's lock when it has one.
Code ApplyPortionLockMode(const Db& db, const RecordLocks& locks, int32_t address, int16_t lockMode) {
  const bool held = locks.held.Holds(address);
  if (TakesLock(lockMode) && !held) return TakeRecordLock(db, locks.held, address);
  if (ReleasesLock(lockMode) && held) return DropRecordLock(db, locks.held, address);
  return QnOk;
}

// Reads the heap page of a piece (under its lock) and the piece's entry:
// -34 an address that names no directory entry in use; -11 a page that is
// no heap page; -19 bytes that lie outside the data area.
Code ReadPiece(const Db& db, int32_t address, HeapEntry& piece, const uint8_t*& page) {
  const int32_t number = layout::AddressPage(address);
  const int32_t entry = layout::AddressOffset(address);
  if (!PageInFile(db, number) || !db.Heap().EntryOffsetValid(entry)) return QnErrNotDataPage;
  const RangeLock lock = LockPage(db, number);
  if (!lock.held()) return QnErrLockFailed;
  if (const Code rc = PageIo(db, number, Transfer::kRead); !rc.ok())
    return rc == QnErrShortPage ? Code(QnErrNotDataPage) : rc;
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  page = buffer;
  if (bytes::GetWord(buffer, layout::page::kKind) != layout::kind::kHeap) return QnErrBadPageKind;
  piece = HeapEntry::Decode(buffer + entry);
  if (!piece.InUse()) return QnErrNotDataPage;
  if (piece.dataOffset < db.Heap().DataStart() || piece.length < 1 ||
      piece.length > db.pageSize - piece.dataOffset)
    return QnErrNotInChain;
  return QnOk;
}

// The first piece of the record's portion must start the chain and belong
// to the record: -16 otherwise.
Code CheckFirstPiece(const Db& db, int32_t first, int32_t owner, int32_t& total) {
  HeapEntry piece;
  const uint8_t* page = nullptr;
  if (const Code rc = ReadPiece(db, first, piece, page); !rc.ok()) return rc;
  if (piece.sequence != 0 || piece.backLink != owner) return kNotFirstPiece;
  total = piece.total;
  if (total < 0 || total > kLongestPortion) return QnErrNotInChain;
  return QnOk;
}

// Copies the pieces of the chain into out (capacity bytes); -2 when the
// portion does not fit.
Code CopyPieces(const Db& db, int32_t first, int32_t total, uint8_t* out, int32_t capacity) {
  if (capacity < total) return QnErrTableFull;
  int32_t at = 0;
  int32_t address = first;
  // The stored sequence numbers are 16-bit: a chain longer than they can
  // count wraps the counter below zero and is refused.
  for (int16_t sequence = 0; address != 0; ++sequence) {
    if (sequence < 0) return QnErrNotInChain;
    HeapEntry piece;
    const uint8_t* page = nullptr;
    if (const Code rc = ReadPiece(db, address, piece, page); !rc.ok()) return rc;
    if (piece.length > capacity - at) return QnErrTableFull;
    std::memcpy(out + at, page + piece.dataOffset, static_cast<size_t>(piece.length));
    int32_t crc = 0;
    if (QnCrc32(out + at, piece.length, crc) != piece.crc) return QnErrVarCrc;
    if (piece.sequence != sequence) return QnErrNotInChain;
    at += piece.length;
    address = piece.next;
  }
  return at == total ? Code(QnOk) : Code(QnErrNotInChain);
}

// One attempt at reading the portion into text's storage.
Code TryReadPortion(const Db& db, const RecordLocks& locks, int32_t owner, std::string& text,
                    int16_t lockMode, int32_t& total) {
  total = 0;
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const RangeLock record = LockPage(db, layout::AddressPage(owner));
  if (!record.held()) return QnErrLockFailed;
  SlotFields slot;
  if (const Code rc = ReadSlotFields(db, owner, slot); !rc.ok()) return rc;
  if (TakesLock(lockMode) && BusyForPortion(locks, owner, slot.lockCount))
    return FailsWhenBusy(lockMode) ? Code(QnErrBusy) : Code(kRetry);
  if (slot.portion != 0) {
    if (const Code rc = CheckFirstPiece(db, slot.portion, owner, total); !rc.ok()) return rc;
    const auto capacity = static_cast<int32_t>(text.size());
    if (const Code rc = CopyPieces(db, slot.portion, total, reinterpret_cast<uint8_t*>(text.data()),
                                   capacity);
        !rc.ok())
      return rc;
  }
  return header.Finish(ApplyPortionLockMode(db, locks, owner, lockMode));
}

// ---------------------------------------------------------------------------
// Writing a chain.
// ---------------------------------------------------------------------------

// A heap page with room for a piece of length bytes and a free directory
// entry: the first such page of the heap-page chain for a piece that may
// share a page, else a new page. The page is locked on return, in lock.
Code FindHeapSpace(const Db& db, int32_t length, int32_t& page, int32_t& entry, RangeLock& lock) {
  const int32_t shareable = (db.pageSize - 46) / 2;
  if (length <= shareable) {
    int32_t candidate = 0;
    if (const Code rc = ReadHeaderLong(db, layout::hdr::kFirstHeapPage, candidate); !rc.ok()) return rc;
    ChainWalk walk(db);
    while (candidate != 0) {
      if (!walk.Enter(candidate)) return QnErrNotInChain;
      RangeLock held = LockPage(db, candidate);
      if (!held.held()) return QnErrLockFailed;
      int32_t offset = 0;
      const Code rc = FindFreeHeapEntry(db, candidate, offset);
      Code brc = QnOk;
      uint8_t* p = PageBytes(db, brc);
      const HeapPageView heap(p, db.Heap());
      if (rc.ok() && offset != 0 && heap.freeBytes() >= length) {
        page = candidate;
        entry = offset;
        lock = std::move(held);
        return QnOk;
      }
      const int32_t next = p != nullptr ? heap.next() : 0;
      held.Release();
      if (!rc.ok()) return rc;
      if (next == candidate) return QnErrNotInChain;
      candidate = next;
    }
  }
  if (const Code rc = AllocPage(db, page); !rc.ok()) return rc;
  if (const Code rc = PageList(db, page, layout::kind::kHeap, true, PageLockMode::kWaitKeep); !rc.ok())
    return rc;
  RangeLock kept = AdoptPageLock(db, page);
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* p = PageBytes(db, rc);
  HeapPageView(p, db.Heap()).setFreeBytes(db.Heap().LargestPiece());
  entry = layout::heap::kDirectory;
  lock = std::move(kept);
  return QnOk;
}

// Stores one piece in the heap page in the buffer (locked by the caller).
Code StorePiece(const Db& db, int32_t page, int32_t entry, const uint8_t* bytesIn, const HeapEntry& piece) {
  Code rc = QnOk;
  uint8_t* p = PageBytes(db, rc);
  if (p == nullptr) return rc;
  HeapPageView heap(p, db.Heap());
  const int32_t freeBytes = heap.freeBytes();
  const int32_t at = db.pageSize - freeBytes;
  if (freeBytes < piece.length || at < db.Heap().DataStart()) return QnErrNotInChain;
  std::memcpy(p + at, bytesIn, static_cast<size_t>(piece.length));
  heap.setFreeBytes(freeBytes - piece.length);
  HeapEntry stored = piece;
  stored.dataOffset = at;
  int32_t crc = 0;
  stored.crc = QnCrc32(bytesIn, piece.length, crc);
  stored.Encode(heap.EntryBytes(entry));
  return PageIo(db, page, Transfer::kWrite);
}

// Writes text as a new chain owned by the record; first receives the first
// piece's address. The caller holds the header-page lock, and a chain that
// fails part-way is taken back with its change.
Code WriteChain(const Db& db, const std::string& text, int32_t owner, int32_t& first) {
  first = 0;
  const auto total = static_cast<int32_t>(text.size());
  const int32_t largest = db.Heap().LargestPiece();
  if (largest < 1) return QnErrBadPageKind;
  int32_t previous = 0;
  Code rc = QnOk;
  for (int32_t at = 0, sequence = 0; at < total && rc.ok(); ++sequence) {
    HeapEntry piece;
    piece.length = total - at < largest ? total - at : largest;
    piece.backLink = previous == 0 ? owner : previous;
    piece.total = total;
    piece.sequence = static_cast<int16_t>(sequence);
    int32_t page = 0, entry = 0;
    {
      RangeLock lock = RangeLock::None();
      rc = FindHeapSpace(db, piece.length, page, entry, lock);
      if (!rc.ok()) break;
      rc = StorePiece(db, page, entry, reinterpret_cast<const uint8_t*>(text.data()) + at, piece);
    }
    if (!rc.ok()) break;
    const int32_t address = layout::MakeAddress(page, entry);
    if (previous == 0) {
      first = address;
    } else {
      const RangeLock lock = LockPage(db, layout::AddressPage(previous));
      rc = lock.held() ? WriteLong(db, layout::AddressPage(previous),
                                   layout::AddressOffset(previous) + layout::heapentry::kNextPiece, address)
                       : Code(QnErrLockFailed);
    }
    previous = address;
    at += piece.length;
  }
  // The pieces of a chain that failed part-way go with the caller's change.
  if (!rc.ok()) first = 0;
  return rc;
}

Code TryWritePortion(const Db& db, const RecordLocks& locks, int32_t owner, int32_t currentCrc,
                     const std::string& text, int16_t lockMode, PortionSwitch& switched) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (const Code rc = CheckBusyFlag(db); !rc.ok()) return rc;
  const int32_t recordPage = layout::AddressPage(owner);
  const RangeLock record = LockPage(db, recordPage);
  if (!record.held()) return QnErrLockFailed;
  SlotFields slot;
  if (const Code rc = ReadSlotFields(db, owner, slot); !rc.ok()) return rc;
  if (BusyForPortion(locks, owner, slot.lockCount))
    return FailsWhenBusy(lockMode) ? Code(QnErrBusy) : Code(kRetry);
  if (currentCrc != 0 && slot.crc != currentCrc) return QnErrChanged;
  int32_t oldTotal = 0;
  if (slot.portion != 0) {
    if (const Code rc = CheckFirstPiece(db, slot.portion, owner, oldTotal); !rc.ok()) return rc;
  }
  int32_t first = 0;
  if (!text.empty()) {
    if (const Code rc = WriteChain(db, text, owner, first); !rc.ok()) return rc;
  }
  const int32_t slotField = layout::AddressOffset(owner) + layout::slot::kVarAddress;
  if (const Code rc = WriteLong(db, recordPage, slotField, first); !rc.ok()) return rc;
  if (slot.portion != 0) {
    if (const Code rc = FreeHeapChain(db, slot.portion); !rc.ok()) return rc;
  }
  if (const Code rc = header.Finish(QnOk); !rc.ok()) return rc;
  switched = {true, first};
  // The portion is stored: a lock that cannot be taken now is reported,
  // and the portion stays.
  return ApplyPortionLockMode(db, locks, owner, lockMode);
}

}  // namespace

Code ReadPortion(const Db& db, const RecordLocks& locks, int32_t owner, std::string& text,
                 int16_t lockMode, int32_t& total) {
  Backoff wait;
  for (;;) {
    const Code rc = TryReadPortion(db, locks, owner, text, lockMode, total);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

Code WritePortion(const Db& db, const RecordLocks& locks, int32_t owner, int32_t currentCrc,
                  const std::string& text, int16_t lockMode, PortionSwitch& switched) {
  Backoff wait;
  for (;;) {
    const Code rc = TryWritePortion(db, locks, owner, currentCrc, text, lockMode, switched);
    if (rc != kRetry) return rc;
    if (!wait.PauseUnlessCancelled()) return QnErrBusy;
  }
}

}  // namespace quarn::detail
