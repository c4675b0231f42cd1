// The few data pages that reads without locks took from the file, kept
// under the journal's emptied mark that vouched for them (pager/
// unlocked_read.h), so that the next such read of a record on one of them
// needs no read of the page.
//
// A page is kept only once its read was confirmed (the journal still
// showed the mark after it), and served only to a read that begins under
// that same mark and asks the journal again after it. Such a read looks
// only at what every change writes through the journal (a record's bytes
// and CRC, the slot list), never at the counters written in place (lock
// counts), which move no mark. Marks are drawn at random at every emptying
// of the journal, so a read under a mark that has moved on is never served
// from here. Every write of this program to a page forgets it.
//
// The pages are the neighbours of the last few records read, not a copy of
// the file: a handful of images beside the page store's bound, each at most
// a page of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::detail {

class MarkPages {
 public:
  static constexpr size_t kPages = 8;

  // A read under mark begins; pages kept under another mark go.
  void Begin(uint64_t mark);
  bool open() const { return open_; }
  // The image of page kept under the open read's mark, or nullptr.
  const uint8_t* Find(int32_t page, int32_t pageSize) const;
  // A whole page the open read took from the file, kept if the read is
  // confirmed before it ends.
  void Took(int32_t page, const uint8_t* image, int32_t pageSize);
  void Confirm();
  void End();

  void Forget(int32_t page);
  void ForgetAll();

 private:
  struct Image {
    int32_t page = -1;
    std::vector<uint8_t> bytes;
  };
  std::array<Image, kPages> images_;
  size_t next_ = 0;       // the image the open read fills, the oldest one
  int32_t pending_ = -1;  // the page the open read took, in images_[next_]
  uint64_t mark_ = 0;
  bool open_ = false;
};

}  // namespace quarn::detail
