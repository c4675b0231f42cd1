// Removing an index: its pages go back to the free-page chain, then its
// definition entry leaves the index-definition page and the entries after
// it move down. The first pieces of the moved indexes' duplicate lists name
// their entry's address as owner, so they are pointed at the new place.
#include <cstring>
#include <string>
#include <vector>

#include "api/engine_state.h"
#include "api/handles.h"
#include "api/index_schema.h"
#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "format/names.h"
#include "index/definitions.h"
#include "index/duplist.h"
#include "pager/chains.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/records.h"

namespace quarn::detail {

namespace {

namespace ld = layout::idxdef;

IndexDescriptor& Index() { return Engine().index; }

Code ReadEntryWord(const Db& db, int32_t field, int16_t& value) {
  return ReadWord(db, DefinitionPage(Index()), DefinitionField(Index(), field), value);
}
Code ReadEntryLong(const Db& db, int32_t field, int32_t& value) {
  return ReadLong(db, DefinitionPage(Index()), DefinitionField(Index(), field), value);
}

// -12 while a handle has the index selected.
Code CheckNotInUse(const Db& db) {
  int16_t uses = 0;
  if (const Code rc = ReadEntryWord(db, ld::kUseCount, uses); !rc.ok()) return rc;
  return uses != 0 ? Code(QnErrBusy) : Code(QnOk);
}

// Frees every page of the index's chain. Each page's next link is read
// before the page is freed: freeing overwrites it with the free chain.
Code FreeChain(const Db& db, int32_t first) {
  int32_t page = first;
  ChainWalk walk(db);
  while (page != 0) {
    if (!walk.Enter(page)) return QnErrNotInChain;
    int16_t kind = 0;
    int32_t next = 0;
    if (const Code rc = ReadWord(db, page, layout::page::kKind, kind); !rc.ok()) return rc;
    if (kind != layout::kind::kNode && kind != layout::kind::kLeaf && kind != layout::kind::kIndexHeap)
      return QnErrNotInChain;
    if (const Code rc = ReadLong(db, page, layout::page::kLink, next); !rc.ok()) return rc;
    if (const Code rc = FreePage(db, page); !rc.ok()) return rc;
    page = next;
  }
  return QnOk;
}

// Releases the index's pages and clears its root and chain fields.
Code ReleasePages(const Db& db, const std::string& name) {
  DefinitionLookup lookup(db, PadIndexName(name), Index());
  if (!lookup.found()) return lookup.code();
  if (const Code rc = CheckNotInUse(db); !rc.ok()) return rc;
  int32_t first = 0;
  if (const Code rc = ReadEntryLong(db, ld::kFirstPage, first); !rc.ok()) return rc;
  if (const Code rc = FreeChain(db, first); !rc.ok()) return rc;
  // The entry's fields are written in place, never from the page buffer,
  // which freeing the pages used for other pages.
  for (const int32_t field : {ld::kRoot, ld::kFirstPage, ld::kLastPage})
    if (const Code rc = WriteLong(db, DefinitionPage(Index()), DefinitionField(Index(), field), 0); !rc.ok())
      return rc;
  return lookup.Finish(QnOk);
}

// The bytes of the index-definition page p that its entries use, when the
// entry of size bytes at offset at lies inside them; -11 for a page whose
// free-byte count no page can have or that does not hold the entry (it
// could not be taken out).
Code UsedBytesHolding(const Db& db, const uint8_t* p, int32_t at, int32_t size, int32_t& used) {
  const int32_t freeBytes = bytes::GetLong(p, layout::idxpage::kFreeBytes);
  if (freeBytes < 0 || freeBytes > db.pageSize - layout::idxpage::kEntries) return QnErrBadPageKind;
  used = db.pageSize - freeBytes;
  return at + size > used ? Code(QnErrBadPageKind) : Code(QnOk);
}

// Whether the entry can leave its page, asked before the index gives up
// any page: a drop refused there leaves the index whole.
Code CheckEntryRemovable(const Db& db, const std::string& name) {
  DefinitionLookup lookup(db, PadIndexName(name), Index());
  if (!lookup.found()) return lookup.code();
  if (const Code rc = PageIo(db, DefinitionPage(Index()), Transfer::kRead); !rc.ok()) return rc;
  Code rc = QnOk;
  const uint8_t* p = PageBytes(db, rc);
  if (p == nullptr) return rc;
  int32_t used = 0;
  rc = UsedBytesHolding(db, p, layout::AddressOffset(Index().definitionAddress),
                        IndexEntrySize(Index().segmentCount), used);
  return lookup.Finish(rc);
}

// Points the first pieces of the moved indexes' duplicate lists at their
// entries' new places.
Code RewriteMovedOwners(const Db& db, const std::vector<int32_t>& moved) {
  for (const int32_t address : moved)
    if (const Code rc = RewriteDupListOwners(db, address); !rc.ok()) return rc;
  return QnOk;
}

// Takes the entry out of the definition page: the entries after it move
// down, and their duplicate lists' first pieces follow them.
//
// A seek of another program holds only its index's entry lock (no
// header-page lock), and reads the entry and the tree under it. The entries
// from the removed one to the end of the used part of the page are
// therefore locked, one range, while they move and while their lists'
// owners are rewritten: no seek reads an entry half moved or a first piece
// that names the wrong place, and a seek that comes after finds its entry
// gone from where it was and looks the index up by name again.
Code RemoveEntry(const Db& db, const std::string& name) {
  DefinitionLookup lookup(db, PadIndexName(name), Index());
  if (!lookup.found()) return lookup.code();
  const int32_t defPage = DefinitionPage(Index());
  const int32_t at = layout::AddressOffset(Index().definitionAddress);
  const int32_t size = IndexEntrySize(Index().segmentCount);
  if (const Code rc = CheckNotInUse(db); !rc.ok()) return rc;
  int32_t first = 0;
  if (const Code rc = ReadEntryLong(db, ld::kFirstPage, first); !rc.ok()) return rc;
  if (first != 0) return QnErrNoRecord;
  int16_t count = 0;
  if (const Code rc = ReadHeaderWord(db, layout::hdr::kIndexCount, count); !rc.ok()) return rc;
  std::vector<uint8_t> page;
  if (const Code rc = ReadPageCopy(db, defPage, page); !rc.ok()) return rc;
  uint8_t* p = page.data();
  int32_t used = 0;
  if (const Code rc = UsedBytesHolding(db, p, at, size, used); !rc.ok()) return rc;
  const int64_t start = PagePosition(db, defPage) + at;
  // Inside a batch every entry is locked already.
  const RangeLock moving = HoldsRange(db.file, start, used - at)
                               ? RangeLock::None()
                               : RangeLock(db.file, start, used - at, QnWaitUntilCancel);
  if (!moving.code().ok()) return moving.code();
  std::memmove(p + at, p + at + size, static_cast<size_t>(used - at - size));
  std::memset(p + used - size, 0, static_cast<size_t>(size));
  bytes::PutLong(p, layout::idxpage::kFreeBytes, db.pageSize - used + size);
  const int16_t left = static_cast<int16_t>(count > 0 ? count - 1 : 0);
  std::vector<int32_t> moved;
  Code rc = WalkIndexEntries(p, db.pageSize, left, 0, [&](int32_t offset, int32_t) {
    if (offset >= at) moved.push_back(layout::MakeAddress(defPage, offset));
    return true;
  });
  if (rc.ok()) rc = WritePageCopy(db, defPage, page);
  if (rc.ok()) rc = WriteHeaderWord(db, layout::hdr::kIndexCount, left);
  if (rc.ok()) rc = RewriteMovedOwners(db, moved);
  return lookup.Finish(rc);
}

}  // namespace

Code RemoveIndex(const Db& db, const std::string& name) {
  if (const Code rc = CheckEntryRemovable(db, name); !rc.ok()) return rc;
  if (const Code rc = ReleasePages(db, name); !rc.ok()) return rc;
  return RemoveEntry(db, name);
}

}  // namespace quarn::detail

using namespace quarn::detail;

void QnDropIndex(int16_t handle, const std::string& indexName, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const IndexDescriptor kept = Engine().index;
  {
    const Db db = CurrentDb();
    HeaderLock header(db);
    err = header.code();
    if (err == QnOk) err = CheckBusyFlag(db);
    if (err == QnOk) err = RemoveIndex(db, QnTrimText(indexName));
    if (header.held()) err = header.Finish(err);
  }
  Engine().index = kept;
}
