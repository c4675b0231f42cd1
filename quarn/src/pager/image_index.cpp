#include "pager/image_index.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace quarn::detail {

ImageIndex::ImageIndex(size_t capacity) { Resize(std::bit_ceil(std::max<size_t>(capacity, 16))); }

size_t ImageIndex::PlaceOf(uint64_t key) const {
  size_t at = HomeOf(key);
  while (entries_[at].image != kNoImage && entries_[at].key != key) at = Next(at);
  return at;
}

void ImageIndex::Insert(uint64_t key, uint32_t image) {
  if (2 * (size_ + 1) > entries_.size()) Resize(2 * entries_.size());
  entries_[PlaceOf(key)] = Entry{key, image};
  ++size_;
}

void ImageIndex::Erase(uint64_t key) {
  size_t hole = PlaceOf(key);
  if (entries_[hole].image == kNoImage) return;
  const size_t mask = entries_.size() - 1;
  for (size_t at = Next(hole); entries_[at].image != kNoImage; at = Next(at)) {
    // The hole lies between the entry's home and the entry exactly when
    // the entry is at least as far from its home as from the hole.
    const size_t fromHome = (at - HomeOf(entries_[at].key)) & mask;
    const size_t fromHole = (at - hole) & mask;
    if (fromHome >= fromHole) {
      entries_[hole] = entries_[at];
      hole = at;
    }
  }
  entries_[hole].image = kNoImage;
  --size_;
}

void ImageIndex::Resize(size_t capacity) {
  const std::vector<Entry> old = std::exchange(entries_, std::vector<Entry>(capacity));
  shift_ = 64 - std::countr_zero(capacity);
  for (const Entry& entry : old)
    if (entry.image != kNoImage) entries_[PlaceOf(entry.key)] = entry;
}

}  // namespace quarn::detail
