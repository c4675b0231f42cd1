// The page-size rule of database creation: the smallest page size that holds
// the header's field definitions, the index definitions, index nodes of at
// least four keys and one record slot, and the best size from there up: the
// one that wastes least of a data page.
#include <algorithm>

#include "format/layout.h"
#include "quarn/quarn.h"

namespace {

namespace layout = quarn::detail::layout;

int32_t RoundUpToSector(int32_t n) {
  return (n + layout::kSectorSize - 1) / layout::kSectorSize * layout::kSectorSize;
}

// Lower bound on the page size from the field definitions.
int32_t HeaderBound(int16_t fieldCount) {
  if (fieldCount <= 0) return layout::kMinPageSize;
  const int32_t inHeader = RoundUpToSector(layout::hdr::kFieldDefs + layout::fielddef::kSize * fieldCount);
  if (inHeader <= layout::kPageBoundLimit) return inHeader;
  // The definitions go to record-definition pages, each of which must hold
  // them; the header itself needs only one sector.
  constexpr int32_t kRecordDefReserve = 20;
  return std::max(layout::kMinPageSize, layout::fielddef::kSize * fieldCount + kRecordDefReserve);
}

int32_t IndexDefBound(int16_t indexCount) {
  return indexCount > 0 ? layout::idxpage::kEntries + layout::idxdef::kSizingEntry * indexCount : 0;
}

// 20 keys a node, fewer while that exceeds the limit; 0 when under 4 fit.
int32_t NodeBound(int32_t keyLength) {
  if (keyLength <= 0) return 0;
  constexpr int32_t kKeysWanted = 20;
  constexpr int32_t kNodeReserve = 176;
  int64_t keys = kKeysWanted;
  int64_t bound = kKeysWanted * static_cast<int64_t>(keyLength) + kNodeReserve;
  while (bound > layout::kPageBoundLimit && keys >= layout::node::kMinLeafCapacity) {
    --keys;
    bound -= keyLength + layout::node::kLeafEntryExtra;
  }
  if (keys < layout::node::kMinLeafCapacity) return -1;
  return static_cast<int32_t>(bound);
}

}  // namespace

void QnComputePageSize(int32_t recordLength, int16_t fieldCount, int16_t indexCount,
                       int32_t largestKeyLength, int32_t& bestPageSize,
                       int32_t& smallestPageSize) {
  bestPageSize = 0;
  smallestPageSize = 0;
  const int32_t nodeBound = NodeBound(largestKeyLength);
  if (nodeBound < 0 || recordLength < 0) return;
  // A data page must hold at least one slot after its 20-byte head; a bound
  // of the slot alone would admit page sizes whose data pages have none.
  const int64_t slotBound =
      layout::datapage::kSlots + static_cast<int64_t>(recordLength) + layout::slot::kOverhead;
  const int64_t largest = std::max<int64_t>({HeaderBound(fieldCount), IndexDefBound(indexCount),
                                             nodeBound, slotBound});
  if (largest > layout::kPageBoundLimit) return;
  const int32_t smallest = RoundUpToSector(static_cast<int32_t>(largest));
  if (smallest > layout::kPageBoundLimit) return;
  const int32_t slotSize = recordLength + layout::slot::kOverhead;
  int32_t best = smallest;
  int32_t leastWaste = (smallest - layout::datapage::kSlots) % slotSize;
  for (int32_t size = smallest; size <= layout::kMaxPageSize; size += layout::kSectorSize) {
    const int32_t waste = (size - layout::datapage::kSlots) % slotSize;
    if (waste < leastWaste) {
      leastWaste = waste;
      best = size;
    }
  }
  smallestPageSize = smallest;
  bestPageSize = best;
}
