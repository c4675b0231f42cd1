// The program's store of page images kept between reads: one for all open
// databases, bounded in bytes, letting go of the page used least recently
// when a new one needs room.
//
// The store decides nothing about whether a page may be used. Every image
// carries a tag, and the pager serves an image only while its tag is one it
// currently trusts (pager/page_cache.h). An image whose tag is no longer
// trusted is never served again; it goes when room is needed, when its file
// is closed, or when the same page is kept anew.
//
// An image let go keeps its memory for the next page kept (a few of them
// do, outside the bound): most holds of the header-page lock keep a page
// and let it go at their end, and a long walk keeps a new page for each
// one it lets go, and neither then asks the allocator for anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace quarn::detail {

// 32 MiB: the index pages of a card file of 100,000 cards.
inline constexpr int64_t kDefaultPageCacheBytes = int64_t{32} << 20;

// What vouches for a kept image: a source (1 and up; 0 is no source) and
// the source's epoch when the image was kept.
struct PageTag {
  uint32_t source = 0;
  uint32_t epoch = 0;
  bool operator==(const PageTag&) const = default;
};

class PageStore {
 public:
  static PageStore& Instance();

  // At most limit bytes of images (0: none at all); the least recently used
  // go at once when the store holds more.
  void SetLimit(int64_t limit);
  int64_t Limit() const { return limit_; }
  int64_t Bytes() const { return bytes_; }
  size_t Pages() const { return index_.size(); }

  // A number for a newly opened file, never given before in this program.
  uint32_t NewFileId() { return ++lastFileId_; }

  // The image of a page and its tag, or nullptr; a found image becomes the
  // most recently used.
  const std::vector<uint8_t>* Find(uint32_t file, int32_t page, PageTag& tag);
  // Keeps the image of a whole page (size bytes) under tag, in place of any
  // image of it kept before.
  void Keep(uint32_t file, int32_t page, PageTag tag, const uint8_t* bytes, int32_t size);
  // Writes bytes into a kept image at offset and gives it tag; false when
  // the page is not kept (or the bytes do not fit it), and then nothing
  // changes.
  bool Patch(uint32_t file, int32_t page, int32_t offset, const uint8_t* bytes, int32_t length,
             PageTag tag);
  void Forget(uint32_t file, int32_t page);
  void ForgetFile(uint32_t file);

 private:
  struct Key {
    uint32_t file;
    int32_t page;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()((uint64_t{k.file} << 32) | static_cast<uint32_t>(k.page));
    }
  };
  struct Image {
    Key key;
    PageTag tag;
    std::vector<uint8_t> bytes;
  };
  using Lru = std::list<Image>;  // most recently used first
  // Images let go whose memory is kept for reuse.
  static constexpr size_t kSpareImages = 16;

  void Drop(Lru::iterator it);
  void EvictDownTo(int64_t limit);

  int64_t limit_ = kDefaultPageCacheBytes;
  int64_t bytes_ = 0;
  uint32_t lastFileId_ = 0;
  Lru lru_;
  Lru spare_;
  std::unordered_map<Key, Lru::iterator, KeyHash> index_;
};

}  // namespace quarn::detail
