/*
 * Gives bounds-checked access to the pages of a database file held in memory and walks its page
 * chains. The File constructor first judges the size and the header, and Ownership then notes
 * which structure holds each page. Both walks claim a page before they read it, so a page outside
 * the file or reached a second time is reported and ends the walk. Problems are collected in the
 * caller's report instead of being thrown.
 */
#include "dbcheck_file.h"

#include <algorithm>

#include "format/format.h"

namespace dbcheck {

File::File(std::string bytes, DbCheckReport& report) : bytes_(std::move(bytes)), report_(report) {
  if (bytes_.size() < static_cast<size_t>(layout::hdr::kInitialSize)) {
    Problem("file shorter than one header sector (" + std::to_string(bytes_.size()) + " bytes)");
    return;
  }
  pageSize_ = Header(layout::hdr::kPageSize);
  if (!fmt::PageSizeValid(pageSize_)) {
    Problem("page size " + std::to_string(pageSize_) + " is not a multiple of 512 in 512..65024");
    return;
  }
  if (bytes_.size() % static_cast<size_t>(pageSize_) != 0)
    Problem("file size " + std::to_string(bytes_.size()) + " is not a whole number of pages");
  if (bytes_.size() < static_cast<size_t>(pageSize_)) {
    // A fresh database of one sector is sound; a longer page size needs the page.
    if (pageSize_ != layout::hdr::kInitialSize) Problem("header page shorter than the page size");
    return;
  }
  // A partial last page is reported above but not counted: 10000 bytes at page size 4096 give 2
  // pages.
  pageCount_ = static_cast<int32_t>(bytes_.size() / static_cast<size_t>(pageSize_));
  if (pageCount_ - 1 > layout::kMaxPageNumber) Problem("more pages than a record address can name");
  // Set only when the page size is valid and at least one whole page exists; a partial last page
  // or too many pages do not prevent it.
  usable_ = true;
}

const uint8_t* File::Page(int32_t n) const {
  if (n < 0 || n >= pageCount_) return nullptr;
  return reinterpret_cast<const uint8_t*>(bytes_.data()) + static_cast<size_t>(n) * pageSize_;
}

void File::Problem(const std::string& what) const { report_.problems.push_back(what); }

// Keeps at least one entry, even for a file without whole pages.
Ownership::Ownership(const File& file)
    : file_(file), owners_(static_cast<size_t>(std::max(file.pageCount(), 1))) {}

// The first owner keeps the page; a later claim is reported and refused.
bool Ownership::Claim(int32_t n, const std::string& owner) {
  if (!file_.PageExists(n)) {
    file_.Problem(owner + " names " + File::PageName(n) + ", outside the file");
    return false;
  }
  auto& slot = owners_[static_cast<size_t>(n)];
  if (!slot.empty()) {
    file_.Problem(File::PageName(n) + " belongs to " + slot + " and to " + owner);
    return false;
  }
  slot = owner;
  return true;
}

bool Ownership::Claimed(int32_t n) const {
  return file_.PageExists(n) && !owners_[static_cast<size_t>(n)].empty();
}

// Does no range check, so n must be a page that exists.
const std::string& Ownership::Owner(int32_t n) const { return owners_[static_cast<size_t>(n)]; }

// A loop ends at the first page seen again, since its claim fails. A page of the wrong kind is
// reported, but the walk goes on through its link.
std::vector<int32_t> WalkChain(const File& file, Ownership& owners, const std::string& name,
                               int32_t head, int32_t linkOffset, int16_t kind) {
  std::vector<int32_t> pages;
  for (int32_t page = head; page != 0; page = file.Long(page, linkOffset)) {
    if (!owners.Claim(page, name)) break;
    if (file.Kind(page) != kind)
      file.Problem(name + ": " + File::PageName(page) + " has kind " +
                   std::to_string(file.Kind(page)) + ", not " + std::to_string(kind));
    pages.push_back(page);
  }
  return pages;
}

std::vector<int32_t> WalkDoubleChain(const File& file, Ownership& owners, const std::string& name,
                                     int32_t head, int32_t tail, const std::vector<int16_t>& kinds) {
  std::vector<int32_t> pages;
  // The head must link back to 0, and an empty chain must have tail 0.
  int32_t previous = 0;
  for (int32_t page = head; page != 0; page = file.Long(page, layout::page::kLink)) {
    if (!owners.Claim(page, name)) break;
    if (std::find(kinds.begin(), kinds.end(), file.Kind(page)) == kinds.end())
      file.Problem(name + ": " + File::PageName(page) + " has kind " +
                   std::to_string(file.Kind(page)));
    const int32_t back = file.Long(page, layout::datapage::kPrev);
    if (back != previous)
      file.Problem(name + ": " + File::PageName(page) + " links back to " +
                   std::to_string(back) + ", not " + std::to_string(previous));
    pages.push_back(page);
    previous = page;
  }
  // If the chain 3, 7 has tail 9 in the header, the report says the chain ends at 7. A walk broken
  // off early is compared too, using the last page it claimed.
  if (previous != tail)
    file.Problem(name + ": tail is " + std::to_string(tail) + " but the chain ends at " +
                 std::to_string(previous));
  return pages;
}

}  // namespace dbcheck
