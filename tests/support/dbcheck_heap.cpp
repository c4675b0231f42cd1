/*
 * Checks heap pages and the chains of pieces that run through them. AddPage validates a page's
 * directory and stores its used entries in pieces_ by address. FollowChain looks pieces up there,
 * joins their bytes and marks them in reached_, and ReportUnreached names what stayed unmarked. So
 * pages must be added before a chain that touches them is followed, and chains followed before the
 * leftovers are reported.
 */
#include "dbcheck_heap.h"

#include <algorithm>

#include "quarn/quarn.h"

namespace dbcheck {
namespace {

int32_t Crc(const uint8_t* data, int32_t length) {
  int32_t crc = 0;
  return QnCrc32(data, length, crc);
}

// The cast gives %X the unsigned value it needs. An address holds the page in its high half, so
// 00050040 is page 5, offset 0x40.
std::string Hex(int32_t address) {
  char text[16];
  snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(address));
  return text;
}

}  // namespace

void HeapPieces::AddPage(int32_t page, int16_t kind) {
  const uint8_t* p = file_.Page(page);
  const int32_t entries = file_.Header(layout::hdr::kHeapDirEntries);
  const std::string name = File::PageName(page);
  // The entry count comes from the file, so the product is taken in 64 bits; in 32 bits a damaged
  // count could wrap and pass the test below.
  const int64_t areaStart = layout::heap::kDirectory + int64_t{layout::heap::kEntrySize} * entries;
  if (entries < 1 || areaStart >= file_.pageSize()) {
    file_.Problem(name + ": heap directory of " + std::to_string(entries) + " entries does not fit");
    return;
  }
  // Set only once the directory fits, so FollowChain reports a chain that leads into a page
  // rejected above.
  pageKind_[page] = kind;
  const auto areaSize = static_cast<int32_t>(file_.pageSize() - areaStart);
  std::vector<std::pair<int32_t, int32_t>> extents;  // data offset, length
  for (int32_t i = 0; i < entries; ++i) {
    const int32_t at = layout::heap::kDirectory + layout::heap::kEntrySize * i;
    Piece piece;
    piece.backLink = bytes::GetLong(p, at + layout::heapentry::kBackLink);
    // A back link of 0 marks a free entry.
    if (piece.backLink == 0) continue;
    piece.next = bytes::GetLong(p, at + layout::heapentry::kNextPiece);
    piece.dataOffset = bytes::GetLong(p, at + layout::heapentry::kDataOffset);
    piece.length = bytes::GetLong(p, at + layout::heapentry::kLength);
    piece.crc = bytes::GetLong(p, at + layout::heapentry::kCrc);
    piece.totalLength = bytes::GetLong(p, at + layout::heapentry::kTotalLength);
    piece.sequence = bytes::GetWord(p, at + layout::heapentry::kSequence);
    const std::string what = name + " entry " + std::to_string(i);
    if (piece.length < 0 || piece.dataOffset < areaStart ||
        static_cast<int64_t>(piece.dataOffset) + piece.length > file_.pageSize()) {
      file_.Problem(what + ": data at " + std::to_string(piece.dataOffset) + " length " +
                    std::to_string(piece.length) + " lies outside the data area");
      // The entry stays out of pieces_, so a chain that reaches it is reported instead of reading
      // its data.
      continue;
    }
    piece.data = p + piece.dataOffset;
    if (Crc(piece.data, piece.length) != piece.crc) file_.Problem(what + ": CRC-32 does not match");
    extents.emplace_back(piece.dataOffset, piece.length);
    pieces_[layout::MakeAddress(page, at)] = piece;
  }
  // Pieces are packed from the start of the data area; the free bytes are
  // what is left at its end.
  std::sort(extents.begin(), extents.end());
  // Example: with the area starting at 100 in a 512-byte page, extents (100, 20) and (120, 30)
  // leave expected at 150, so 50 bytes are used and the page must record 362 free.
  int32_t expected = areaStart;
  for (const auto& [offset, length] : extents) {
    if (offset != expected)
      file_.Problem(name + ": piece data at " + std::to_string(offset) + " where " +
                    std::to_string(expected) + " was expected (gap or overlap)");
    expected = offset + length;
  }
  const int32_t used = expected - areaStart;
  const int32_t freeBytes = bytes::GetLong(p, layout::heap::kFreeBytes);
  if (freeBytes != areaSize - used)
    file_.Problem(name + ": free bytes " + std::to_string(freeBytes) + ", the data area leaves " +
                  std::to_string(areaSize - used));
}

std::string HeapPieces::FollowChain(int32_t first, int32_t owner, int16_t kind,
                                    const std::string& what, bool totalIsLength) {
  std::string bytes;
  int32_t expectedBack = owner;
  int16_t expectedSequence = 0;
  int32_t total = -1;
  for (int32_t address = first; address != 0;) {
    const auto found = pieces_.find(address);
    const auto pageKind = pageKind_.find(layout::AddressPage(address));
    if (found == pieces_.end() || pageKind == pageKind_.end() || pageKind->second != kind) {
      file_.Problem(what + ": piece " + Hex(address) + " is not a used entry of a heap page of kind " +
                    std::to_string(kind));
      break;
    }
    // The set is shared by the chains of this object, so this stops a chain that loops and also
    // catches a piece that two chains share.
    if (!reached_.insert(address).second) {
      file_.Problem(what + ": piece " + Hex(address) + " is reached twice");
      break;
    }
    const Piece& piece = found->second;
    // A wrong back link or sequence is reported without stopping, so the later pieces are still
    // marked as reached.
    if (piece.backLink != expectedBack)
      file_.Problem(what + ": piece " + Hex(address) + " links back to " + Hex(piece.backLink) +
                    ", not " + Hex(expectedBack));
    if (piece.sequence != expectedSequence)
      file_.Problem(what + ": piece " + Hex(address) + " has sequence " +
                    std::to_string(piece.sequence) + ", not " + std::to_string(expectedSequence));
    // Each piece repeats the length of the whole chain: pieces of 100 and 40 bytes must both say
    // 140. The -1 means no piece has been read yet.
    if (totalIsLength) {
      if (total >= 0 && piece.totalLength != total)
        file_.Problem(what + ": pieces disagree on the total length");
      total = piece.totalLength;
    }
    bytes.append(reinterpret_cast<const char*>(piece.data), static_cast<size_t>(piece.length));
    // The first piece links back to the owner, each later one to the piece before it.
    expectedBack = address;
    ++expectedSequence;
    address = piece.next;
  }
  if (totalIsLength && total >= 0 && static_cast<size_t>(total) != bytes.size())
    file_.Problem(what + ": total length " + std::to_string(total) + ", pieces hold " +
                  std::to_string(bytes.size()));
  return bytes;
}

void HeapPieces::ReportUnreached() const {
  for (const auto& [address, piece] : pieces_)
    if (!reached_.count(address))
      file_.Problem("heap piece " + Hex(address) + " is used but no record or list reaches it");
}

}  // namespace dbcheck
