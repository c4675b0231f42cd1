/*
 * Ties a read without locks to the page cache: begun under the journal's emptied mark, confirmed
 * only while that mark stands, and ended by the destructor, confirmed or not.
 */
#include "pager/unlocked_read.h"

#include "pager/page_cache.h"
#include "pager/page_io.h"
#include "pager/recovery.h"

namespace quarn::detail {

UnlockedRead::UnlockedRead(const Db& db) : db_(db), possible_(CanLookWithoutLock(db)) {
  if (possible_) CacheOf(db_).BeginMarkRead(db_.pager->journal.emptiedMark);
}

UnlockedRead::~UnlockedRead() {
  if (possible_) CacheOf(db_).EndMarkRead();
}

bool UnlockedRead::Confirm() {
  if (!possible_ || !NoChangeSinceLastLook(db_)) return false;
  CacheOf(db_).ConfirmMarkRead();
  return true;
}

}  // namespace quarn::detail
