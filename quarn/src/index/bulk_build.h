// Building the tree of an empty index at once from all its keys, bottom up,
// instead of inserting them one at a time: an index built over a file that
// already holds records, and the keys a batch kept back while it filled an
// empty file.
//
// The tree built is one that the key-by-key path could have left, and every
// later insert, delete and walk treats it as such:
//   - the keys come in the engine's order (CompareKeys); keys that compare
//     equal keep the order they were added in, so a key's first record is
//     the one added first and its duplicate list is made by adding the
//     others one by one in that order, as inserts add them (same pieces,
//     same order of records);
//   - leaves are filled left to right with capacity - 1 keys, the most a
//     node holds between operations; internal nodes with capacity - 1 keys
//     (capacity children); where the last node of a level would fall below
//     the level's minimum, the last two share their items evenly;
//   - a separator is a copy of the highest key of the subtree to its left;
//   - every page is on the index's chain, every node names its parent, the
//     leaves are linked in key order, the root is in the definition and the
//     change counter advances once for every key, as the inserts would
//     advance it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// The keys of one index with the record address of each, in the order they
// were added. A key is keyLength bytes; the keys of a file of 65535 pages
// take at most (keyLength + 4) bytes for each record it can hold. The keys
// lie in blocks of a fixed number of keys, so that keeping more never moves
// those kept already.
class BulkKeys {
 public:
  explicit BulkKeys(int32_t keyLength) : keyLength_(keyLength > 0 ? keyLength : 0) {}

  void Add(const uint8_t* key, int32_t record);
  // Takes back the key added last.
  void DropLast();

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  int32_t keyLength() const { return keyLength_; }
  const uint8_t* Key(size_t i) const { return At(i); }
  int32_t Record(size_t i) const { return records_[i]; }

 private:
  static constexpr size_t kBlockShift = 12;
  static constexpr size_t kBlockKeys = size_t{1} << kBlockShift;

  uint8_t* At(size_t i) const {
    return blocks_[i >> kBlockShift].get() + (i & (kBlockKeys - 1)) * static_cast<size_t>(keyLength_);
  }

  int32_t keyLength_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<int32_t> records_;
};

// Builds the tree of the loaded index, which must be empty (root 0: else
// -254), from keys. Holds the header-page lock and the index lock for the
// whole build; a failure takes back every page it wrote with the scope.
// -33 when the index is unique and two keys compare equal (nothing is
// written). No keys: nothing changes.
Code BulkBuild(const Db& db, IndexDescriptor& index, const BulkKeys& keys);

}  // namespace quarn::detail
