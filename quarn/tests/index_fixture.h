// Test support for the index trees: a database with index definitions
// written straight into its index-definition page, key operations on it,
// and a walker that reads an index's tree from the file bytes and reports
// every broken invariant together with the key/record pairs it holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarn/quarn.h"
#include "scratch.h"

namespace indextest {

using Bytes = std::vector<uint8_t>;

struct IndexDefinition {
  std::string name;
  bool unique = false;
  std::vector<QnSegmentDef> segments;
};

// One key segment over the record.
QnSegmentDef Segment(int16_t type, int32_t offset, int32_t length, bool descending = false);

// A database of one text field of recordLength bytes with the given
// indexes (empty, as index creation leaves them), open in the engine.
class IndexedDatabase {
 public:
  IndexedDatabase(int32_t pageSize, int32_t recordLength, const std::vector<IndexDefinition>& indexes);
  ~IndexedDatabase();
  IndexedDatabase(const IndexedDatabase&) = delete;
  IndexedDatabase& operator=(const IndexedDatabase&) = delete;

  const std::string& path() const { return path_; }
  int16_t handle() const { return handle_; }
  int32_t pageSize() const { return pageSize_; }

  // Makes the database and the named index current.
  int16_t Select(const std::string& index);
  // Key operations on the named index with the record address.
  int16_t Insert(const std::string& index, const Bytes& key, int32_t record);
  int16_t Delete(const std::string& index, const Bytes& key, int32_t record);

  // Fields of the stored definition entry of an index.
  int32_t Root(const std::string& index) const;
  int32_t ChangeCounter(const std::string& index) const;
  int32_t DefinitionAddress(const std::string& index) const;

 private:
  int64_t EntryPosition(const std::string& index) const;

  ScratchDir dir_;
  std::string path_;
  int16_t handle_ = 0;
  int32_t pageSize_ = 0;
};

// What the walker found in one index.
struct TreeReport {
  std::vector<std::string> problems;
  // Every key in key order, with its records in index order (the leaf
  // entry's record, then the duplicate list from its first piece).
  std::vector<std::pair<Bytes, std::vector<int32_t>>> entries;
  int depth = 0;        // levels below the root
  int nodes = 0;
  int leaves = 0;
  int listPages = 0;    // duplicate-list pages on the index's chain
  std::vector<int32_t> leafPages;  // in key order
  bool sound() const { return problems.empty(); }
  std::string Summary() const;
};

// Walks the named index of the database file at path. Checks: node kinds,
// counts below capacity and pointer counts; keys strictly ascending within
// each node and inside their separators' bounds; parent fields; all leaves
// at one depth, non-root leaves at least V div 2 keys, non-root internal
// nodes at least one key; the leaf list in key order through both links;
// the index page chain doubly linked, anchored in the definition, holding
// exactly the tree's nodes and the duplicate-list pages; every duplicate
// list: pieces on list pages of the chain, back links (the definition
// address for the first), sequence numbers 0, 1, ..., lengths, CRC-32 and
// no zero address; list pages packed (free bytes = data area - pieces);
// no list in a unique index; no record address twice.
TreeReport WalkIndex(const std::string& path, const std::string& index);

// All key/record pairs of a report, sorted.
std::vector<std::pair<Bytes, int32_t>> Pairs(const TreeReport& report);

}  // namespace indextest
