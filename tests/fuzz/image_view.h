// A read-only look at a database image that may be damaged anywhere: the
// page size and kinds, and the field and index names the fuzz driver
// needs to call the engine with. Every read is bounded by the image; a
// value that cannot be read is 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct ImageField {
  std::string name;
  int16_t type = 0;
  int32_t length = 0;
};

struct ImageIndex {
  std::string name;
  int32_t keyLength = 0;
};

class ImageView {
 public:
  explicit ImageView(std::string_view image) : image_(image) {}

  // The stored page size when it is one the format allows, else 512 (so
  // that a damaged size still divides the image into pages).
  int32_t PageSize() const;
  // Whole pages of the image.
  int32_t Pages() const;
  int16_t Kind(int32_t page) const { return Word(Position(page, 0)); }

  int16_t Word(int64_t position) const;
  int32_t Long(int64_t position) const;
  int64_t Position(int32_t page, int32_t offset) const {
    return static_cast<int64_t>(page) * PageSize() + offset;
  }

  // Field definitions kept in the header page.
  std::vector<ImageField> Fields() const;
  // The entries of the index-definition page.
  std::vector<ImageIndex> Indexes() const;

 private:
  std::string Text(int64_t position, int32_t length) const;

  std::string_view image_;
};

}  // namespace fuzz
