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
//
// A lookup is made on every page read, so it touches little memory: a
// flat index from the page's key to the number of its image (pager/
// image_index.h), then that image's record, which holds its tag, its bytes
// and its place in the order of use. That order is a list threaded through
// the records by number, so moving a page to the front allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pager/image_index.h"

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
  size_t Pages() const { return index_.Size(); }

  // A number for a newly opened file, never given before in this program.
  uint32_t NewFileId() { return ++lastFileId_; }

  // The image of a page and its tag, or nullptr; a found image becomes the
  // most recently used. The image stays where it is until the next call
  // other than Find or Patch.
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
  // The store's images are numbered, each in one of three states:
  // - kept: it holds the image of the page of key (index_ maps key to its
  //   number) and lies in the order of use between newer and older;
  // - spare: let go, its memory kept for the next page (listed in spare_,
  //   its bytes still of their old size; at most kSpareImages of them);
  // - empty: it holds no memory (listed in empty_).
  // Numbers are reused, empty ones first, before a new one is made: there
  // are never more than the most pages kept at once and the spares.
  struct Image {
    std::vector<uint8_t> bytes;
    uint64_t key = 0;
    PageTag tag;
    uint32_t newer = kNoImage;
    uint32_t older = kNoImage;
    bool kept = false;
  };
  static constexpr size_t kSpareImages = 16;

  static uint64_t KeyOf(uint32_t file, int32_t page) {
    return (uint64_t{file} << 32) | static_cast<uint32_t>(page);
  }
  static uint32_t FileOf(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

  // An image not kept whose bytes are a copy of the size bytes given: a
  // spare of that size, else an empty or a new one given new memory.
  uint32_t Fill(const uint8_t* bytes, int32_t size);
  void Drop(uint32_t image);
  void EvictDownTo(int64_t limit);
  // The order of use of the kept images: newest_ first, oldest_ last.
  void LinkNewest(uint32_t image);
  void Unlink(uint32_t image);
  void MakeNewest(uint32_t image);

  int64_t limit_ = kDefaultPageCacheBytes;
  int64_t bytes_ = 0;  // the sizes of the kept images, never above limit_
  uint32_t lastFileId_ = 0;
  std::vector<Image> images_;
  ImageIndex index_;
  uint32_t newest_ = kNoImage;
  uint32_t oldest_ = kNoImage;
  std::vector<uint32_t> spare_;  // the one let go last at the back
  std::vector<uint32_t> empty_;
};

}  // namespace quarn::detail
