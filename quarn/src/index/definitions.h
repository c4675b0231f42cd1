// Finding an index's definition by name in the index-definition page, the
// locks that guard definitions, and the fields of a definition that tree
// operations change (root, change counter).
//
// Two locks guard definitions. The header-page lock is held by every
// reader and writer of the index-definition page as a whole (look-ups by
// name, the index directory, use counts, index creation and removal), so
// they never overlap. The index lock (the whole definition entry) is held
// by every tree search, insert, delete and cursor move of that index that
// does not hold the header-page lock, and by every change of the index: it
// keeps seeks, which take no header-page lock, apart from the index's
// changes, and from the entry's move when an index before it is removed.
//
// (The page's first 10 bytes were once locked as well, inside the
// header-page lock and around the taking of an index lock. Every program
// that took that lock held the header-page lock already, so it kept no one
// out that the header-page lock did not; the index lock alone guards the
// entry, and removal locks the entries it moves.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/keys.h"
#include "os/code.h"
#include "os/range_lock.h"
#include "pager/db.h"
#include "pager/header_lock.h"

namespace quarn::detail {

// A definition looked up by name. While the object lives and found() holds,
// the header-page lock is held and the descriptor is filled (except the
// segment table); otherwise no lock stays.
class DefinitionLookup {
 public:
  DefinitionLookup(const Db& db, const std::string& name, IndexDescriptor& index);

  bool found() const { return code_ == QnOk; }
  // 0 found; -23 an empty or too long name, no index-definition page, no
  // indexes, or no index of that name; -11 a damaged definition page; lock
  // and page errors.
  Code code() const { return code_; }
  // The index-definition page as read: in place where the change or the
  // page cache holds it, so valid until the next page transfer.
  const uint8_t* page() const { return bytes_; }
  // The operation's result, for the header lock's release.
  Code Finish(Code rc) { return header_ ? header_->Finish(rc) : rc; }

 private:
  Code Find(const Db& db, const std::string& name, IndexDescriptor& index);

  std::optional<HeaderLock> header_;
  std::vector<uint8_t> page_;  // a copy, where nothing holds the page
  const uint8_t* bytes_ = nullptr;
  int16_t code_ = QnOk;
};

// Loads the named index's definition into the descriptor, segment table
// included, and checks it: -23 no such index, -11 a definition no index
// creation could have written (segments, node capacity, minimum fill). No
// lock stays held.
Code LoadIndex(const Db& db, const std::string& name, IndexDescriptor& index);

// What a holder of an index lock does with the index. kReadKept takes no
// lock at all: see IndexLock.
enum class IndexAccess { kRead, kReadKept, kChange };

// The index lock of the loaded index (its whole definition entry), held
// while the object lives, with the entry's root, minimum fill and change
// counter read under it into the descriptor: a tree that another program
// changed meanwhile is walked as it now stands.
//
// A reader that holds the header-page lock takes none: every change of an
// index's tree or entry is made under the header-page lock (key inserts and
// deletes run only inside record changes and index builds, which hold it;
// so do index removal, the use counts and the minimum fill), so this
// program's header-page lock keeps them all out already. Every change takes
// the lock, to keep out the seeks of other programs, which hold no
// header-page lock.
//
// A read of kept pages only (kReadKept) takes no lock. It reads the entry
// as the file holds it now and goes on only when the cache keeps pages of
// the index under the very values it finds; every page the operation then
// reads must be one of those (a read of any other answers kNotKept, and
// the operation is done again under the lock). Such an operation sees the
// index as the last change that finished before the entry was read left
// it, which is what it would have seen had it taken the lock then:
// - A change of the index's pages changes the entry, and a change that is
//   still running when the entry is read has not finished, so the index as
//   it stood before that change is the index the kept pages hold, and the
//   pages it has written already are never read here.
// - A change taken back after its program died advances the counter of
//   every index it may have touched (pager/recovery.h), so pages kept from
//   its half are never found under the values read afterwards.
// - An unlocked read of the entry may meet a write of it halfway; bytes of
//   two states match the kept values only where both states agree, and a
//   change always moves the counter, so a torn read matches old values
//   only when all of them are old.
// The descriptor's entry fields may have been read when it answers kNotKept:
// the caller puts them back before it takes the lock. It needs a file system
// on which every read sees every write that came before it (a local disk): on a network file system a client may answer a
// read without a lock from what it cached earlier, so there the lock is
// always taken.
//
// While it lives the file's page cache serves the index's pages kept from
// earlier operations, if the entry still holds the values they were kept
// under (pager/page_cache.h); a change tells the cache the entry's values
// it left, so that the pages it wrote stay good for the next operation.
class IndexLock {
 public:
  IndexLock(const Db& db, IndexDescriptor& index, IndexAccess access);
  ~IndexLock();
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  // 0, or the code of the lock or of the entry's read.
  Code code() const { return code_; }
  bool held() const { return code_ == QnOk; }

 private:
  void EnterKept(const Db& db, IndexDescriptor& index);

  Db db_;
  IndexDescriptor& index_;
  IndexAccess access_;
  int16_t code_ = QnOk;
  bool entered_ = false;
  RangeLock entry_ = RangeLock::None();
};

// Every index lock of the database at once, for a batch, or for a change
// that works on the indexes in turn under the header-page lock: the used
// part of the index-definition page, one range, instead of a lock and an
// unlock per index. The index locks taken while it is held lie inside it
// and cost nothing. A definition page that does not show where its entries
// end leaves each index to its own lock. For a change, no lock is taken
// while none of its pages has reached the file: the write-out locks what it
// writes (pager/change.h, ChangeStillInMemory).
enum class IndexLocksFor { kBatch, kChange };
class AllIndexLocks {
 public:
  AllIndexLocks(const Db& db, IndexLocksFor use);
  Code code() const { return code_; }
  bool held() const { return code_ == QnOk; }

 private:
  int16_t code_ = QnOk;
  RangeLock range_ = RangeLock::None();
};

// A field of the loaded index's definition entry: its page and offset.
int32_t DefinitionPage(const IndexDescriptor& index);
int32_t DefinitionField(const IndexDescriptor& index, int32_t field);

// Writes the root field of the definition and the descriptor.
Code StoreRoot(const Db& db, IndexDescriptor& index, int32_t page);

// Advances the change counter in the file and in the descriptor, read from
// the file just before (the caller holds the index lock).
Code AdvanceChangeCounter(const Db& db, IndexDescriptor& index);

}  // namespace quarn::detail
