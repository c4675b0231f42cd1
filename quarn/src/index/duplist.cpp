#include "index/duplist.h"

#include <cstring>
#include <vector>

#include "index/btree_node.h"
#include "format/bytes.h"
#include "api/engine_state.h"
#include "record/heap.h"
#include "index/index_pages.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

namespace he = layout::heapentry;

// One piece of a list with the page that holds it, read for this step.
struct Piece {
  int32_t address = 0;
  int32_t entry = 0;  // offset of its directory entry in the page
  std::vector<uint8_t> page;

  int32_t Page() const { return layout::AddressPage(address); }
  uint8_t* Entry() { return page.data() + entry; }
  int32_t Field(int32_t offset) const { return bytes::GetLong(page.data() + entry, offset); }
  void SetField(int32_t offset, int32_t v) { bytes::PutLong(page.data() + entry, offset, v); }
  int16_t Sequence() const { return bytes::GetWord(page.data() + entry, he::kSequence); }
  void SetSequence(int32_t v) { bytes::PutWord(page.data() + entry, he::kSequence, v); }
  int32_t FreeBytes() const { return bytes::GetLong(page.data(), layout::heap::kFreeBytes); }
  void SetFreeBytes(int32_t v) { bytes::PutLong(page.data(), layout::heap::kFreeBytes, v); }
  int32_t PageSize() const { return static_cast<int32_t>(page.size()); }
  // End of the used part of the data area: the free bytes are at its end.
  int32_t UsedEnd() const { return PageSize() - FreeBytes(); }
};

int32_t Owner() { return eng::Engine().index.definitionAddress; }

// Whether the page and its free-byte count are those of a list page of
// this database.
bool ListPageSound(const std::vector<uint8_t>& page) {
  const auto size = static_cast<int32_t>(page.size());
  const int32_t free = bytes::GetLong(page.data(), layout::heap::kFreeBytes);
  return bytes::GetWord(page.data(), layout::page::kKind) == layout::kind::kIndexHeap &&
         QnHeapDirEntries() >= 1 && QnHeapDataStart() < size && free >= 0 &&
         free <= size - QnHeapDataStart();
}

// Reads the piece at address; -16 for an address or entry no list could
// hold (a damaged list).
int16_t ReadPiece(int32_t address, Piece& piece) {
  piece.address = address;
  piece.entry = layout::AddressOffset(address);
  if (!QnPageInFile(piece.Page()) || !QnHeapEntryOffsetValid(piece.entry)) return QnErrShortPage;
  if (const int16_t rc = btree::ReadPage(piece.Page(), piece.page); rc != QnOk) return rc;
  const int32_t offset = piece.Field(he::kDataOffset), length = piece.Field(he::kLength);
  if (!ListPageSound(piece.page) || piece.Field(he::kBackLink) == 0 || offset < QnHeapDataStart() ||
      length < 0 || length % 4 != 0 || offset > piece.UsedEnd() - length)
    return QnErrShortPage;
  return QnOk;
}

int16_t WritePiecePage(Piece& piece) { return btree::WritePage(piece.Page(), piece.page); }

void Restamp(Piece& piece) {
  int32_t crc = 0;
  QnCrc32(piece.page.data() + piece.Field(he::kDataOffset), piece.Field(he::kLength), crc);
  piece.SetField(he::kCrc, crc);
}

// Adds delta to the data offset of every entry in use whose data starts
// behind position.
void ShiftEntriesBehind(Piece& piece, int32_t position, int32_t delta) {
  for (int32_t i = 0; i < QnHeapDirEntries(); ++i) {
    uint8_t* e = piece.page.data() + layout::heap::kDirectory + layout::heap::kEntrySize * i;
    const int32_t offset = bytes::GetLong(e, he::kDataOffset);
    if (bytes::GetLong(e, he::kBackLink) != 0 && offset > position)
      bytes::PutLong(e, he::kDataOffset, offset + delta);
  }
}

