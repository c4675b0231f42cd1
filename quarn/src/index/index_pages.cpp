#include "index/index_pages.h"

#include "index/btree_node.h"
#include "format/bytes.h"
#include "api/engine_state.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

// File position of a field of the current index's definition entry.
int64_t DefinitionField(int32_t offset) {
  const int32_t address = eng::Engine().index.definitionAddress;
  return QnPagePosition(layout::AddressPage(address)) + layout::AddressOffset(address) + offset;
}

}  // namespace

int16_t QnIndexPageList(int32_t page, int16_t kind, int16_t insert) {
  if (kind != layout::kind::kNode && kind != layout::kind::kLeaf && kind != layout::kind::kIndexHeap)
    return QnErrBadPageKind;
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  const int16_t fh = btree::FileHandle();
  const int64_t anchor = DefinitionField(layout::idxdef::kFirstPage);
  const int64_t links = QnPagePosition(page) + layout::node::kNext;
  // A link position: the neighbour's next field, or the anchor for none.
  // The neighbour's previous field (or the last-page field) lies 4 further.
  const auto linkOf = [&](int32_t neighbour) {
    return neighbour == 0 ? anchor : QnPagePosition(neighbour) + layout::node::kNext;
  };
  int16_t rc = QnOk;
  if (insert != 0) {
    int32_t first = 0;
    if (rc = QnReadFileLong(fh, anchor, first); rc != QnOk) return rc;
    // An unlinked page names itself in both links, so exchanging the anchor
    // with the page's next link, then the old first page's previous link
    // with the page's previous link, puts it at the front.
    if (rc = QnWriteFileLong(fh, links, page); rc != QnOk) return rc;
    if (rc = QnWriteFileLong(fh, links + 4, page); rc != QnOk) return rc;
    rc = QnSwapFieldPair(fh, anchor, links, linkOf(first), 4);
  } else {
    int32_t next = 0, prev = 0;
    if (rc = QnReadFileLong(fh, links, next); rc != QnOk) return rc;
    if (rc = QnReadFileLong(fh, links + 4, prev); rc != QnOk) return rc;
    // Only a page that both neighbours (or the anchor) name is unlinked: a
    // page on no chain names itself, or nothing, and unlinking it would
    // tie the chain into a knot.
    const auto names = [&](int64_t position, int32_t value) {
      int32_t stored = 0;
      return QnReadFileLong(fh, position, stored) == QnOk && stored == value;
    };
    const bool neighboursInFile = (prev == 0 || QnPageInFile(prev)) && (next == 0 || QnPageInFile(next));
    if (!neighboursInFile || prev == page || next == page || !names(linkOf(prev), page) ||
        !names(linkOf(next) + 4, page))
      return QnErrNotInChain;
    rc = QnCopyFieldPair(fh, linkOf(prev), links, linkOf(next), 4);
  }
  if (rc != QnOk) return rc;
  return QnWriteFileWord(fh, QnPagePosition(page) + layout::page::kKind, kind);
}

int16_t QnSetMinimumFill(const std::string& indexName, int16_t minimumFill) {
  eng::IndexDescriptor& index = eng::Engine().index;
  eng::Engine().indexWork.name = indexName;
  int16_t rc = QnFindIndexDef();
  if (rc == 1) return QnErrNoSuchIndex;
  if (rc != QnOk) return rc;
  if (rc = QnLockIndex(); rc == QnOk) {
    if (rc = keys::RefreshRootAndCounter(); rc == QnOk) {
      const int32_t u = index.geometry.internalCapacity;
      if (index.rootPage != 0 || minimumFill < u / 2 || minimumFill > u - 1) {
        rc = QnErrNoRecord;
      } else {
        rc = QnWriteFileWord(btree::FileHandle(), DefinitionField(layout::idxdef::kMinFill),
                             minimumFill);
        if (rc == QnOk) index.minimumFill = minimumFill;
      }
    }
    QnUnlockIndex();
  }
  QnReleaseIndexDef();
  return rc;
}

namespace btree {

int16_t AllocateIndexPage(int16_t kind, int32_t& page) {
  page = 0;
  return WithHeaderLock([&] {
    int16_t rc = QnAllocPage(page);
    if (rc != QnOk) return rc;
    if (rc = QnIndexPageList(page, kind, 1); rc != QnOk) {
      QnFreePage(page);
      page = 0;
    }
    return rc;
  });
}

int16_t ReleaseIndexPage(int32_t page, int16_t kind) {
  return WithHeaderLock([&] {
    const int16_t rc = QnIndexPageList(page, kind, 0);
    return rc != QnOk ? rc : QnFreePage(page);
  });
}

}  // namespace btree
