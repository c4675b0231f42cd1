// Keeping every index in step with record changes. Each takes the names of
// the database's indexes (its index directory) and processes them in that
// order, loading each into index; index is left with the last one loaded.
// Each holds the header-page lock for its whole length, so each is one
// scope of the change in progress: a failure takes back what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

using IndexNames = std::vector<std::string>;

// Adds the record's key to every index. Either every index holds it
// afterwards, or none does: when an index refuses (-33 from a unique
// index, a lock or page error), the keys already added go with the scope
// and that first error is returned.
Code IndexAddRecord(const Db& db, const IndexNames& indexes, IndexDescriptor& index,
                    const uint8_t* record, int32_t address);

// Removes the record's key from every index; returns the first error
// (-254 when an index does not hold the key with that record) after trying
// every index.
Code IndexRemoveRecord(const Db& db, const IndexNames& indexes, IndexDescriptor& index,
                       const uint8_t* record, int32_t address);

// An index whose key an update changes, with the record's new key.
struct RekeyedIndex {
  std::string name;
  std::vector<uint8_t> newKey;
};

// Re-keys every index whose key differs between the old and the new
// record. -35 before anything changes when a segment that may not change
// differs. Otherwise rekeyed lists the indexes to change, also when the
// update then fails: when an index refuses the new key, the indexes already
// re-keyed go back with the scope, so after any failure every index
// matches the old record.
Code IndexUpdateRecord(const Db& db, const IndexNames& indexes, IndexDescriptor& index,
                       const uint8_t* oldRecord, const uint8_t* newRecord, int32_t address,
                       std::vector<RekeyedIndex>& rekeyed);

}  // namespace quarn::detail