// A list walk ends after as many pieces as the file has directory entries.
int64_t LongestList() { return QnFilePages() * QnHeapDirEntries(); }

// The first page of the index's chain that is a list page with 4 free
// bytes and a free directory entry, or 0.
int16_t FindPageWithRoom(int32_t& found) {
  found = 0;
  const int32_t entryBytes = QnHeapDataStart();
  std::vector<uint8_t> head(static_cast<size_t>(entryBytes));
  int32_t page = 0;
  int16_t rc = btree::ReadPageLong(layout::AddressPage(Owner()),
                                   layout::AddressOffset(Owner()) + layout::idxdef::kFirstPage, page);
  for (int32_t steps = 0; rc == QnOk && page != 0; ++steps) {
    if (steps > layout::kMaxPageNumber || !QnPageInFile(page)) return QnErrNotInChain;
    if (rc = QnReadBytes(btree::FileHandle(), QnPagePosition(page), head.data(), entryBytes); rc != QnOk)
      return rc;
    if (bytes::GetWord(head.data(), layout::page::kKind) == layout::kind::kIndexHeap &&
        bytes::GetLong(head.data(), layout::heap::kFreeBytes) >= 4) {
      for (int32_t i = 0; i < QnHeapDirEntries(); ++i)
        if (bytes::GetLong(head.data(), layout::heap::kDirectory + layout::heap::kEntrySize * i) == 0) {
          found = page;
          return QnOk;
        }
    }
    page = bytes::GetLong(head.data(), layout::page::kLink);
  }
  return rc;
}

int16_t NewListPage(int32_t& page) {
  int16_t rc = btree::AllocateIndexPage(layout::kind::kIndexHeap, page);
  if (rc == QnOk) rc = btree::WritePageLong(page, layout::heap::kFreeBytes, QnHeapLargestPiece());
  return rc;
}

// Where a new address goes: a piece (existing or new) and the byte of its
// page at which the address is stored.
struct Target {
  Piece piece;
  bool newPiece = false;
  int32_t previous = 0;  // for a new piece after others: the last piece
  int32_t insertion = 0;
  int32_t sequence = 0;
};

int16_t TargetForNewList(Target& t) {
  int32_t page = 0;
  int16_t rc = FindPageWithRoom(page);
  if (rc == QnOk && page == 0) rc = NewListPage(page);
  int16_t index = -1;
  int32_t entry = 0;
  if (rc == QnOk) rc = QnHeapFindEntry(page, index, entry);
  if (rc == QnOk && index < 0) rc = QnErrShortPage;
  if (rc != QnOk) return rc;
  t.piece.address = layout::MakeAddress(page, entry);
  t.piece.entry = entry;
  // The entry search left the page in the page buffer.
  if (rc = btree::TakeBufferedPage(t.piece.page); rc != QnOk) return rc;
  t.newPiece = true;
  t.insertion = t.piece.UsedEnd();
  return QnOk;
}

// Walks the list for the first piece whose page has 4 free bytes; with
// none, a new piece in a new page goes after the last one.
int16_t TargetInList(int32_t list, Target& t) {
  int32_t address = list;
  int32_t previous = 0;
  int32_t sequence = 0;
  for (int64_t steps = 0; address != 0; ++steps) {
    if (steps > LongestList()) return QnErrShortPage;
    Piece piece;
    if (const int16_t rc = ReadPiece(address, piece); rc != QnOk) return rc;
    if (piece.FreeBytes() >= 4) {
      t.piece = std::move(piece);
      t.insertion = t.piece.Field(he::kDataOffset);
      t.sequence = sequence;
      t.previous = previous;
      return QnOk;
    }
    previous = address;
    ++sequence;
    address = piece.Field(he::kNextPiece);
  }
  int32_t page = 0;
  int16_t rc = NewListPage(page);
  if (rc == QnOk) rc = btree::ReadPage(page, t.piece.page);
  if (rc != QnOk) return rc;
  t.piece.entry = layout::heap::kDirectory;
  t.piece.address = layout::MakeAddress(page, t.piece.entry);
  t.newPiece = true;
  t.previous = previous;
  t.insertion = QnHeapDataStart();
  t.sequence = sequence;
  return QnOk;
}

}  // namespace

