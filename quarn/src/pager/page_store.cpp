/*
 * Keeps copies of file pages in memory under a byte limit, giving up the least recently used
 * first. A page's key leads through the index to a numbered record; the index, the order of use
 * and the byte total must change together whenever a record starts or stops being kept. Records
 * let go wait on the spare or empty list, from which a new page is filled before the record array
 * grows.
 */
#include "pager/page_store.h"

#include <algorithm>
#include <cstring>

namespace quarn::detail {

PageStore& PageStore::Instance() {
  // Never destroyed: open files' caches may outlive other static objects,
  // and each lets go of its pages here when it goes.
  static PageStore* store = new PageStore;
  return *store;
}

void PageStore::SetLimit(int64_t limit) {
  limit_ = std::max<int64_t>(limit, 0);
  EvictDownTo(limit_);
  // bytes_ does not count spares, and the evictions above may just have added some; without this
  // loop a limit of 0 could still hold the memory of 16 pages.
  for (const uint32_t image : spare_) {
    std::vector<uint8_t>().swap(images_[image].bytes);
    empty_.push_back(image);
  }
  spare_.clear();
}

const std::vector<uint8_t>* PageStore::Find(uint32_t file, int32_t page, PageTag& tag) {
  const uint32_t image = index_.Find(KeyOf(file, page));
  if (image == kNoImage) return nullptr;
  MakeNewest(image);
  tag = images_[image].tag;
  return &images_[image].bytes;
}

void PageStore::Keep(uint32_t file, int32_t page, PageTag tag, const uint8_t* bytes, int32_t size) {
  const uint64_t key = KeyOf(file, page);
  const uint32_t found = index_.Find(key);
  if (found != kNoImage && static_cast<int32_t>(images_[found].bytes.size()) == size) {
    // The page's image is replaced in place: no memory changes hands.
    std::memcpy(images_[found].bytes.data(), bytes, static_cast<size_t>(size));
    images_[found].tag = tag;
    MakeNewest(found);
    return;
  }
  // The old image goes even when the new size is then refused, so an outdated copy cannot be
  // found.
  if (found != kNoImage) Drop(found);
  if (size <= 0 || size > limit_) return;
  // Room is made before the page is added: with a limit of 12288 and three pages of 4096 kept,
  // this evicts one, and the new page brings bytes_ back to 12288.
  EvictDownTo(limit_ - size);
  const uint32_t image = Fill(bytes, size);
  images_[image].key = key;
  images_[image].tag = tag;
  images_[image].kept = true;
  LinkNewest(image);
  index_.Insert(key, image);
  bytes_ += size;
}

bool PageStore::Patch(uint32_t file, int32_t page, int32_t offset, const uint8_t* bytes,
                      int32_t length, PageTag tag) {
  const uint32_t found = index_.Find(KeyOf(file, page));
  if (found == kNoImage) return false;
  Image& image = images_[found];
  if (offset < 0 || length < 0 || int64_t{offset} + length > static_cast<int64_t>(image.bytes.size()))
    return false;
  // Nothing to write may come with no bytes at all, which memcpy must not
  // be given.
  if (length > 0) std::memcpy(image.bytes.data() + offset, bytes, static_cast<size_t>(length));
  image.tag = tag;
  return true;
}

void PageStore::Forget(uint32_t file, int32_t page) {
  const uint32_t image = index_.Find(KeyOf(file, page));
  if (image != kNoImage) Drop(image);
}

void PageStore::ForgetFile(uint32_t file) {
  // Drop never shortens images_, so the walk may go on. A spare still has its old key; without the
  // kept test it would be dropped twice and its bytes subtracted again.
  for (uint32_t image = 0; image < images_.size(); ++image)
    if (images_[image].kept && FileOf(images_[image].key) == file) Drop(image);
}

uint32_t PageStore::Fill(const uint8_t* bytes, int32_t size) {
  if (!spare_.empty() && static_cast<int32_t>(images_[spare_.back()].bytes.size()) == size) {
    const uint32_t image = spare_.back();
    spare_.pop_back();
    std::memcpy(images_[image].bytes.data(), bytes, static_cast<size_t>(size));
    return image;
  }
  uint32_t image;
  if (!empty_.empty()) {
    image = empty_.back();
    empty_.pop_back();
  } else {
    image = static_cast<uint32_t>(images_.size());
    images_.emplace_back();
  }
  // Into a vector that holds no memory: exactly size bytes are allocated.
  images_[image].bytes.assign(bytes, bytes + size);
  return image;
}

void PageStore::Drop(uint32_t image) {
  Image& dropped = images_[image];
  // Must come before the swap below, which leaves the size at 0.
  bytes_ -= static_cast<int64_t>(dropped.bytes.size());
  index_.Erase(dropped.key);
  Unlink(image);
  dropped.kept = false;
  if (spare_.size() < kSpareImages) {
    spare_.push_back(image);
  } else {
    std::vector<uint8_t>().swap(dropped.bytes);
    empty_.push_back(image);
  }
}

void PageStore::EvictDownTo(int64_t limit) {
  while (bytes_ > limit && oldest_ != kNoImage) Drop(oldest_);
}

// If 4 is newest and 7 is linked, 7's older becomes 4 and 4's newer becomes 7; in an empty list 7
// becomes oldest_ too.
void PageStore::LinkNewest(uint32_t image) {
  images_[image].newer = kNoImage;
  images_[image].older = newest_;
  (newest_ == kNoImage ? oldest_ : images_[newest_].newer) = image;
  newest_ = image;
}

// The image's own links stay stale until LinkNewest sets both.
void PageStore::Unlink(uint32_t image) {
  const Image& linked = images_[image];
  (linked.newer == kNoImage ? newest_ : images_[linked.newer].older) = linked.older;
  (linked.older == kNoImage ? oldest_ : images_[linked.older].newer) = linked.newer;
}

void PageStore::MakeNewest(uint32_t image) {
  if (image == newest_) return;
  Unlink(image);
  LinkNewest(image);
}

}  // namespace quarn::detail
