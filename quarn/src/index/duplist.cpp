#include "index/duplist.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/bytes.h"
#include "format/heap_page.h"
#include "format/layout.h"
#include "index/btree_node.h"
#include "index/index_pages.h"
#include "pager/heap_space.h"
#include "pager/page_io.h"

namespace quarn::detail {

namespace {

namespace he = layout::heapentry;

// One piece of a list with the page that holds it, read for this step.
struct Piece {
  int32_t address = 0;
  int32_t entry = 0;  // offset of its directory entry in the page
  std::vector<uint8_t> page;
  HeapGeometry geometry;

  int32_t Page() const { return layout::AddressPage(address); }
  HeapPageView View() { return HeapPageView(page.data(), geometry); }
  uint8_t* Entry() { return page.data() + entry; }
  int32_t Field(int32_t offset) const { return bytes::GetLong(page.data() + entry, offset); }
  void SetField(int32_t offset, int32_t v) { bytes::PutLong(page.data() + entry, offset, v); }
  int16_t Sequence() const { return bytes::GetWord(page.data() + entry, he::kSequence); }
  void SetSequence(int32_t v) { bytes::PutWord(page.data() + entry, he::kSequence, v); }
  int32_t FreeBytes() { return View().freeBytes(); }
  void SetFreeBytes(int32_t v) { View().setFreeBytes(v); }
  int32_t UsedEnd() { return View().UsedEnd(); }
};

// Whether the page and its free-byte count are those of a list page of
// this database.
bool ListPageSound(Piece& piece) {
  HeapPageView view = piece.View();
  return view.kind() == layout::kind::kIndexHeap && piece.geometry.dirEntries >= 1 &&
         piece.geometry.DataStart() < piece.geometry.pageSize && view.FreeBytesSound();
}

// Reads the piece at address; -16 for an address or entry no list could
// hold (a damaged list).
Code ReadPiece(const Db& db, int32_t address, Piece& piece) {
  piece.address = address;
  piece.entry = layout::AddressOffset(address);
  piece.geometry = db.Heap();
  if (!PageInFile(db, piece.Page()) || !db.Heap().EntryOffsetValid(piece.entry)) return QnErrShortPage;
  if (const Code rc = ReadPageCopy(db, piece.Page(), piece.page); !rc.ok()) return rc;
  const HeapEntry e = HeapEntry::Decode(piece.Entry());
  if (!ListPageSound(piece) || !e.InUse() || e.dataOffset < db.Heap().DataStart() || e.length < 0 ||
      e.length % 4 != 0 || e.dataOffset > piece.UsedEnd() - e.length)
    return QnErrShortPage;
  return QnOk;
}

Code WritePiecePage(const Db& db, Piece& piece) { return WritePageCopy(db, piece.Page(), piece.page); }

void Restamp(Piece& piece) {
  int32_t crc = 0;
  QnCrc32(piece.page.data() + piece.Field(he::kDataOffset), piece.Field(he::kLength), crc);
  piece.SetField(he::kCrc, crc);
}

// A list walk ends after as many pieces as the file has directory entries.
int64_t LongestList(const Db& db) { return FilePages(db) * db.heapDirEntries; }

// The first page of the index's chain that is a list page with 4 free
// bytes and a free directory entry, or 0. Only the head of each page (up
// to its data area) is read.
Code FindPageWithRoom(const Db& db, const IndexDescriptor& index, int32_t& found) {
  found = 0;
  const int32_t headBytes = db.Heap().DataStart();
  std::vector<uint8_t> head(static_cast<size_t>(headBytes));
  int32_t page = 0;
  const int32_t owner = index.definitionAddress;
  Code rc = ReadLong(db, layout::AddressPage(owner), layout::AddressOffset(owner) + layout::idxdef::kFirstPage,
                     page);
  ChainWalk walk(db);
  while (rc.ok() && page != 0) {
    if (!walk.Enter(page)) return QnErrNotInChain;
    if (rc = ReadBytes(db, page, 0, head.data(), headBytes); !rc.ok()) return rc;
    const HeapPageView view(head.data(), db.Heap());
    // A free-byte count beyond the data area is damage, not room.
    if (view.kind() == layout::kind::kIndexHeap && view.FreeBytesSound() && view.freeBytes() >= 4 &&
        view.FirstFreeEntry() != 0) {
      found = page;
      return QnOk;
    }
    page = view.next();
  }
  return rc;
}

Code NewListPage(const Db& db, const IndexDescriptor& index, int32_t& page) {
  Code rc = AllocateIndexPage(db, index, layout::kind::kIndexHeap, page);
  if (rc.ok()) rc = WriteLong(db, page, layout::heap::kFreeBytes, db.Heap().LargestPiece());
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

Code TargetForNewList(const Db& db, const IndexDescriptor& index, Target& t) {
  int32_t page = 0;
  Code rc = FindPageWithRoom(db, index, page);
  if (rc.ok() && page == 0) rc = NewListPage(db, index, page);
  int32_t entry = 0;
  if (rc.ok()) rc = FindFreeHeapEntry(db, page, entry);
  if (rc.ok() && entry == 0) rc = QnErrShortPage;
  if (!rc.ok()) return rc;
  t.piece.address = layout::MakeAddress(page, entry);
  t.piece.entry = entry;
  t.piece.geometry = db.Heap();
  // The entry search left the page in the page buffer.
  if (rc = TakeBufferedPage(db, t.piece.page); !rc.ok()) return rc;
  t.newPiece = true;
  t.insertion = t.piece.UsedEnd();
  return QnOk;
}

// Walks the list for the first piece whose page has 4 free bytes; with
// none, a new piece in a new page goes after the last one.
Code TargetInList(const Db& db, const IndexDescriptor& index, int32_t list, Target& t) {
  int32_t address = list;
  int32_t previous = 0;
  int32_t sequence = 0;
  for (int64_t steps = 0; address != 0; ++steps) {
    if (steps > LongestList(db)) return QnErrShortPage;
    Piece piece;
    if (const Code rc = ReadPiece(db, address, piece); !rc.ok()) return rc;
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
  Code rc = NewListPage(db, index, page);
  if (rc.ok()) rc = ReadPageCopy(db, page, t.piece.page);
  if (!rc.ok()) return rc;
  t.piece.entry = layout::heap::kDirectory;
  t.piece.address = layout::MakeAddress(page, t.piece.entry);
  t.piece.geometry = db.Heap();
  t.newPiece = true;
  t.previous = previous;
  t.insertion = db.Heap().DataStart();
  t.sequence = sequence;
  return QnOk;
}

// The piece that holds address, read, and the byte position there.
Code FindPiece(const Db& db, int32_t list, int32_t address, Piece& piece, int32_t& position) {
  int32_t at = list;
  for (int64_t steps = 0; at != 0; ++steps) {
    if (steps > LongestList(db)) return QnErrShortPage;
    if (const Code rc = ReadPiece(db, at, piece); !rc.ok()) return rc;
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
Code RenumberFrom(const Db& db, int32_t address, int32_t sequence) {
  for (int64_t steps = 0; address != 0; ++steps, ++sequence) {
    if (steps > LongestList(db)) return QnErrShortPage;
    Piece piece;
    if (const Code rc = ReadPiece(db, address, piece); !rc.ok()) return rc;
    piece.SetSequence(sequence);
    if (const Code rc = WritePiecePage(db, piece); !rc.ok()) return rc;
    address = piece.Field(he::kNextPiece);
  }
  return QnOk;
}

// Takes the address at byte position of the piece's data out of the piece
// (read for this step), and the piece out of the list when it runs empty.
Code RemoveAt(const Db& db, int32_t& list, Piece& p, int32_t position) {
  // Close the gap: the used bytes after the address move down by 4, and
  // the 4 bytes freed at the end of the data area are cleared.
  const int32_t removedAt = p.Field(he::kDataOffset) + position;
  const int32_t usedEnd = p.UsedEnd();
  uint8_t* at = p.page.data() + removedAt;
  std::memmove(at, at + 4, static_cast<size_t>(usedEnd - removedAt - 4));
  std::memset(p.page.data() + usedEnd - 4, 0, 4);
  p.View().ShiftDataBehind(removedAt, -4);
  p.SetField(he::kLength, p.Field(he::kLength) - 4);
  p.SetFreeBytes(p.FreeBytes() + 4);
  if (p.Field(he::kLength) > 0) {
    Restamp(p);
    return WritePiecePage(db, p);
  }
  // The piece ran empty: free its entry and take it out of the chain.
  const int32_t back = p.Field(he::kBackLink), next = p.Field(he::kNextPiece);
  const int16_t sequence = p.Sequence();
  std::memset(p.Entry(), 0, layout::heap::kEntrySize);
  Code rc = WritePiecePage(db, p);
  if (!rc.ok()) return rc;
  // The first piece is the one of sequence 0; its back link names the
  // index, every other one's the piece before it.
  if (sequence != 0)
    rc = WriteLinkedLong(db, layout::AddressPage(back), layout::AddressOffset(back) + he::kNextPiece, next);
  if (rc.ok() && next != 0)
    rc = WriteLinkedLong(db, layout::AddressPage(next), layout::AddressOffset(next) + he::kBackLink, back);
  if (rc.ok() && sequence == 0) list = next;
  // Sequence numbers keep counting from 0 along the chain, so the cursor
  // recognises the new first piece.
  if (rc.ok() && next != 0) rc = RenumberFrom(db, next, sequence);
  return rc;
}

}  // namespace

Code DupListAdd(const Db& db, const IndexDescriptor& index, int32_t& list, int32_t address) {
  Target t;
  Code rc = list == 0 ? TargetForNewList(db, index, t) : TargetInList(db, index, list, t);
  if (!rc.ok()) return rc;
  Piece& p = t.piece;
  if (t.newPiece) {
    // A new piece starts from a cleared entry: a free entry's fields other
    // than its back link are not trusted (a damaged file may hold a length
    // or a next piece there).
    std::memset(p.Entry(), 0, layout::heap::kEntrySize);
  } else {
    // Make room in front of the piece's data: only the used part of the
    // data area moves.
    uint8_t* at = p.page.data() + t.insertion;
    std::memmove(at + 4, at, static_cast<size_t>(p.UsedEnd() - t.insertion));
    p.View().ShiftDataBehind(t.insertion, 4);
  }
  bytes::PutLong(p.page.data(), t.insertion, address);
  p.SetField(he::kBackLink, t.sequence == 0 ? index.definitionAddress : t.previous);
  p.SetField(he::kDataOffset, t.insertion);
  p.SetField(he::kLength, p.Field(he::kLength) + 4);
  p.SetField(he::kTotalLength, bytes::MovedLong(p.Field(he::kTotalLength), 4));
  p.SetSequence(t.sequence);
  p.SetFreeBytes(std::max(p.FreeBytes() - 4, 0));
  Restamp(p);
  if (rc = WritePiecePage(db, p); !rc.ok()) return rc;
  if (t.newPiece && t.previous != 0)
    rc = WriteLong(db, layout::AddressPage(t.previous), layout::AddressOffset(t.previous) + he::kNextPiece,
                   p.address);
  if (rc.ok() && list == 0) list = p.address;
  return rc;
}

Code DupListFind(const Db& db, int32_t list, int32_t address, int32_t& piece, int32_t& position) {
  Piece found;
  piece = 0;
  const Code rc = FindPiece(db, list, address, found, position);
  if (rc.ok()) piece = found.address;
  return rc;
}

Code DupListTakeFirst(const Db& db, int32_t& list, int32_t& address) {
  Piece piece;
  address = 0;
  if (const Code rc = ReadPiece(db, list, piece); !rc.ok()) return rc;
  if (piece.Field(he::kLength) >= 4)
    address = bytes::GetLong(piece.page.data(), piece.Field(he::kDataOffset));
  if (address == 0) return QnErrShortPage;
  return RemoveAt(db, list, piece, 0);
}

Code DupListRemove(const Db& db, int32_t& list, int32_t address) {
  Piece piece;
  int32_t position = 0;
  const Code rc = FindPiece(db, list, address, piece, position);
  return !rc.ok() ? rc : RemoveAt(db, list, piece, position);
}

Code RewriteDupListOwners(const Db& db, int32_t definitionAddress) {
  int32_t page = 0;
  Code rc = ReadLong(db, layout::AddressPage(definitionAddress),
                     layout::AddressOffset(definitionAddress) + layout::idxdef::kFirstPage, page);
  std::vector<uint8_t> bytes;
  ChainWalk walk(db);
  while (rc.ok() && page != 0) {
    if (!walk.Enter(page)) return QnErrNotInChain;
    if (rc = ReadPageCopy(db, page, bytes); !rc.ok()) return rc;
    if (bytes::GetWord(bytes.data(), layout::page::kKind) == layout::kind::kIndexHeap) {
      bool changed = false;
      for (int32_t i = 0; i < db.heapDirEntries; ++i) {
        uint8_t* e = bytes.data() + db.Heap().EntryOffset(i);
        const int32_t back = bytes::GetLong(e, he::kBackLink);
        if (back != 0 && bytes::GetWord(e, he::kSequence) == 0 && back != definitionAddress) {
          bytes::PutLong(e, he::kBackLink, definitionAddress);
          changed = true;
        }
      }
      if (changed && !(rc = WritePageCopy(db, page, bytes)).ok()) return rc;
    }
    page = bytes::GetLong(bytes.data(), layout::page::kLink);
  }
  return rc;
}

}  // namespace quarn::detail
