// The keys a batch keeps back while it fills an empty file (an import into
// a new copy, a rebuild): its inserts store the records and keep their keys
// in memory, and the indexes are built from the keys at once (the bulk
// builder, index/bulk_build.h) when the batch ends, or before any other
// operation on the handle, so that nothing ever sees an index without the
// records stored meanwhile.
//
// Keys are kept only while the whole batch is one change: a file with no
// records, no data pages and no free pages, all of whose indexes are
// empty, where the batch's pages lie past the file's end and need no images
// in the journal (pager/change.h).
// The batch then commits nothing before its end (no chunks), so a program
// that dies in its middle, or while the trees are built, leaves the file as
// it was before the batch, never records without their keys.
//
// A unique index checks each key against the ones kept (an ordered set in
// the engine's order), so a duplicate is refused at its insert, with -33,
// as it is without the batch.
//
// Memory: for each record, every index keeps its key and the record's
// address (key length + 4 bytes), and a unique index about 48 bytes more
// for its set. A file of 65535 pages holds at most 65535 x the slots of a
// page records: for the card file (1536-byte pages, two cards a page, four
// indexes whose keys add up to 137 bytes) at most 131,070 cards, about
// 20 MB.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "index/bulk_build.h"
#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

class DeferredKeys {
 public:
  // Starts keeping keys when the file qualifies (above); otherwise the
  // batch's inserts go into the trees one by one as usual. db is the
  // batch's database, whose header-page lock the batch holds.
  Code Begin(const Db& db);
  bool active() const { return active_; }

  // Keeps the keys of the record stored at address under every index;
  // -33 when a unique index holds its key already (nothing is kept).
  Code Add(const uint8_t* record, int32_t address);

  // Builds every index from its keys and stops keeping keys. Any error
  // leaves the trees for the caller to take back with the batch's change.
  Code Build();

 private:
  // An index with its keys; for a unique index whose segments all have an
  // order, the set of its keys (entry numbers) in the engine's order.
  struct Kept {
    explicit Kept(const IndexDescriptor& d);
    IndexDescriptor descriptor;
    BulkKeys keys;
    struct Order {
      const Kept* kept;
      bool operator()(uint32_t a, uint32_t b) const;
    };
    std::set<uint32_t, Order> taken;
    bool checksUnique = false;
  };

  Db db_{};
  bool active_ = false;
  std::vector<std::unique_ptr<Kept>> indexes_;
  std::vector<uint8_t> key_;  // the key being built
};

}  // namespace quarn::detail
