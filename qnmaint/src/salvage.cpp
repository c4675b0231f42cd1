/*
 * Finds the index that reached the most records, then weighs it against physical order.
 */
#include "salvage.h"

namespace qnm {

SalvageOrder ChooseSalvageOrder(const SalvageOrder& physical,
                                const std::vector<SalvageOrder>& indexes) {
  const SalvageOrder* best = nullptr;
  // The strict comparison keeps the earlier of equals: counts 5, 9, 9 pick the second index.
  for (const SalvageOrder& index : indexes)
    if (index.count > 0 && (best == nullptr || index.count > best->count)) best = &index;
  if (best == nullptr || physical.count > best->count) return physical;
  return *best;
}

}  // namespace qnm
