// The choice of the order in which -REBuild copies a damaged database,
// when no order reaches the header's count of records.
//
// Each order that was tried is a candidate with the number of records it
// reached. The indexes are the design's candidates: the first index with
// the most records is used. Physical order competes too, so that a
// database without indexes (or whose indexes reach fewer records) is still
// copied with every record it holds: it wins only with strictly more
// records than the best index, and when no index reached any record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qnm {

struct SalvageOrder {
  enum class Kind { kPhysical, kIndex };
  Kind kind = Kind::kPhysical;
  std::string index;  // the index's name (kIndex)
  int64_t count = 0;  // records reached

  // The name the messages give the order: the index's, or "Null".
  std::string Label() const { return kind == Kind::kIndex ? index : "Null"; }
};

// physical: physical order's candidate; indexes: the indexes' candidates
// in the order in which they were tried.
SalvageOrder ChooseSalvageOrder(const SalvageOrder& physical,
                                const std::vector<SalvageOrder>& indexes);

}  // namespace qnm
