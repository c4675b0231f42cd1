#include "record/slots.h"

#include <algorithm>
#include <optional>

#include "format/bytes.h"
#include "format/layout.h"
#include "pager/chains.h"
#include "pager/page_io.h"
#include "record/data_page_read.h"

namespace quarn::detail {

namespace {

namespace dp = layout::datapage;

Code WritePage(const Db& db, int32_t page) { return PageIo(db, page, Transfer::kWrite); }

// Stores the record with its CRC-32 in the slot of the data page in the
// buffer, writes the page and counts the record.
Code StoreRecord(const Db& db, DataPageView& data, int32_t page, int32_t slot, const uint8_t* record,
                 int32_t crc, int32_t& address) {
  data.StoreRecord(slot, record, crc);
  if (const Code rc = WritePage(db, page); !rc.ok()) return rc;
  if (const Code rc = AddHeaderLong(db, layout::hdr::kActiveRecords, 1); !rc.ok()) return rc;
  address = layout::MakeAddress(page, slot);
  return QnOk;
}

// A page that had no record in use joins the data-page chain again when it
// gets one, unless it is still a member: a page is never linked twice.
Code LinkIfAbsent(const Db& db, int32_t page) {
  bool linked = false;
  if (const Code rc = DataPageLinked(db, page, linked); !rc.ok()) return rc;
  if (linked) return QnOk;
  return PageList(db, page, layout::kind::kData, true, PageLockMode::kNone);
}

// Takes the first free slot of the slot chain's head page, which the caller
// has locked. taken stays false when the page has no free slot after all
// (it then leaves the slot chain).
Code TakeFromHead(const Db& db, int32_t page, int32_t chainCount, const uint8_t* record,
                  int32_t crc, int32_t& address, bool& taken) {
  taken = false;
  DataPageRead read;
  if (const Code rc = read.Load(db, page); !rc.ok()) return rc;
  if (const Code rc = read.Check(QnErrNotInChain, QnErrNotInChain); !rc.ok()) return rc;
  DataPageView& data = read.page();
  const int32_t nextOnChain = data.slotNext();
  const auto leaveSlotChain = [&]() -> Code {
    if (const Code rc = WriteHeaderLong(db, layout::hdr::kFirstSlotPage, nextOnChain); !rc.ok())
      return rc;
    return WriteHeaderLong(db, layout::hdr::kSlotPageCount, chainCount > 1 ? chainCount - 1 : 0);
  };
  const int16_t freeSlots = read.slots().freeSlots();
  if (freeSlots == 0) return leaveSlotChain();
  const bool wasEmpty = freeSlots == db.Slots().SlotsPerPage();
  const int32_t slot = data.PopFreeSlot();
  if (data.full()) {
    if (const Code rc = leaveSlotChain(); !rc.ok()) return rc;
  }
  if (wasEmpty) {
    if (const Code rc = WritePage(db, page); !rc.ok()) return rc;
    if (const Code rc = LinkIfAbsent(db, page); !rc.ok()) return rc;
    if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  }
  taken = true;
  return StoreRecord(db, data, page, slot, record, crc, address);
}

// A new data page at the head of the data-page chain. When it has a slot
// left after this record it also goes to the head of the slot chain, above
// the pages that were there (they stay reachable even when the old head
// could not be locked).
Code TakeFromNewPage(const Db& db, const uint8_t* record, int32_t crc, int32_t& address) {
  int32_t page = 0;
  if (const Code rc = AllocPage(db, page); !rc.ok()) return rc;
  const std::optional<RangeLock> lock = LockPageUnlessHeld(db, page, QnWaitOnce);
  if (lock && !lock->held()) return lock->code();
  if (const Code rc = PageList(db, page, layout::kind::kData, true, PageLockMode::kNone); !rc.ok())
    return rc;
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  int32_t head = 0, count = 0;
  rc = ReadHeaderLong(db, layout::hdr::kFirstSlotPage, head);
  if (rc.ok()) rc = ReadHeaderLong(db, layout::hdr::kSlotPageCount, count);
  // A chain without a head, or without a member, is empty whatever the
  // other field says; and no chain has more members than a file has pages.
  if (count <= 0 || head == 0) head = count = 0;
  count = std::min(count, layout::kMaxPageNumber);
  DataPageView data(buffer, db.Slots());
  data.FormatSlots();
  const int32_t slot = data.PopFreeSlot();
  if (rc.ok() && !data.full()) {
    data.setSlotNext(head);
    rc = WriteHeaderLong(db, layout::hdr::kFirstSlotPage, page);
    if (rc.ok()) rc = WriteHeaderLong(db, layout::hdr::kSlotPageCount, count + 1);
  }
  if (!rc.ok()) return rc;
  return StoreRecord(db, data, page, slot, record, crc, address);
}

// One record fewer; the last one gone empties the data-page chain (its
// pages stay on the slot chain with every slot free).
Code CountRecordGone(const Db& db) {
  int32_t active = 0;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kActiveRecords, active); !rc.ok()) return rc;
  active = active > 1 ? active - 1 : 0;
  if (const Code rc = WriteHeaderLong(db, layout::hdr::kActiveRecords, active); !rc.ok()) return rc;
  if (active > 0) return QnOk;
  for (const int32_t field : {layout::hdr::kFirstDataPage, layout::hdr::kLastDataPage,
                              layout::hdr::kDataPageCount})
    if (const Code rc = WriteHeaderLong(db, field, 0); !rc.ok()) return rc;
  return QnOk;
}

}  // namespace

