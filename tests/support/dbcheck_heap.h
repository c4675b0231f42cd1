// Heap pages (variable-length portions, kind 5, and duplicate lists, kind 8):
// the page layout, the pieces they hold, and the chains of pieces.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbcheck_file.h"

namespace dbcheck {

struct Piece {
  int32_t backLink = 0;
  int32_t next = 0;
  int32_t dataOffset = 0;
  int32_t length = 0;
  int32_t crc = 0;
  int32_t totalLength = 0;
  int16_t sequence = 0;
  const uint8_t* data = nullptr;  // inside the file's bytes; valid while the File lives
};

class HeapPieces {
 public:
  explicit HeapPieces(const File& file) : file_(file) {}

  // Checks one heap page's layout and records its used directory entries.
  void AddPage(int32_t page, int16_t kind);

  // Follows the chain of pieces from first, which must belong to a page of
  // the given kind and carry owner as its back link and sequence 0. Marks
  // the pieces used. Returns the bytes of the whole chain.
  std::string FollowChain(int32_t first, int32_t owner, int16_t kind, const std::string& what,
                          bool totalIsLength);

  // Reports used pieces that no chain reached.
  void ReportUnreached() const;

 private:
  const File& file_;
  std::map<int32_t, Piece> pieces_;  // by piece address
  std::map<int32_t, int16_t> pageKind_;
  std::set<int32_t> reached_;
};

}  // namespace dbcheck
