#include "record/physical_order.h"

#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/data_page_read.h"

namespace quarn::detail {

namespace {

// Scans from slot index `from` of page onward in the direction given,
// leaving the first used slot found in address (0: ran off the chain).
//
// The moves in physical order and index builds hold the header-page lock,
// under which every program that changes a data page's chain links, slot
// list or records works; the page lock would keep out only the record lock
// counts, which a scan does not read. Under the header-page lock the pages
// are therefore read without their locks.
Code Scan(const Db& db, int32_t page, int32_t from, bool forward, int32_t& address) {
  address = 0;
  ChainWalk walk(db);
  while (page != 0) {
    if (!walk.Enter(page)) return QnErrNotInChain;
    DataPageRead read;
    const bool unlocked = HoldsHeaderLock(db);
    if (const Code rc = read.Load(db, page, unlocked ? PageLockMode::kNone : PageLockMode::kWaitUnlock);
        !rc.ok())
      return rc;
    if (const Code rc = read.Check(QnErrNotInChain, QnErrNotInChain); !rc.ok()) return rc;
    const int32_t link = forward ? read.page().prev() : read.page().next();
    if (const int32_t offset = read.slots().FirstUsed(from, forward); offset != 0) {
      address = layout::MakeAddress(page, offset);
      return QnOk;
    }
    if (link == page) return QnErrNotInChain;
    page = link;
    from = forward ? 0 : db.Slots().SlotsPerPage() - 1;
  }
  return QnOk;
}

}  // namespace

Code FirstPhysical(const Db& db, int32_t& address) {
  address = 0;
  int32_t tail = 0;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kLastDataPage, tail); !rc.ok()) return rc;
  return Scan(db, tail, 0, true, address);
}

Code LastPhysical(const Db& db, int32_t& address) {
  address = 0;
  int32_t head = 0;
  if (const Code rc = ReadHeaderLong(db, layout::hdr::kFirstDataPage, head); !rc.ok()) return rc;
  return Scan(db, head, db.Slots().SlotsPerPage() - 1, false, address);
}

Code StepPhysical(const Db& db, int32_t from, bool forward, int32_t& address) {
  address = 0;
  const int32_t offset = layout::AddressOffset(from);
  if (!db.Slots().OffsetValid(offset)) return QnErrNotDataPage;
  const int32_t index = db.Slots().Index(offset) + (forward ? 1 : -1);
  return Scan(db, layout::AddressPage(from), index, forward, address);
}

}  // namespace quarn::detail
