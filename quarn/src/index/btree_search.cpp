// The descent from the root to a leaf that every seek, insert, delete and
// cursor move starts with. It reads one page per level into the page buffer
// and compares keys in place there.
#include <algorithm>

#include "format/bytes.h"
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
    // An internal node the cache keeps is searched where it is kept; the
    // leaf the search ends in is left in the page buffer, where the callers
    // go on with it.
    const uint8_t* kept = KeptPageBytes(db, page);
    const bool internal = kept != nullptr && bytes::GetWord(kept, layout::page::kKind) == layout::kind::kNode;
    Code rc = QnOk;
    if (!internal) rc = PageIo(db, page, Transfer::kRead);
    if (!rc.ok()) return rc;
    // The search only reads the node.
    uint8_t* bytes = internal ? const_cast<uint8_t*>(kept) : PageBytes(db, rc);
    if (bytes == nullptr) return rc;
    const Node node(bytes, index.geometry);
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
