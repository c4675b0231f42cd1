#include "index/definitions.h"

#include "format/index_entry.h"
#include "format/layout.h"
#include "format/names.h"
#include "index/index_directory.h"
#include "os/mapped_reads.h"
#include "pager/change.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace ld = layout::idxdef;

namespace {

void FillDescriptor(const Db& db, const uint8_t* entry, int32_t definitionAddress, IndexDescriptor& index) {
  const IndexEntryView e(entry);
  index.definitionAddress = definitionAddress;
  index.stamp = e.stamp();
  index.rootPage = e.root();
  index.unique = e.unique();
  index.segmentCount = e.segmentCount();
  index.keyLength = e.keyLength();
  index.minimumFill = e.minimumFill();
  index.useCount = e.useCount();
  index.changeCounter = e.changeCounter();
  index.geometry = ComputeNodeGeometry(db.pageSize, index.keyLength);
  index.depth = 0;
}

int64_t EntryPosition(const Db& db, const IndexDescriptor& index) {
  return PagePosition(db, DefinitionPage(index)) + layout::AddressOffset(index.definitionAddress);
}

int64_t EntryLength(const IndexDescriptor& index) { return IndexEntrySize(index.segmentCount); }

}  // namespace

DefinitionLookup::DefinitionLookup(const Db& db, const std::string& name, IndexDescriptor& index) {
  index.name = PadIndexName(name);
  code_ = Find(db, name, index);
  if (!found()) header_.reset();
}

Code DefinitionLookup::Find(const Db& db, const std::string& name, IndexDescriptor& index) {
  const std::string wanted = NameKey(name);
  if (wanted.empty() || static_cast<int32_t>(wanted.size()) > ld::kNameLen) return QnErrNoSuchIndex;
  header_.emplace(db);
  if (!header_->held()) return header_->code();
  int32_t defPage = 0;
  int16_t count = 0;
  if (const Code rc = ReadIndexDirectoryHead(db, defPage, count); !rc.ok()) return rc;
  if (defPage == 0 || count <= 0) return QnErrNoSuchIndex;
  if (!PageInFile(db, defPage)) return QnErrBadPageKind;
  bytes_ = KeptPageBytes(db, defPage);
  if (bytes_ == nullptr) {
    if (const Code rc = ReadPageCopy(db, defPage, page_); !rc.ok()) return rc;
    bytes_ = page_.data();
  }
  bool found = false;
  const Code walk = WalkIndexEntries(bytes_, db.pageSize, count, 1, [&](int32_t offset, int32_t) {
    found = SameName(IndexEntryView(bytes_ + offset).storedName(), wanted);
    if (found) FillDescriptor(db, bytes_ + offset, layout::MakeAddress(defPage, offset), index);
    return !found;
  });
  if (!walk.ok()) return walk;
  return found ? Code(QnOk) : Code(QnErrNoSuchIndex);
}

Code LoadIndex(const Db& db, const std::string& name, IndexDescriptor& index) {
  DefinitionLookup lookup(db, name, index);
  if (!lookup.found()) return lookup.code();
  const uint8_t* entry = lookup.page() + layout::AddressOffset(index.definitionAddress);
  index.segments = IndexEntryView(entry).Segments(index.segmentCount);
  const Code rc = CheckSegments(index.segments, db.recordLength, index.keyLength);
  if (!rc.ok()) return rc;
  // A definition whose nodes could not hold four keys, or whose internal
  // split point lies outside U div 2 .. U - 1, was never written by index
  // creation: the tree code would have no sound split or fill rule.
  const int32_t u = index.geometry.internalCapacity;
  if (index.geometry.leafCapacity < layout::node::kMinLeafCapacity || index.minimumFill < u / 2 ||
      index.minimumFill > u - 1)
    return QnErrBadPageKind;
  return lookup.Finish(QnOk);
}

namespace {

// Whether the entry is still the descriptor's index: the same name, stamp
// and key. Another program that removes an index before it in the page
// moves it down, and the place may then hold another index or none.
bool SameIndex(const IndexEntryView& e, const IndexDescriptor& index) {
  return e.stamp() == index.stamp && SameName(e.storedName(), index.name) &&
         e.segmentCount() == index.segmentCount && e.keyLength() == index.keyLength &&
         e.unique() == index.unique;
}

// Root page, minimum fill and change counter of the definition entry into
// the descriptor, and what the page cache knows the index by. false when
// the entry is no longer the descriptor's index.
Code ReadEntryFields(const Db& db, IndexDescriptor& index, IndexIdentity& identity, IndexMark& mark,
                     bool& same) {
  uint8_t entry[ld::kFixedSize];
  if (const Code rc = ReadBytes(db, DefinitionPage(index), DefinitionField(index, 0), entry, ld::kFixedSize);
      !rc.ok())
    return rc;
  const IndexEntryView e(entry);
  same = SameIndex(e, index);
  if (!same) return QnOk;
  index.rootPage = e.root();
  index.minimumFill = e.minimumFill();
  index.changeCounter = e.changeCounter();
  identity = IndexIdentity{index.definitionAddress, e.stamp()};
  mark = IndexMark{e.root(), e.changeCounter(), e.firstPage(), e.lastPage()};
  return QnOk;
}

// Whether the index lock must be asked for: not by a reader under the
// header-page lock, nor by a change that has not written to the file yet
// (its write-out locks the indexes it writes), nor inside a range this
// program holds already.
bool NeedsEntryLock(const Db& db, const IndexDescriptor& index, IndexAccess access) {
  if (access == IndexAccess::kRead && HoldsHeaderLock(db)) return false;
  if (access == IndexAccess::kChange && ChangeStillInMemory(db)) return false;
  return !HoldsRange(db.file, EntryPosition(db, index), EntryLength(index));
}

}  // namespace

