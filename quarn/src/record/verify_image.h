// The verifier's view of a database file: its bytes as they stood at one
// moment, page access with bounds checks, and the report that problems go
// to. Every check reads through this class, so a damaged link or count
// becomes a reported problem, never a read outside the image.
//
// The checks share nothing with the engine's working code beyond the
// layout constants and the key order: they read the image byte by byte, so
// a fault of the engine cannot hide the damage it made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/layout.h"
#include "quarn/quarn.h"

namespace quarn::detail::verify {

class Image {
 public:
  // bytes: the file from its start (a tail shorter than a page may follow
  // the whole pages, or be left out); fileSize: the file's size.
  Image(std::string bytes, int64_t fileSize, QnVerifyReport& report);

  int32_t pageSize() const { return pageSize_; }
  int32_t pageCount() const { return pageCount_; }
  // False when not even the page size could be had; the reason is reported.
  bool usable() const { return usable_; }

  // The bytes of page n (nullptr when n is outside the image).
  const uint8_t* Page(int32_t n) const;
  // A page other than the header that lies inside the file.
  bool PageExists(int32_t n) const { return n >= 1 && n < pageCount_; }

  int16_t Word(int32_t page, int32_t offset) const { return bytes::GetWord(Page(page), offset); }
  int32_t Long(int32_t page, int32_t offset) const { return bytes::GetLong(Page(page), offset); }
  int16_t Kind(int32_t page) const { return Word(page, layout::page::kKind); }
  int32_t Header(int32_t offset) const { return bytes::GetLong(header(), offset); }
  int16_t HeaderWord(int32_t offset) const { return bytes::GetWord(header(), offset); }
  const uint8_t* header() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }

  void Problem(int16_t kind, int32_t page, const std::string& structure,
               const std::string& text) const;
  QnVerifyReport& report() const { return report_; }

 private:
  std::string bytes_;
  QnVerifyReport& report_;
  int32_t pageSize_ = 0;
  int32_t pageCount_ = 0;
  bool usable_ = false;
};

// The structure each page was claimed by, so that a page owned twice (or a
// chain that runs into another chain) is seen.
class Ownership {
 public:
  explicit Ownership(const Image& image);
  // Claims page n for owner, named by a link in page from (0 the header);
  // reports a page outside the file or claimed before.
  bool Claim(int32_t n, const std::string& owner, int32_t from);
  bool Claimed(int32_t n) const;

 private:
  const Image& image_;
  std::vector<std::string> owners_;
};

// Walks a singly linked chain from head through the long at linkOffset;
// every page must have the expected kind. Returns the pages in chain order.
std::vector<int32_t> WalkChain(const Image& image, Ownership& owners, const std::string& name,
                               int32_t head, int32_t linkOffset, int16_t kind);

// Walks a doubly linked chain (next at 2, previous at 6) from head to tail.
std::vector<int32_t> WalkDoubleChain(const Image& image, Ownership& owners,
                                     const std::string& name, int32_t head, int32_t tail,
                                     const std::vector<int16_t>& kinds);

// Compares a chain's stored page count with the pages found on it.
void CheckCount(const Image& image, const std::string& chain, int32_t countOffset, size_t found);

// A record address as eight hexadecimal digits.
std::string Hex(int32_t address);

}  // namespace quarn::detail::verify
