/*
 * Keeps up to eight page images in a ring. Begin opens a read, Took copies a page into slot next_
 * under number -1, and Confirm gives it its number and moves on. Without Confirm, End leaves that
 * slot unfindable.
 */
#include "pager/mark_pages.h"

#include <cstring>

namespace quarn::detail {

void MarkPages::Begin(uint64_t mark) {
  if (mark != mark_) {
    ForgetAll();
    mark_ = mark;
  }
  open_ = true;
  pending_ = -1;
}

const uint8_t* MarkPages::Find(int32_t page, int32_t pageSize) const {
  if (!open_) return nullptr;
  for (const Image& image : images_)
    if (image.page == page && static_cast<int64_t>(image.bytes.size()) == pageSize) return image.bytes.data();
  return nullptr;
}

void MarkPages::Took(int32_t page, const uint8_t* image, int32_t pageSize) {
  if (!open_ || pageSize <= 0) return;
  // The page may already sit in another slot; clearing it keeps one image a page.
  Forget(page);
  Image& slot = images_[next_];
  slot.page = -1;
  slot.bytes.assign(image, image + pageSize);
  pending_ = page;
}

void MarkPages::Confirm() {
  if (!open_ || pending_ < 0) return;
  images_[next_].page = pending_;
  next_ = (next_ + 1) % kPages;
  pending_ = -1;
}

void MarkPages::End() {
  open_ = false;
  pending_ = -1;
}

void MarkPages::Forget(int32_t page) {
  for (Image& image : images_)
    if (image.page == page) image.page = -1;
}

void MarkPages::ForgetAll() {
  for (Image& image : images_) image.page = -1;
  pending_ = -1;
}

}  // namespace quarn::detail
