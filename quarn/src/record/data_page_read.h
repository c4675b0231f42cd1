// How every operation on the records of a data page starts: the page read
// into the page buffer, its kind checked and its free-slot list mapped
// (into the record work block).
#pragma once

#include <cstdint>
#include <optional>

#include "format/data_page.h"
#include "os/code.h"
#include "pager/db.h"
#include "pager/page_io.h"

namespace quarn::detail {

class DataPageRead {
 public:
  // Reads the page, with the page lock mode, and maps its free slots when
  // it is a data page. 0 or the page I/O or memory error.
  Code Load(const Db& db, int32_t page, PageLockMode mode = PageLockMode::kNone);

  // After a successful Load: 0, notDataPage for a page of another kind,
  // brokenList for a free-slot list that meets an offset that is no slot, a
  // slot twice, or more links than slots.
  Code Check(Code notDataPage, Code brokenList) const;

  DataPageView& page() { return *page_; }
  const SlotMap& slots() const { return *slots_; }

 private:
  std::optional<DataPageView> page_;
  std::optional<SlotMap> slots_;
  bool sound_ = false;
};

}  // namespace quarn::detail
