#include "index/definitions.h"

#include "format/index_entry.h"
#include "format/layout.h"
#include "format/names.h"
#include "index/index_directory.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace ld = layout::idxdef;

namespace {

void FillDescriptor(const Db& db, const uint8_t* entry, int32_t definitionAddress, IndexDescriptor& index) {
  const IndexEntryView e(entry);
  index.definitionAddress = definitionAddress;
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

RangeLock LockDefinitionPage(const Db& db, int32_t page) {
  return RangeLock(db.file, PagePosition(db, page), layout::idxpage::kLockLength, QnWaitUntilCancel);
}

DefinitionLookup::DefinitionLookup(const Db& db, const std::string& name, IndexDescriptor& index) {
  index.name = PadIndexName(name);
  code_ = Find(db, name, index);
  if (!found()) {
    definitionPage_.reset();
    header_.reset();
  }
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
  definitionPage_.emplace(LockDefinitionPage(db, defPage));
  if (!definitionPage_->held()) return definitionPage_->code();
  if (const Code rc = ReadPageCopy(db, defPage, page_); !rc.ok()) return rc;
  bool found = false;
  const Code walk = WalkIndexEntries(page_.data(), db.pageSize, count, 1, [&](int32_t offset, int32_t) {
    found = NameKey(IndexEntryView(page_.data() + offset).name()) == wanted;
    if (found) FillDescriptor(db, page_.data() + offset, layout::MakeAddress(defPage, offset), index);
    return !found;
  });
  if (!walk.ok()) return walk;
  return found ? Code(QnOk) : Code(QnErrNoSuchIndex);
}

Code LoadIndex(const Db& db, const std::string& name, IndexDescriptor& index) {
  DefinitionLookup lookup(db, name, index);
  if (!lookup.found()) return lookup.code();
  const uint8_t* entry = lookup.page().data() + layout::AddressOffset(index.definitionAddress);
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

IndexLock::IndexLock(const Db& db, const IndexDescriptor& index) {
  const RangeLock page = LockDefinitionPage(db, DefinitionPage(index));
  if (!page.held()) {
    code_ = page.code();
    return;
  }
  entry_ = RangeLock(db.file, EntryPosition(db, index), EntryLength(index), QnWaitUntilCancel);
  code_ = entry_.code();
}

int32_t DefinitionPage(const IndexDescriptor& index) { return layout::AddressPage(index.definitionAddress); }

int32_t DefinitionField(const IndexDescriptor& index, int32_t field) {
  return layout::AddressOffset(index.definitionAddress) + field;
}

Code RefreshRootAndCounter(const Db& db, IndexDescriptor& index) {
  uint8_t entry[ld::kFixedSize];
  if (const Code rc = ReadBytes(db, DefinitionPage(index), DefinitionField(index, 0), entry, ld::kFixedSize);
      !rc.ok())
    return rc;
  const IndexEntryView e(entry);
  index.rootPage = e.root();
  index.minimumFill = e.minimumFill();
  index.changeCounter = e.changeCounter();
  return QnOk;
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
