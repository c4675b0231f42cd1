// A read that takes no lock at all, vouched for by the journal's emptied
// mark (pager/recovery.h, NoChangeSinceLastLook).
//
// The read looks only at what every change writes through the journal: a
// record's bytes and CRC and its data page's slot list. It reads, then asks
// the journal: if the journal is still emptied with the mark this program
// last saw under the header-page lock (or wrote itself), no change began or
// ended since then, so what was read is what the last change to finish
// before the question left, whole.
//
// The pages such a read took from the file are kept under that mark
// (pager/page_cache.h), and the next such read under the same mark is
// served from them; it asks the journal after it all the same, so a page
// served so is one that no change has written since it was read. A read
// served so costs one call (the journal's header) instead of two. On a
// local disk both reads are copies out of memory maps (os/mapped_reads.h).
#pragma once

#include "os/mapped_reads.h"
#include "pager/db.h"

namespace quarn::detail {

class UnlockedRead {
 public:
  // Opens the read when the journal can vouch for one at all
  // (CanLookWithoutLock: a mark is known, on a local disk).
  explicit UnlockedRead(const Db& db);
  ~UnlockedRead();
  UnlockedRead(const UnlockedRead&) = delete;
  UnlockedRead& operator=(const UnlockedRead&) = delete;

  // false when the read cannot be vouched for: it must not be made.
  bool possible() const { return possible_; }
  // Asked once the read is done: whether no change began or ended since
  // this program last looked. Only then may what was read be used, and the
  // pages it read serve the next such read.
  bool Confirm();

 private:
  const Db& db_;
  bool possible_;
  MappedReadScope mapped_;  // such a read's doubts go to the locks
};

}  // namespace quarn::detail
