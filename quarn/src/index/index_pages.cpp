#include "index/index_pages.h"

#include "format/layout.h"
#include "index/definitions.h"
#include "pager/chains.h"
#include "pager/file_places.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

bool IsIndexPageKind(int16_t kind) {
  return kind == layout::kind::kNode || kind == layout::kind::kLeaf || kind == layout::kind::kIndexHeap;
}

Code Unlink(const Db& db, const FilePlace& anchor, int32_t page) {
  const FilePlace links{page, layout::node::kNext};
  // A link place: the neighbour's next field, or the anchor for none. The
  // neighbour's previous field (or the last-page field) lies 4 further.
  const auto linkOf = [&](int32_t neighbour) {
    return neighbour == 0 ? anchor : FilePlace{neighbour, layout::node::kNext};
  };
  int32_t next = 0, prev = 0;
  if (const Code rc = ReadLong(db, page, links.offset, next); !rc.ok()) return rc;
  if (const Code rc = ReadLong(db, page, links.offset + 4, prev); !rc.ok()) return rc;
  // Only a page that both neighbours (or the anchor) name is unlinked: a
  // page on no chain names itself, or nothing, and unlinking it would tie
  // the chain into a knot.
  const auto names = [&](FilePlace at, int32_t value) {
    int32_t stored = 0;
    return ReadLong(db, at.page, at.offset, stored).ok() && stored == value;
  };
  const bool neighboursInFile =
      (prev == 0 || PageInFile(db, prev)) && (next == 0 || PageInFile(db, next));
  if (!neighboursInFile || prev == page || next == page || !names(linkOf(prev), page) ||
      !names(linkOf(next).After(4), page))
    return QnErrNotInChain;
  return CopyFieldPair(db, linkOf(prev), links, linkOf(next), 4);
}

Code LinkAtFront(const Db& db, const FilePlace& anchor, int32_t page) {
  const FilePlace links{page, layout::node::kNext};
  int32_t first = 0;
  if (const Code rc = ReadLong(db, anchor.page, anchor.offset, first); !rc.ok()) return rc;
  // An unlinked page names itself in both links, so exchanging the anchor
  // with the page's next link, then the old first page's previous link
  // with the page's previous link, puts it at the front.
  if (const Code rc = WriteLong(db, page, links.offset, page); !rc.ok()) return rc;
  if (const Code rc = WriteLong(db, page, links.offset + 4, page); !rc.ok()) return rc;
  const FilePlace firstLinks = first == 0 ? anchor : FilePlace{first, layout::node::kNext};
  return SwapFieldPair(db, anchor, links, firstLinks, 4);
}

}  // namespace

Code IndexPageList(const Db& db, const IndexDescriptor& index, int32_t page, int16_t kind, bool insert) {
  if (!IsIndexPageKind(kind)) return QnErrBadPageKind;
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  const FilePlace anchor{DefinitionPage(index), DefinitionField(index, layout::idxdef::kFirstPage)};
  const Code rc = insert ? LinkAtFront(db, anchor, page) : Unlink(db, anchor, page);
  if (!rc.ok()) return rc;
  return WriteWord(db, page, layout::page::kKind, kind);
}

Code AllocateIndexPage(const Db& db, const IndexDescriptor& index, int16_t kind, int32_t& page) {
  page = 0;
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (const Code rc = AllocPage(db, page); !rc.ok()) return rc;
  // A link that fails takes the allocation back with the scope.
  if (const Code rc = IndexPageList(db, index, page, kind, true); !rc.ok()) {
    page = 0;
    return rc;
  }
  return header.Finish(QnOk);
}

Code ReleaseIndexPage(const Db& db, const IndexDescriptor& index, int32_t page, int16_t kind) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (const Code rc = IndexPageList(db, index, page, kind, false); !rc.ok()) return rc;
  return header.Finish(FreePage(db, page));
}

Code SetMinimumFill(const Db& db, IndexDescriptor& index, const std::string& name, int16_t minimumFill) {
  DefinitionLookup lookup(db, name, index);
  if (!lookup.found()) return lookup.code();
  const IndexLock lock(db, index, IndexAccess::kChange);
  if (!lock.held()) return lock.code();
  const int32_t u = index.geometry.internalCapacity;
  if (index.rootPage != 0 || minimumFill < u / 2 || minimumFill > u - 1) return QnErrNoRecord;
  const Code rc = WriteWord(db, DefinitionPage(index), DefinitionField(index, layout::idxdef::kMinFill),
                            minimumFill);
  if (rc.ok()) index.minimumFill = minimumFill;
  return lookup.Finish(rc);
}

}  // namespace quarn::detail
