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
  spare_.clear();
}

const std::vector<uint8_t>* PageStore::Find(uint32_t file, int32_t page, PageTag& tag) {
  const auto found = index_.find(Key{file, page});
  if (found == index_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, found->second);
  tag = found->second->tag;
  return &found->second->bytes;
}

void PageStore::Keep(uint32_t file, int32_t page, PageTag tag, const uint8_t* bytes, int32_t size) {
  const auto found = index_.find(Key{file, page});
  if (found != index_.end() && static_cast<int32_t>(found->second->bytes.size()) == size) {
    // The page's image is replaced in place: no memory changes hands.
    Image& image = *found->second;
    std::memcpy(image.bytes.data(), bytes, static_cast<size_t>(size));
    image.tag = tag;
    lru_.splice(lru_.begin(), lru_, found->second);
    return;
  }
  if (found != index_.end()) Drop(found->second);
  if (size <= 0 || size > limit_) return;
  EvictDownTo(limit_ - size);
  if (!spare_.empty() && static_cast<int32_t>(spare_.front().bytes.size()) == size) {
    lru_.splice(lru_.begin(), spare_, spare_.begin());
    Image& image = lru_.front();
    image.key = Key{file, page};
    image.tag = tag;
    std::memcpy(image.bytes.data(), bytes, static_cast<size_t>(size));
  } else {
    lru_.push_front(Image{Key{file, page}, tag, std::vector<uint8_t>(bytes, bytes + size)});
  }
  index_[Key{file, page}] = lru_.begin();
  bytes_ += size;
}

bool PageStore::Patch(uint32_t file, int32_t page, int32_t offset, const uint8_t* bytes,
                      int32_t length, PageTag tag) {
  const auto found = index_.find(Key{file, page});
  if (found == index_.end()) return false;
  Image& image = *found->second;
  if (offset < 0 || length < 0 || int64_t{offset} + length > static_cast<int64_t>(image.bytes.size()))
    return false;
  std::memcpy(image.bytes.data() + offset, bytes, static_cast<size_t>(length));
  image.tag = tag;
  return true;
}

void PageStore::Forget(uint32_t file, int32_t page) {
  const auto found = index_.find(Key{file, page});
  if (found != index_.end()) Drop(found->second);
}

void PageStore::ForgetFile(uint32_t file) {
  for (auto it = lru_.begin(); it != lru_.end();) {
    const auto next = std::next(it);
    if (it->key.file == file) Drop(it);
    it = next;
  }
}

void PageStore::Drop(Lru::iterator it) {
  bytes_ -= static_cast<int64_t>(it->bytes.size());
  index_.erase(it->key);
  if (spare_.size() < kSpareImages) {
    spare_.splice(spare_.begin(), lru_, it);
  } else {
    lru_.erase(it);
  }
}

void PageStore::EvictDownTo(int64_t limit) {
  while (bytes_ > limit && !lru_.empty()) Drop(std::prev(lru_.end()));
}

}  // namespace quarn::detail
