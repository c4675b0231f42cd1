// Heap pages as the verifier and the salvage see them (variable-length
// portions in kind 5, duplicate lists in kind 8): the page layout, the
// pieces the pages hold, and the chains of pieces.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "record/verify_image.h"

namespace quarn::detail::verify {

struct Piece {
  int32_t backLink = 0;
  int32_t next = 0;
  int32_t length = 0;
  int32_t totalLength = 0;
  int16_t sequence = 0;
  bool crcMatches = false;
  const uint8_t* data = nullptr;  // inside the image; valid while the Image lives
};

class HeapPieces {
 public:
  explicit HeapPieces(const Image& image) : image_(image) {}

  // Checks one heap page's layout and records its used directory entries.
  void AddPage(int32_t page, int16_t kind);

  // Follows the chain of pieces from first, which must be a used entry of
  // a page of the given kind, carry owner as its back link and sequence 0;
  // ownerPage is the page whose link names first. Reports every fault and
  // marks the pieces reached. Returns the bytes of the whole chain.
  std::string FollowChain(int32_t first, int32_t owner, int32_t ownerPage, int16_t kind,
                          const std::string& what, bool totalIsLength);

  // The bytes of a portion's chain from first as far as its pieces check
  // out (present, CRC-32, back link, sequence, one total length), without
  // reporting anything. whole tells whether the chain ended where its
  // total length says.
  std::string IntactPortion(int32_t first, int32_t owner, bool& whole) const;

  // Reports used pieces that no chain reached.
  void ReportUnreached() const;

 private:
  // The used entry at address in a page of kind, or nullptr.
  const Piece* UsedPiece(int32_t address, int16_t kind) const;

  const Image& image_;
  std::map<int32_t, Piece> pieces_;  // by piece address
  std::map<int32_t, int16_t> pageKind_;
  std::set<int32_t> reached_;
};

}  // namespace quarn::detail::verify
