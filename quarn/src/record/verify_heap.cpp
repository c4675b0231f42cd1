/*
 * Checks the layout of heap pages and the chains of pieces running through them, and reports what
 * is wrong while carrying on wherever it can. AddPage has to run for every heap page first,
 * because the chain methods look pieces up in the map it fills rather than in the pages.
 * FollowChain marks each piece it reaches, and ReportUnreached reads those marks, so it means
 * something only once all chains have been followed. IntactPortion walks the same pieces but
 * neither reports nor marks.
 */
#include "record/verify_heap.h"

#include <algorithm>
#include <vector>

namespace quarn::detail::verify {
namespace {

bool CrcMatches(const uint8_t* data, int32_t length, int32_t stored) {
  int32_t crc = 0;
  return QnCrc32(data, length, crc) == stored;
}

}  // namespace

// The page must lie inside the image, since the pointer to it is used without a test. The entry
// count comes from the header, so one bad count there affects all heap pages alike.
void HeapPieces::AddPage(int32_t page, int16_t kind) {
  const uint8_t* p = image_.Page(page);
  const int32_t entries = image_.Header(layout::hdr::kHeapDirEntries);
  const std::string structure = "heap page";
  // Computed in 64 bits, so a huge entry count from a damaged header cannot wrap round and seem to
  // fit.
  const int64_t areaStart =
      layout::heap::kDirectory + static_cast<int64_t>(layout::heap::kEntrySize) * entries;
  if (entries < 1 || areaStart >= image_.pageSize()) {
    image_.Problem(QnDamageHeap, page, structure,
                   "a directory of " + std::to_string(entries) + " entries does not fit");
    return;
  }
  // A page refused above gets neither a kind nor pieces, so a link into it is later reported as
  // naming no used entry.
  pageKind_[page] = kind;
  const int32_t areaSize = image_.pageSize() - static_cast<int32_t>(areaStart);
  std::vector<std::pair<int32_t, int32_t>> extents;  // data offset, length
  for (int32_t i = 0; i < entries; ++i) {
    const int32_t at = layout::heap::kDirectory + layout::heap::kEntrySize * i;
    Piece piece;
    piece.backLink = bytes::GetLong(p, at + layout::heapentry::kBackLink);
    // A zero back link marks an unused entry. It stays out of the map, so a chain that names it
    // stops there.
    if (piece.backLink == 0) continue;
    piece.next = bytes::GetLong(p, at + layout::heapentry::kNextPiece);
    const int32_t dataOffset = bytes::GetLong(p, at + layout::heapentry::kDataOffset);
    piece.length = bytes::GetLong(p, at + layout::heapentry::kLength);
    piece.totalLength = bytes::GetLong(p, at + layout::heapentry::kTotalLength);
    piece.sequence = bytes::GetWord(p, at + layout::heapentry::kSequence);
    const std::string entry = "entry " + std::to_string(i);
    // The end is added up in 64 bits because both numbers may be damaged. An entry that fails is
    // not recorded, so no later code reads through a pointer outside the page.
    if (piece.length < 0 || dataOffset < areaStart ||
        static_cast<int64_t>(dataOffset) + piece.length > image_.pageSize()) {
      image_.Problem(QnDamageHeap, page, structure,
                     entry + ": data at " + std::to_string(dataOffset) + " length " +
                         std::to_string(piece.length) + " lies outside the data area");
      continue;
    }
    piece.data = p + dataOffset;
    // A piece with a wrong CRC is still recorded: FollowChain goes on through it, while
    // IntactPortion stops in front of it.
    piece.crcMatches =
        CrcMatches(piece.data, piece.length, bytes::GetLong(p, at + layout::heapentry::kCrc));
    if (!piece.crcMatches) image_.Problem(QnDamageCrc, page, structure, entry + ": CRC-32 does not match");
    extents.emplace_back(dataOffset, piece.length);
    // The key is the address of the directory entry, not of the data, because that is what the
    // links between pieces hold.
    pieces_[layout::MakeAddress(page, at)] = piece;
  }
  // Pieces are packed from the start of the data area; the free bytes are
  // what is left at its end.
  std::sort(extents.begin(), extents.end());
  // Each piece must start where the one before it ended. With the area at 100 and pieces (100, 20)
  // and (130, 10), the second is reported because 120 was expected; the check then resumes at 140,
  // so one gap gives one report.
  int32_t expected = static_cast<int32_t>(areaStart);
  for (const auto& [offset, length] : extents) {
    if (offset != expected)
      image_.Problem(QnDamageHeap, page, structure,
                     "piece data at " + std::to_string(offset) + " where " +
                         std::to_string(expected) + " was expected (gap or overlap)");
    expected = offset + length;
  }
  // Measured to the end of the last piece, so a gap between pieces counts as used here, not as
  // free.
  const int32_t used = expected - static_cast<int32_t>(areaStart);
  const int32_t freeBytes = bytes::GetLong(p, layout::heap::kFreeBytes);
  if (freeBytes != areaSize - used)
    image_.Problem(QnDamageHeap, page, structure,
                   "free bytes " + std::to_string(freeBytes) + ", the data area leaves " +
                       std::to_string(areaSize - used));
}

// The kind must match as well as the address, so a chain of one kind cannot wander into the pieces
// of another.
const Piece* HeapPieces::UsedPiece(int32_t address, int16_t kind) const {
  const auto found = pieces_.find(address);
  const auto pageKind = pageKind_.find(layout::AddressPage(address));
  if (found == pieces_.end() || pageKind == pageKind_.end() || pageKind->second != kind)
    return nullptr;
  return &found->second;
}

std::string HeapPieces::FollowChain(int32_t first, int32_t owner, int32_t ownerPage, int16_t kind,
                                    const std::string& what, bool totalIsLength) {
  std::string bytes;
  int32_t expectedBack = owner;
  int16_t expectedSequence = 0;
  int32_t total = -1;
  // A piece that cannot be found is blamed on the page whose link names it, since the address
  // itself may point nowhere.
  int32_t linkPage = ownerPage;
  for (int32_t address = first; address != 0;) {
    const int32_t page = layout::AddressPage(address);
    const Piece* piece = UsedPiece(address, kind);
    if (piece == nullptr) {
      image_.Problem(QnDamageHeap, linkPage, what,
                     "piece " + Hex(address) + " is not a used entry of a heap page of kind " +
                         std::to_string(kind));
      break;
    }
    // The set is shared by all chains, so this catches a loop as well as two chains that share a
    // piece. It also bounds the walk, as no address gets past it twice.
    if (!reached_.insert(address).second) {
      image_.Problem(QnDamageHeap, page, what, "piece " + Hex(address) + " is reached twice");
      break;
    }
    // A wrong back link or sequence does not end the walk, so the later pieces are still marked
    // and not reported again as unreached.
    if (piece->backLink != expectedBack)
      image_.Problem(QnDamageHeap, page, what,
                     "piece " + Hex(address) + " links back to " + Hex(piece->backLink) +
                         ", not " + Hex(expectedBack));
    if (piece->sequence != expectedSequence)
      image_.Problem(QnDamageHeap, page, what,
                     "piece " + Hex(address) + " has sequence " + std::to_string(piece->sequence) +
                         ", not " + std::to_string(expectedSequence));
    // Each piece is compared with the one before it, so totals of 20, 20, 30, 30 give one report,
    // not two. The -1 stands for no piece seen yet.
    if (totalIsLength) {
      if (total >= 0 && piece->totalLength != total)
        image_.Problem(QnDamageHeap, page, what, "pieces disagree on the total length");
      total = piece->totalLength;
    }
    bytes.append(reinterpret_cast<const char*>(piece->data), static_cast<size_t>(piece->length));
    // Only the first piece links back to the owner; each later one links back to the piece before
    // it.
    expectedBack = address;
    ++expectedSequence;
    linkPage = page;
    address = piece->next;
  }
  // A walk cut short usually fails this test too, adding a second report. An empty chain leaves
  // total at -1 and skips it.
  if (totalIsLength && total >= 0 && static_cast<size_t>(total) != bytes.size())
    image_.Problem(QnDamageHeap, layout::AddressPage(first), what,
                   "total length " + std::to_string(total) + ", the pieces hold " +
                       std::to_string(bytes.size()));
  return bytes;
}

std::string HeapPieces::IntactPortion(int32_t first, int32_t owner, bool& whole) const {
  std::string bytes;
  int32_t expectedBack = owner;
  int16_t expectedSequence = 0;
  int32_t total = -1;
  int32_t address = first;
  // A chain that runs round a cycle meets a piece again with the wrong back
  // link or sequence; the set is the bound for one whose fields were made
  // to fit.
  std::set<int32_t> seen;
  while (address != 0) {
    const Piece* piece = UsedPiece(address, layout::kind::kHeap);
    if (piece == nullptr || !piece->crcMatches || piece->backLink != expectedBack ||
        piece->sequence != expectedSequence || (total >= 0 && piece->totalLength != total) ||
        !seen.insert(address).second)
      break;
    // The test above ends the walk on a different total, so this value stays that of the first
    // piece.
    total = piece->totalLength;
    bytes.append(reinterpret_cast<const char*>(piece->data), static_cast<size_t>(piece->length));
    expectedBack = address;
    ++expectedSequence;
    address = piece->next;
  }
  // With pieces of 40, 40 and 20 bytes and a total of 100, whole becomes true. If the third is
  // damaged, 80 bytes come back and whole is false because address is not zero. A first address of
  // zero also gives false, as total is still -1.
  whole = address == 0 && total >= 0 && static_cast<size_t>(total) == bytes.size();
  return bytes;
}

void HeapPieces::ReportUnreached() const {
  for (const auto& [address, piece] : pieces_)
    if (!reached_.count(address))
      image_.Problem(QnDamageHeap, layout::AddressPage(address), "heap page",
                     "piece " + Hex(address) + " is used but no record or list reaches it");
}

}  // namespace quarn::detail::verify
