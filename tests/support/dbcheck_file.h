// The checker's view of a database file: the bytes, page access with bounds
// checks, and the list of problems found so far. Every check reads through
// this class, so a damaged link or count becomes a reported problem, never a
// read outside the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "dbcheck.h"
#include "format/layout.h"

namespace dbcheck {

class File {
 public:
  File(std::string bytes, DbCheckReport& report);

  int32_t pageSize() const { return pageSize_; }
  int32_t pageCount() const { return pageCount_; }
  bool usable() const { return usable_; }

  // The bytes of page n (nullptr when n is outside the file).
  const uint8_t* Page(int32_t n) const;
  bool PageExists(int32_t n) const { return n >= 1 && n < pageCount_; }

  int16_t Word(int32_t page, int32_t offset) const { return bytes::GetWord(Page(page), offset); }
  int32_t Long(int32_t page, int32_t offset) const { return bytes::GetLong(Page(page), offset); }
  int16_t Kind(int32_t page) const { return Word(page, layout::page::kKind); }
  int32_t Header(int32_t offset) const { return bytes::GetLong(header(), offset); }
  int16_t HeaderWord(int32_t offset) const { return bytes::GetWord(header(), offset); }
  const uint8_t* header() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }

  void Problem(const std::string& what) const;
  // "page 7" style names for messages.
  static std::string PageName(int32_t n) { return "page " + std::to_string(n); }

 private:
  std::string bytes_;
  DbCheckReport& report_;
  int32_t pageSize_ = 0;
  int32_t pageCount_ = 0;
  bool usable_ = false;
};

// What each page was claimed by, so that a page owned twice (or a chain that
// runs into another chain) is seen.
class Ownership {
 public:
  explicit Ownership(const File& file);
  // Claims page n for owner; reports a page claimed before.
  bool Claim(int32_t n, const std::string& owner);
  bool Claimed(int32_t n) const;
  const std::string& Owner(int32_t n) const;

 private:
  const File& file_;
  std::vector<std::string> owners_;
};

// Walks a singly linked chain from head through the long at linkOffset;
// every page must have the expected kind. Returns the pages in chain order.
std::vector<int32_t> WalkChain(const File& file, Ownership& owners, const std::string& name,
                               int32_t head, int32_t linkOffset, int16_t kind);

// Walks a doubly linked chain (next at 2, previous at 6) from head to tail.
std::vector<int32_t> WalkDoubleChain(const File& file, Ownership& owners, const std::string& name,
                                     int32_t head, int32_t tail, const std::vector<int16_t>& kinds);

}  // namespace dbcheck
