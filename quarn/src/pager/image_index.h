// The page store's index (pager/page_store.h): from a page's 64-bit key to
// the number of the image kept of it, looked up with as few memory reads
// as can be. It is one flat array of entries, each holding a key and its
// image's number, so a lookup reads one entry (rarely the next few) and
// nothing else; the store looks a page up on every read of every
// operation.
//
// The array has a power-of-two number of entries, at most half of them
// used. A key's home is its entry by hash; a key lies at its home or after
// it (wrapping at the end) with no unused entry in between, so a lookup
// walks from the home and stops at the key or at the first unused entry.
// Erasing keeps that true without leaving markers behind: of the entries
// that follow the hole up to the next unused one, each that may lie in the
// hole (its home is not between the hole and it) moves back into it,
// leaving its own place as the hole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::detail {

// An image number that names no image.
inline constexpr uint32_t kNoImage = UINT32_MAX;

class ImageIndex {
 public:
  // Room for at least capacity / 2 keys before the array first grows.
  explicit ImageIndex(size_t capacity = 64);

  // The image of key, or kNoImage.
  uint32_t Find(uint64_t key) const {
    for (size_t at = HomeOf(key);; at = Next(at)) {
      const Entry& entry = entries_[at];
      if (entry.image == kNoImage || entry.key == key) return entry.image;
    }
  }
  // key, not in the index, now names image (not kNoImage).
  void Insert(uint64_t key, uint32_t image);
  // key names no image any more; nothing happens when it named none.
  void Erase(uint64_t key);

  size_t Size() const { return size_; }
  size_t Capacity() const { return entries_.size(); }
  // The entry where a lookup of key begins.
  size_t HomeOf(uint64_t key) const {
    // Fibonacci hashing: the high bits of the product depend on every bit
    // of the key, so the pages of one file, whose keys differ in the low
    // bits only, spread over the whole array.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);
  }

 private:
  struct Entry {
    uint64_t key = 0;
    uint32_t image = kNoImage;  // kNoImage: the entry is unused
  };

  size_t Next(size_t at) const { return (at + 1) & (entries_.size() - 1); }
  // The entry of key, or the unused entry where it would go.
  size_t PlaceOf(uint64_t key) const;
  void Resize(size_t capacity);

  std::vector<Entry> entries_;
  int shift_ = 64;  // 64 - log2(entries_.size())
  size_t size_ = 0;
};

}  // namespace quarn::detail