IndexLock::IndexLock(const Db& db, IndexDescriptor& index, IndexAccess access)
    : db_(db), index_(index), access_(access) {
  if (access == IndexAccess::kReadKept) {
    EnterKept(db, index);
    return;
  }
  // A kept descriptor whose entry moved is looked up by name once, and the
  // lock taken where the entry now lies.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (NeedsEntryLock(db, index, access)) {
      entry_ = RangeLock(db.file, EntryPosition(db, index), EntryLength(index), QnWaitUntilCancel);
      code_ = entry_.code();
      if (!held()) return;
    }
    IndexIdentity identity;
    IndexMark mark;
    bool same = false;
    code_ = ReadEntryFields(db, index, identity, mark, same);
    if (!held()) return;
    if (same) {
      CacheOf(db).EnterIndex(identity, mark);
      entered_ = true;
      return;
    }
    entry_.Release();
    code_ = attempt == 0 ? LoadIndex(db, index.name, index) : Code(QnErrNoSuchIndex);
    if (!held()) return;
  }
}

void IndexLock::EnterKept(const Db& db, IndexDescriptor& index) {
  code_ = kNotKept;
  // An index the cache keeps nothing of is not worth the read of its entry.
  FileCache& cache = CacheOf(db);
  if (QnFileSystemKind(db.file) != QnFsLocal ||
      !cache.KnowsIndex(IndexIdentity{index.definitionAddress, index.stamp}))
    return;
  IndexIdentity identity;
  IndexMark mark;
  bool same = false;
  // Read out of the file's map: an entry that differs takes the lock.
  const MappedReadScope mapped;
  if (!ReadEntryFields(db, index, identity, mark, same).ok() || !same ||
      !cache.EnterIndexIfKept(identity, mark))
    return;
  entered_ = true;
  code_ = QnOk;
}

IndexLock::~IndexLock() {
  if (!entered_) return;
  FileCache& cache = CacheOf(db_);
  IndexIdentity identity;
  IndexMark mark;
  bool same = false;
  // The entry as this change left it; when it cannot be read, the pages
  // kept under the old values simply go unused.
  if (access_ == IndexAccess::kChange && ReadEntryFields(db_, index_, identity, mark, same).ok() && same)
    cache.NoteOwnChange(mark);
  cache.LeaveIndex();
}

AllIndexLocks::AllIndexLocks(const Db& db, IndexLocksFor use) {
  // A change that holds all its pages in memory needs none (NeedsEntryLock).
  if (use == IndexLocksFor::kChange && ChangeStillInMemory(db)) return;
  int32_t defPage = 0;
  int16_t count = 0;
  int32_t freeBytes = 0;
  if (!ReadIndexDirectoryHead(db, defPage, count).ok() || defPage == 0 || count <= 0) return;
  if (!ReadLong(db, defPage, layout::idxpage::kFreeBytes, freeBytes).ok()) return;
  // A count outside the page tells nothing of where the entries end.
  if (freeBytes < 0 || freeBytes >= db.pageSize - layout::idxpage::kEntries) return;
  const int32_t used = db.pageSize - freeBytes;
  const int64_t start = PagePosition(db, defPage) + layout::idxpage::kEntries;
  if (HoldsRange(db.file, start, used - layout::idxpage::kEntries)) return;  // a batch's
  range_ = RangeLock(db.file, start, used - layout::idxpage::kEntries, QnWaitUntilCancel);
  code_ = range_.code();
}

int32_t DefinitionPage(const IndexDescriptor& index) { return layout::AddressPage(index.definitionAddress); }

int32_t DefinitionField(const IndexDescriptor& index, int32_t field) {
  return layout::AddressOffset(index.definitionAddress) + field;
}

Code StoreRoot(const Db& db, IndexDescriptor& index, int32_t page) {
  const Code rc = WriteLong(db, DefinitionPage(index), DefinitionField(index, ld::kRoot), page);
  if (rc.ok()) index.rootPage = page;
  return rc;
}

Code AdvanceChangeCounter(const Db& db, IndexDescriptor& index) {
  const int32_t next = NextChangeCounter(index.changeCounter);
  const Code rc = WriteLong(db, DefinitionPage(index), DefinitionField(index, ld::kChangeCounter), next);
  if (rc.ok()) index.changeCounter = next;
  return rc;
}

}  // namespace quarn::detail