namespace duplist {

int16_t Add(int32_t& list, int32_t address) {
  Target t;
  int16_t rc = list == 0 ? TargetForNewList(t) : TargetInList(list, t);
  if (rc != QnOk) return rc;
  Piece& p = t.piece;
  if (!t.newPiece) {
    // Make room in front of the piece's data: only the used part of the
    // data area moves.
    uint8_t* at = p.page.data() + t.insertion;
    std::memmove(at + 4, at, static_cast<size_t>(p.UsedEnd() - t.insertion));
    ShiftEntriesBehind(p, t.insertion, 4);
  }
  bytes::PutLong(p.page.data(), t.insertion, address);
  p.SetField(he::kBackLink, t.sequence == 0 ? Owner() : t.previous);
  p.SetField(he::kDataOffset, t.insertion);
  p.SetField(he::kLength, p.Field(he::kLength) + 4);
  p.SetField(he::kTotalLength, p.Field(he::kTotalLength) + 4);
  p.SetSequence(t.sequence);
  p.SetFreeBytes(std::max(p.FreeBytes() - 4, 0));
  Restamp(p);
  if (rc = WritePiecePage(p); rc != QnOk) return rc;
  if (t.newPiece && t.previous != 0)
    rc = btree::WritePageLong(layout::AddressPage(t.previous),
                              layout::AddressOffset(t.previous) + he::kNextPiece, p.address);
  if (rc == QnOk && list == 0) list = p.address;
  return rc;
}

namespace {

// The piece that holds address, read, and the byte position there.
int16_t FindPiece(int32_t list, int32_t address, Piece& piece, int32_t& position) {
  int32_t at = list;
  for (int64_t steps = 0; at != 0; ++steps) {
    if (steps > LongestList()) return QnErrShortPage;
    if (const int16_t rc = ReadPiece(at, piece); rc != QnOk) return rc;
    const uint8_t* data = piece.page.data() + piece.Field(he::kDataOffset);
    for (position = 0; position < piece.Field(he::kLength); position += 4) {
      const int32_t stored = bytes::GetLong(data, position);
      if (stored == 0) return QnErrShortPage;
      if (stored == address) return QnOk;
    }
    at = piece.Field(he::kNextPiece);
  }
  return QnErrNoRecord;
}

// The pieces after a removed one move one place up the chain.
int16_t RenumberFrom(int32_t address, int32_t sequence) {
  for (int64_t steps = 0; address != 0; ++steps, ++sequence) {
    if (steps > LongestList()) return QnErrShortPage;
    Piece piece;
    if (const int16_t rc = ReadPiece(address, piece); rc != QnOk) return rc;
    piece.SetSequence(sequence);
    if (const int16_t rc = WritePiecePage(piece); rc != QnOk) return rc;
    address = piece.Field(he::kNextPiece);
  }
  return QnOk;
}

}  // namespace

int16_t Find(int32_t list, int32_t address, int32_t& piece, int32_t& position) {
  Piece found;
  piece = 0;
  const int16_t rc = FindPiece(list, address, found, position);
  if (rc == QnOk) piece = found.address;
  return rc;
}

namespace {

// Takes the address at byte position of the piece's data out of the piece
// (read for this step), and the piece out of the list when it runs empty.
int16_t RemoveAt(int32_t& list, Piece& p, int32_t position) {
  // Close the gap: the used bytes after the address move down by 4, and
  // the 4 bytes freed at the end of the data area are cleared.
  const int32_t removedAt = p.Field(he::kDataOffset) + position;
  const int32_t usedEnd = p.UsedEnd();
  uint8_t* at = p.page.data() + removedAt;
  std::memmove(at, at + 4, static_cast<size_t>(usedEnd - removedAt - 4));
  std::memset(p.page.data() + usedEnd - 4, 0, 4);
  ShiftEntriesBehind(p, removedAt, -4);
  p.SetField(he::kLength, p.Field(he::kLength) - 4);
  p.SetFreeBytes(p.FreeBytes() + 4);
  if (p.Field(he::kLength) > 0) {
    Restamp(p);
    return WritePiecePage(p);
  }
  // The piece ran empty: free its entry and take it out of the chain.
  const int32_t back = p.Field(he::kBackLink), next = p.Field(he::kNextPiece);
  const int16_t sequence = p.Sequence();
  std::memset(p.Entry(), 0, layout::heap::kEntrySize);
  int16_t rc = WritePiecePage(p);
  if (rc != QnOk) return rc;
  // The first piece is the one of sequence 0; its back link names the
  // index, every other one's the piece before it.
  if (sequence != 0)
    rc = btree::WritePageLong(layout::AddressPage(back), layout::AddressOffset(back) + he::kNextPiece, next);
  if (rc == QnOk && next != 0)
    rc = btree::WritePageLong(layout::AddressPage(next), layout::AddressOffset(next) + he::kBackLink, back);
  if (rc == QnOk && sequence == 0) list = next;
  // Sequence numbers keep counting from 0 along the chain, so the cursor
  // recognises the new first piece.
  if (rc == QnOk && next != 0) rc = RenumberFrom(next, sequence);
  return rc;
}

}  // namespace

int16_t TakeFirst(int32_t& list, int32_t& address) {
  Piece piece;
  address = 0;
  if (const int16_t rc = ReadPiece(list, piece); rc != QnOk) return rc;
  if (piece.Field(he::kLength) >= 4)
    address = bytes::GetLong(piece.page.data(), piece.Field(he::kDataOffset));
  if (address == 0) return QnErrShortPage;
  return RemoveAt(list, piece, 0);
}

int16_t Remove(int32_t& list, int32_t address) {
  Piece piece;
  int32_t position = 0;
  const int16_t rc = FindPiece(list, address, piece, position);
  return rc != QnOk ? rc : RemoveAt(list, piece, position);
}

}  // namespace duplist

