// The descent from the root to a leaf that every seek, insert, delete and
// cursor move starts with. It reads one page per level into the page buffer
// and compares keys in place there.
#include <algorithm>

#include "format/layout.h"
#include "index/btree.h"
#include "pager/page_io.h"

namespace quarn::detail {

Code TreeSearch(const Db& db, IndexDescriptor& index, int32_t& page, const uint8_t* key, int16_t mode,
                int16_t& compare) {
  compare = 0;
  if (index.keyLength <= 0) return QnErrNoSuchIndex;
  index.depth = 0;
  for (int level = 0;; ++level) {
    // A page met twice, or more levels than any tree reaches, is a cycle.
    const auto visited = index.pathPage.begin() + level;
    if (level >= kMaxTreeDepth || std::find(index.pathPage.begin(), visited, page) != visited)
      return QnErrBadTree;
    if (page < 1 || page > layout::kMaxPageNumber) return QnErrBadTree;
    if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
    Code rc = QnOk;
    uint8_t* buffer = PageBytes(db, rc);
    if (buffer == nullptr) return rc;
    const Node node(buffer, index.geometry);
    if (rc = node.Check(); !rc.ok()) return rc == QnErrBadPageKind ? Code(QnErrShortPage) : rc;
    const SearchResult r = SearchNode(index, node, key, mode);
    index.depth = static_cast<int16_t>(level);
    index.pathPage[static_cast<size_t>(level)] = page;
    index.path[static_cast<size_t>(level)] = static_cast<int16_t>(r.slot);
    if (node.IsLeaf()) {
      compare = r.compare;
      return QnOk;
    }
    // Past the last key to Cn; otherwise left of key slot, to C(slot - 1).
    int32_t child = 0;
    if (r.compare > 0) {
      child = node.Child(node.KeyCount());
      index.path[static_cast<size_t>(level)] = static_cast<int16_t>(node.KeyCount());
    } else {
      child = node.Child(r.slot - 1);
      index.path[static_cast<size_t>(level)] = static_cast<int16_t>(-r.slot);
    }
    page = child;
  }
}

}  // namespace quarn::detail