namespace {

int32_t SlotsOfPages(const Db& db, int64_t pages) {
  pages = std::clamp<int64_t>(pages, 0, int64_t{layout::kMaxPageNumber} + 1);
  return static_cast<int32_t>(pages * std::max<int32_t>(1, db.Slots().SlotsPerPage()));
}

}  // namespace

int32_t FileSlots(const Db& db) { return SlotsOfPages(db, FilePages(db)); }

int32_t FileSlotsAtLeast(const Db& db) { return SlotsOfPages(db, CacheOf(db).PagesAtLeast()); }

int32_t RecordCrc(const Db& db, const uint8_t* record) {
  int32_t crc = 0;
  return QnCrc32(record, db.recordLength, crc);
}

Code TakeSlot(const Db& db, const uint8_t* record, int32_t crc, int32_t& address) {
  address = 0;
  // The slot chain's head and count lie side by side: one read.
  static_assert(layout::hdr::kSlotPageCount == layout::hdr::kFirstSlotPage + 4);
  uint8_t chain[8] = {};
  if (const Code rc = ReadBytes(db, kHeaderPage, layout::hdr::kFirstSlotPage, chain, 8); !rc.ok())
    return rc;
  const int32_t head = bytes::GetLong(chain, 0);
  const int32_t count = bytes::GetLong(chain, 4);
  if (count > 0 && head != 0) {
    if (!PageInFile(db, head)) return QnErrNotInChain;
    // A page the change holds is taken without its lock (pager/page_io.h,
    // LockPageUnlessHeld). The head of the slot chain read from the file is
    // still locked as the slot chain's rule has it: a head that cannot be
    // locked within the lock timeout is passed by for a new page, which
    // keeps the older pages reachable below it.
    const std::optional<RangeLock> lock = LockPageUnlessHeld(db, head, db.lockTimeout);
    if (!lock || lock->held()) {
      bool taken = false;
      const Code rc = TakeFromHead(db, head, count, record, crc, address, taken);
      if (!rc.ok() || taken) return rc;
    }
  }
  return TakeFromNewPage(db, record, crc, address);
}

Code ReleaseSlot(const Db& db, int32_t address) {
  const int32_t page = layout::AddressPage(address);
  const int32_t slot = layout::AddressOffset(address);
  if (!PageInFile(db, page) || !db.Slots().OffsetValid(slot)) return QnErrNotDataPage;
  DataPageRead read;
  if (const Code rc = read.Load(db, page); !rc.ok()) return rc;
  if (const Code rc = read.Check(QnErrNotDataPage, QnErrNotInChain); !rc.ok()) return rc;
  // Freeing a slot twice would list it twice.
  if (read.slots().IsFree(slot)) return QnErrNotDataPage;
  DataPageView& data = read.page();
  const bool wasFull = data.full();
  data.PushFreeSlot(slot);
  if (wasFull) {
    int32_t head = 0;
    if (const Code rc = ReadHeaderLong(db, layout::hdr::kFirstSlotPage, head); !rc.ok()) return rc;
    data.setSlotNext(head);
    if (const Code rc = WriteHeaderLong(db, layout::hdr::kFirstSlotPage, page); !rc.ok()) return rc;
    if (const Code rc = AddHeaderLong(db, layout::hdr::kSlotPageCount, 1); !rc.ok()) return rc;
  }
  if (const Code rc = WritePage(db, page); !rc.ok()) return rc;
  return CountRecordGone(db);
}

}  // namespace quarn::detail