int16_t QnDupListAdd(int32_t& list) { return duplist::Add(list, eng::Engine().index.keyRecord); }

int16_t QnDupListFind(int32_t list, int32_t& piece, int32_t& position) {
  return duplist::Find(list, eng::Engine().index.keyRecord, piece, position);
}

int16_t QnDupListRemove(int32_t& list) { return duplist::Remove(list, eng::Engine().index.keyRecord); }

int16_t QnRewriteDupListOwners(int32_t definitionAddress) {
  int32_t page = 0;
  int16_t rc = btree::ReadPageLong(layout::AddressPage(definitionAddress),
                                   layout::AddressOffset(definitionAddress) + layout::idxdef::kFirstPage,
                                   page);
  std::vector<uint8_t> bytes;
  for (int32_t steps = 0; rc == QnOk && page != 0; ++steps) {
    if (steps > layout::kMaxPageNumber || !QnPageInFile(page)) return QnErrNotInChain;
    if (rc = btree::ReadPage(page, bytes); rc != QnOk) return rc;
    if (bytes::GetWord(bytes.data(), layout::page::kKind) == layout::kind::kIndexHeap) {
      bool changed = false;
      for (int32_t i = 0; i < QnHeapDirEntries(); ++i) {
        uint8_t* e = bytes.data() + layout::heap::kDirectory + layout::heap::kEntrySize * i;
        const int32_t back = bytes::GetLong(e, he::kBackLink);
        if (back != 0 && bytes::GetWord(e, he::kSequence) == 0 && back != definitionAddress) {
          bytes::PutLong(e, he::kBackLink, definitionAddress);
          changed = true;
        }
      }
      if (changed && (rc = btree::WritePage(page, bytes)) != QnOk) return rc;
    }
    page = bytes::GetLong(bytes.data(), layout::page::kLink);
  }
  return rc;
}
