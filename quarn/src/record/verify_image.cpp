/*
 * Takes the file's bytes, works out from the header how many whole pages they hold, and gives
 * bounded access to those pages along with the walks over page chains. The walks claim each page
 * through Ownership before they read its link, which both proves that the page exists and ends any
 * loop. Problems go to a report held by reference, so the report must outlive the Image.
 */
#include "record/verify_image.h"

#include <algorithm>
#include <cstdio>

#include "format/header.h"

namespace quarn::detail::verify {

Image::Image(std::string bytes, int64_t fileSize, QnVerifyReport& report)
    : bytes_(std::move(bytes)), report_(report) {
  // The page count rests on the bytes held, while the whole-page test below uses the file size, so
  // a caller may leave out a short tail.
  const int64_t held = std::min<int64_t>(fileSize, static_cast<int64_t>(bytes_.size()));
  if (held < layout::hdr::kInitialSize) {
    Problem(QnDamageHeader, 0, "file",
            "shorter than one header sector (" + std::to_string(fileSize) + " bytes)");
    // Returning early leaves the page count at 0, so Page gives nullptr for every number and no
    // page exists.
    return;
  }
  pageSize_ = Header(layout::hdr::kPageSize);
  if (!PageSizeValid(pageSize_)) {
    Problem(QnDamageHeader, 0, "header",
            "page size " + std::to_string(pageSize_) + " is not a multiple of 512 in 512..65024");
    return;
  }
  if (fileSize % pageSize_ != 0)
    Problem(QnDamageHeader, 0, "file",
            "size " + std::to_string(fileSize) + " is not a whole number of pages");
  if (held < pageSize_) {
    // A fresh database of one sector is sound; a longer page size needs the page.
    if (pageSize_ != layout::hdr::kInitialSize)
      Problem(QnDamageHeader, 0, "file", "header page shorter than the page size");
    return;
  }
  // The division drops a partial last page: 1300 bytes with pages of 512 give 2 pages, numbered 0
  // and 1.
  const int64_t pages = held / pageSize_;
  if (pages - 1 > layout::kMaxPageNumber)
    Problem(QnDamageHeader, 0, "file", "more pages than a record address can name");
  pageCount_ = static_cast<int32_t>(std::min<int64_t>(pages, layout::kMaxPageNumber + 1));
  usable_ = true;
}

const uint8_t* Image::Page(int32_t n) const {
  if (n < 0 || n >= pageCount_) return nullptr;
  // Widened before multiplying, since page 40000 at 65024 bytes a page lies beyond the 32-bit
  // range.
  return reinterpret_cast<const uint8_t*>(bytes_.data()) + static_cast<size_t>(n) * pageSize_;
}

// Can be const because the report is only referred to, which lets checks that hold a const Image
// add to it.
void Image::Problem(int16_t kind, int32_t page, const std::string& structure,
                    const std::string& text) const {
  report_.problems.push_back(QnProblem{kind, page, structure, text});
}

// Indexed by page number. The entry for page 0 stays empty, since Claim refuses the header page.
Ownership::Ownership(const Image& image)
    : image_(image), owners_(static_cast<size_t>(std::max(image.pageCount(), 1))) {}

bool Ownership::Claim(int32_t n, const std::string& owner, int32_t from) {
  if (!image_.PageExists(n)) {
    image_.Problem(QnDamageChain, from, owner, "names page " + std::to_string(n) + ", outside the file");
    return false;
  }
  std::string& slot = owners_[static_cast<size_t>(n)];
  // An empty string means unclaimed, so owner must not be empty. The first owner is kept when a
  // second one turns up.
  if (!slot.empty()) {
    image_.Problem(QnDamageOwnership, n, owner, "belongs to " + slot + " already");
    return false;
  }
  slot = owner;
  return true;
}

bool Ownership::Claimed(int32_t n) const {
  return image_.PageExists(n) && !owners_[static_cast<size_t>(n)].empty();
}

// A page of the wrong kind is reported but kept and followed. The walk stops only at link 0 or at
// a page that cannot be claimed.
std::vector<int32_t> WalkChain(const Image& image, Ownership& owners, const std::string& name,
                               int32_t head, int32_t linkOffset, int16_t kind) {
  std::vector<int32_t> pages;
  int32_t from = 0;
  for (int32_t page = head; page != 0; page = image.Long(page, linkOffset)) {
    if (!owners.Claim(page, name, from)) break;
    if (image.Kind(page) != kind)
      image.Problem(QnDamageChain, page, name,
                    "has kind " + std::to_string(image.Kind(page)) + ", not " + std::to_string(kind));
    pages.push_back(page);
    from = page;
  }
  return pages;
}

std::vector<int32_t> WalkDoubleChain(const Image& image, Ownership& owners,
                                     const std::string& name, int32_t head, int32_t tail,
                                     const std::vector<int16_t>& kinds) {
  std::vector<int32_t> pages;
  int32_t previous = 0;
  for (int32_t page = head; page != 0; page = image.Long(page, layout::page::kLink)) {
    if (!owners.Claim(page, name, previous)) break;
    if (std::find(kinds.begin(), kinds.end(), image.Kind(page)) == kinds.end())
      image.Problem(QnDamageChain, page, name, "has kind " + std::to_string(image.Kind(page)));
    // The first page must link back to 0, each later one to the page just visited.
    const int32_t back = image.Long(page, layout::datapage::kPrev);
    if (back != previous)
      image.Problem(QnDamageChain, page, name,
                    "links back to " + std::to_string(back) + ", not " + std::to_string(previous));
    pages.push_back(page);
    previous = page;
  }
  // An empty chain needs a tail of 0. For a chain 3, 7, 5 that breaks off before 5, previous stays
  // 7 and the tail is reported as well.
  if (previous != tail)
    image.Problem(QnDamageChain, 0, name,
                  "tail is " + std::to_string(tail) + " but the chain ends at " +
                      std::to_string(previous));
  return pages;
}

void CheckCount(const Image& image, const std::string& chain, int32_t countOffset, size_t found) {
  const int32_t stored = image.Header(countOffset);
  // The sign is tested before the cast, which would turn a negative count into a huge one.
  if (stored < 0 || static_cast<size_t>(stored) != found)
    image.Problem(QnDamageCount, 0, chain,
                  "header counts " + std::to_string(stored) + " pages, the chain has " +
                      std::to_string(found));
}

std::string Hex(int32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(address));
  return text;
}

}  // namespace quarn::detail::verify
