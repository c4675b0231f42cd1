#include "api/deferred_keys.h"

#include <algorithm>
#include <string>

#include "format/layout.h"
#include "format/names.h"
#include "index/definitions.h"
#include "index/index_directory.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

// Whether every segment of the index has an order. Under a segment without
// one no two keys are ever equal, so a unique index has nothing to check.
bool WhollyOrdered(const IndexDescriptor& index) {
  return std::all_of(index.segments.begin(), index.segments.end(),
                     [](const QnSegmentDef& s) { return SegmentTypeHasOrder(s.type); });
}

// A file with no records, no data pages and no free pages: the batch's
// pages lie past the file's end, and its change stays one however long.
Code HoldsNothingYet(const Db& db, bool& empty) {
  empty = false;
  for (const int32_t field : {layout::hdr::kActiveRecords, layout::hdr::kDataPageCount, layout::hdr::kFreePageCount}) {
    int32_t count = 0;
    if (const Code rc = ReadHeaderLong(db, field, count); !rc.ok()) return rc;
    if (count != 0) return QnOk;
  }
  empty = true;
  return QnOk;
}

}  // namespace

DeferredKeys::Kept::Kept(const IndexDescriptor& d)
    : descriptor(d), keys(d.keyLength), taken(Order{this}), checksUnique(d.unique && WhollyOrdered(d)) {}

bool DeferredKeys::Kept::Order::operator()(uint32_t a, uint32_t b) const {
  return CompareKeys(kept->descriptor, kept->keys.Key(a), kept->keys.Key(b)) < 0;
}

Code DeferredKeys::Begin(const Db& db) {
  active_ = false;
  indexes_.clear();
  bool empty = false;
  if (const Code rc = HoldsNothingYet(db, empty); !rc.ok() || !empty) return rc;
  std::vector<std::string> names;
  if (const Code rc = LoadIndexDirectory(db, names); !rc.ok()) return rc;
  for (const std::string& name : names) {
    IndexDescriptor index;
    if (const Code rc = LoadIndex(db, PadIndexName(name), index); !rc.ok()) return rc;
    if (index.rootPage != 0) {
      indexes_.clear();
      return QnOk;
    }
    indexes_.push_back(std::make_unique<Kept>(index));
  }
  db_ = db;
  active_ = true;
  return QnOk;
}

Code DeferredKeys::Add(const uint8_t* record, int32_t address) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    Kept& kept = *indexes_[i];
    key_.resize(static_cast<size_t>(kept.keys.keyLength()));
    BuildKey(kept.descriptor, record, key_.data());
    kept.keys.Add(key_.data(), address);
    if (!kept.checksUnique) continue;
    const auto entry = static_cast<uint32_t>(kept.keys.size() - 1);
    if (kept.taken.insert(entry).second) continue;
    // Refused: the keys kept for this record so far go again.
    for (size_t j = 0; j <= i; ++j) {
      Kept& back = *indexes_[j];
      if (j < i && back.checksUnique) back.taken.erase(static_cast<uint32_t>(back.keys.size() - 1));
      back.keys.DropLast();
    }
    return QnErrDuplicate;
  }
  return QnOk;
}

Code DeferredKeys::Build() {
  if (!active_) return QnOk;
  active_ = false;
  std::vector<std::unique_ptr<Kept>> indexes = std::move(indexes_);
  indexes_.clear();
  for (const std::unique_ptr<Kept>& kept : indexes) {
    kept->taken.clear();
    if (const Code rc = BulkBuild(db_, kept->descriptor, kept->keys); !rc.ok()) return rc;
  }
  return QnOk;
}

}  // namespace quarn::detail
