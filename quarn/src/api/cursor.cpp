// Record navigation: the current index of a handle, its cursor, and the
// moves first, last, next, previous, the five seeks and go-to-record.
//
// Order of records in an index: by key; within one key the leaf entry's own
// record first, then its duplicate list from the first piece to the last,
// each piece from its start. The null index (blank name) visits records in
// physical order (record/physical_order.h).
//
// The cursor (IndexState) remembers where the current record lies: leaf
// page and slot, and inside a duplicate list the piece and byte position.
// The position is trusted only while the index's change counter still has
// the value saved when the cursor was placed by a seek or a step; after any
// insert or delete in the index, by any program, the next step finds the
// current record again by its key.
#include "api/cursor.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/bytes.h"
#include "format/heap_page.h"
#include "format/layout.h"
#include "format/names.h"
#include "format/node.h"
#include "index/btree.h"
#include "index/definitions.h"
#include "index/duplist.h"
#include "os/trimmed_text.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "record/physical_order.h"
#include "record/records.h"
#include "record/slots.h"

namespace quarn::detail {

namespace {

EngineState& E() { return Engine(); }
IndexState& Cur() { return E().currentIndex; }
IndexDescriptor& Desc() { return E().index; }

// What a step found: a record address, or nothing (past an end).
struct Found {
  int32_t record = 0;
};

bool NullIndexCurrent() { return TrimmedLength(Cur().name) == 0; }

// Every field of the cursor except the index name and the saved counter.
void ClearPosition() {
  IndexState& c = Cur();
  const std::string name = c.name;
  const int32_t counter = c.savedCounter;
  c = IndexState{};
  c.name = name;
  c.savedCounter = counter;
}

// ---------------------------------------------------------------------------
// The walk of the cursor (IndexState): every step counts, and a walk that
// meets more records than the file has slots goes round a cycle.
// ---------------------------------------------------------------------------

// The next step starts a new walk (the cursor was placed at an end).
void StartWalk() {
  IndexState& c = Cur();
  c.walkSteps = 0;
  c.walkSlots = 0;
  c.walkRecord = 0;
}

// Counts a step of the walk from record from to record found (0: past an
// end). False when the walk has met more records than the file has slots:
// the step must then fail (-19 in physical order, -36 in index order).
bool WalkGoesOn(const Db& db, bool forward, int32_t from, int32_t found) {
  IndexState& c = Cur();
  if (from != c.walkRecord || forward != c.walkForward) {
    StartWalk();
    c.walkForward = forward;
  }
  c.walkRecord = found;
  if (found == 0) return true;
  ++c.walkSteps;
  if (c.walkSteps <= c.walkSlots) return true;
  // Past the slots the walk knew of: first those of a size the file is
  // known to have reached, then, past those too, of its size now (it may
  // have grown since).
  c.walkSlots = FileSlotsAtLeast(db);
  if (c.walkSteps <= c.walkSlots) return true;
  c.walkSlots = FileSlots(db);
  return c.walkSteps <= c.walkSlots;
}

// ---------------------------------------------------------------------------
// Pages of the tree as the cursor reads them. Every link and count is
// checked before use: a damaged tree answers -36, never a read outside the
// page buffer.
// ---------------------------------------------------------------------------

// A page number a tree link may hold. A page past the end of the file
// reads short, which the reads below report as a damaged tree.
bool TreePage(int32_t page) { return page >= 1 && page <= layout::kMaxPageNumber; }

Code ReadTreePage(const Db& db, int32_t page) {
  const Code rc = PageIo(db, page, Transfer::kRead);
  return rc == QnErrShortPage ? Code(QnErrBadTree) : rc;
}

// The page buffer, which holds the page the last read brought in (a read
// that succeeded had the buffer).
uint8_t* Buffer(const Db& db) {
  Code rc = QnOk;
  return PageBytes(db, rc);
}

// Takes the leaf header from the page in the buffer into the cursor.
Code LeafFromBuffer(const Db& db, int32_t page) {
  const uint8_t* p = Buffer(db);
  if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kLeaf) return QnErrBadTree;
  const int16_t keys = bytes::GetWord(p, layout::node::kKeyCount);
  if (keys < 1 || keys > Desc().geometry.leafCapacity) return QnErrBadTree;
  IndexState& c = Cur();
  c.page = page;
  c.keyCount = keys;
  c.prevLeaf = bytes::GetLong(p, layout::node::kPrevLeaf);
  c.nextLeaf = bytes::GetLong(p, layout::node::kNextLeaf);
  return QnOk;
}

Code ReadLeaf(const Db& db, int32_t page) {
  if (!TreePage(page)) return QnErrBadTree;
  if (const Code rc = ReadTreePage(db, page); !rc.ok()) return rc;
  return LeafFromBuffer(db, page);
}

// The leaf in the buffer, as a node of the current index.
Node BufferedLeaf(const Db& db) { return Node(Buffer(db), Desc().geometry); }

// Reads a duplicate-list piece's page and takes its entry into the cursor.
Code ReadPiece(const Db& db, int32_t address) {
  const int32_t page = layout::AddressPage(address);
  const int32_t entry = layout::AddressOffset(address);
  const HeapGeometry heap = db.Heap();
  if (!TreePage(page) || entry < layout::heap::kDirectory || entry >= heap.DataStart() ||
      (entry - layout::heap::kDirectory) % layout::heap::kEntrySize != 0)
    return QnErrBadTree;
  if (const Code rc = ReadTreePage(db, page); !rc.ok()) return rc;
  const uint8_t* p = Buffer(db);
  if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kIndexHeap) return QnErrBadTree;
  const HeapEntry piece = HeapEntry::Decode(p + entry);
  if (piece.dataOffset < heap.DataStart() || piece.length < 0 ||
      piece.length % layout::node::kPointerSize != 0 || piece.length > db.pageSize - piece.dataOffset)
    return QnErrBadTree;
  IndexState& c = Cur();
  c.listPiece = address;
  c.pieceDataOffset = piece.dataOffset;
  c.pieceLength = piece.length;
  c.backLink = piece.backLink;
  c.nextPiece = piece.next;
  c.sequence = piece.sequence;
  return QnOk;
}

// The record address at the cursor's position in the piece in the buffer.
Code TakeListAddress(const Db& db, Found& found) {
  const IndexState& c = Cur();
  if (c.position < 0 || c.position + layout::node::kPointerSize > c.pieceLength) return QnErrBadTree;
  found.record = bytes::GetLong(Buffer(db), c.pieceDataOffset + c.position);
  return found.record == 0 ? Code(QnErrBadTree) : Code(QnOk);
}

// The leaf entry at the cursor's slot (leaf in the buffer) becomes current.
Code TakeEntry(const Db& db, Found& found) {
  IndexState& c = Cur();
  const Node leaf = BufferedLeaf(db);
  if (!leaf.IsLeaf()) return QnErrBadTree;
  c.place = 0;
  c.position = 0;
  found.record = leaf.Record(c.slot);
  c.listPiece = leaf.DupList(c.slot);
  const uint8_t* key = leaf.Key(c.slot);
  c.key.assign(key, key + Desc().keyLength);
  return found.record == 0 ? Code(QnErrBadTree) : Code(QnOk);
}

// ---------------------------------------------------------------------------
// Steps. Each starts from the cursor and leaves it on the record found.
// ---------------------------------------------------------------------------

// The entry after the cursor's slot, in this leaf or the next (leaf in the
// buffer).
Code NextEntry(const Db& db, Found& found) {
  IndexState& c = Cur();
  if (c.slot < c.keyCount) {
    c.slot++;
  } else {
    if (c.nextLeaf == 0) return QnOk;  // past the end
    if (const Code rc = ReadLeaf(db, c.nextLeaf); !rc.ok()) return rc;
    c.slot = 1;
  }
  return TakeEntry(db, found);
}

// From the cursor's position inside the piece in the buffer onward: the
// address there, or the next piece's first, or after the list the next
// entry of the leaf.
Code ContinueInList(const Db& db, Found& found) {
  IndexState& c = Cur();
  for (int32_t steps = 0; steps < layout::kMaxChainSteps; ++steps) {
    if (c.position < c.pieceLength) return TakeListAddress(db, found);
    if (c.nextPiece == 0) {
      if (const Code rc = ReadLeaf(db, c.page); !rc.ok()) return rc;
      return NextEntry(db, found);
    }
    if (const Code rc = ReadPiece(db, c.nextPiece); !rc.ok()) return rc;
    c.place = 1;
    c.position = 0;
  }
  return QnErrBadTree;
}

Code StepForward(const Db& db, Found& found) {
  IndexState& c = Cur();
  if (c.place == 0) {
    if (c.listPiece == 0) {
      if (const Code rc = ReadLeaf(db, c.page); !rc.ok()) return rc;
      return NextEntry(db, found);
    }
    if (const Code rc = ReadPiece(db, c.listPiece); !rc.ok()) return rc;
    c.place = 1;
    c.position = 0;
    return ContinueInList(db, found);
  }
  if (const Code rc = ReadPiece(db, c.listPiece); !rc.ok()) return rc;
  c.position += layout::node::kPointerSize;
  return ContinueInList(db, found);
}

// The last address of the list that starts at the cursor's list piece.
Code LastInList(const Db& db, Found& found) {
  IndexState& c = Cur();
  if (const Code rc = ReadPiece(db, c.listPiece); !rc.ok()) return rc;
  for (int32_t steps = 0; c.nextPiece != 0; ++steps) {
    if (steps >= layout::kMaxChainSteps) return QnErrBadTree;
    if (const Code rc = ReadPiece(db, c.nextPiece); !rc.ok()) return rc;
  }
  c.place = 1;
  c.position = c.pieceLength - layout::node::kPointerSize;
  return TakeListAddress(db, found);
}

// The entry before the cursor's slot, in this leaf or the previous one
// (leaf in the buffer); a key with duplicates is entered at its last one.
Code PrevEntry(const Db& db, Found& found) {
  IndexState& c = Cur();
  if (c.slot > 1) {
    c.slot--;
  } else {
    if (c.prevLeaf == 0) return QnOk;  // before the start
    if (const Code rc = ReadLeaf(db, c.prevLeaf); !rc.ok()) return rc;
    c.slot = c.keyCount;
  }
  if (const Code rc = TakeEntry(db, found); !rc.ok()) return rc;
  return c.listPiece == 0 ? Code(QnOk) : LastInList(db, found);
}

Code StepBackward(const Db& db, Found& found) {
  IndexState& c = Cur();
  if (c.place == 1) {
    if (const Code rc = ReadPiece(db, c.listPiece); !rc.ok()) return rc;
    if (c.position > 0) {
      c.position -= layout::node::kPointerSize;
      return TakeListAddress(db, found);
    }
    if (c.sequence > 0) {
      if (const Code rc = ReadPiece(db, c.backLink); !rc.ok()) return rc;
      c.position = c.pieceLength - layout::node::kPointerSize;
      return TakeListAddress(db, found);
    }
    // Before the list's first address: the leaf entry's own record.
    if (const Code rc = ReadLeaf(db, c.page); !rc.ok()) return rc;
    return TakeEntry(db, found);
  }
  if (const Code rc = ReadLeaf(db, c.page); !rc.ok()) return rc;
  return PrevEntry(db, found);
}

// ---------------------------------------------------------------------------
// Searches.
// ---------------------------------------------------------------------------

// Descends from the root with the mode; the leaf stays in the buffer and
// in the cursor, its slot in the cursor; r is the last comparison.
Code Descend(const Db& db, const uint8_t* key, int16_t mode, int16_t& r) {
  int32_t page = Desc().rootPage;
  if (const Code rc = TreeSearch(db, Desc(), page, key, mode, r); !rc.ok()) return rc;
  if (const Code rc = LeafFromBuffer(db, page); !rc.ok()) return rc;
  Cur().slot = Desc().path[Desc().depth];
  if (Cur().slot < 1 || Cur().slot > Cur().keyCount) return QnErrBadTree;
  return QnOk;
}

// Places the cursor on the current record again by its key: -38 when the
// key is no longer in the index (or the record no longer has the key the
// cursor found it under: another program changed it), -254 when the key has
// a duplicate list that does not hold the record.
Code FindCurrentAgain(const Db& db) {
  const int32_t current = E().work.currentRecord;
  std::vector<uint8_t> record(static_cast<size_t>(E().work.recordLength));
  if (const Code rc = ReadRecordBytes(db, current, record.data()); !rc.ok()) return rc;
  std::vector<uint8_t> key(static_cast<size_t>(Desc().keyLength));
  BuildKey(Desc(), record.data(), key.data());
  IndexState& c = Cur();
  if (c.key.size() == key.size() && CompareKeys(Desc(), c.key.data(), key.data()) != 0)
    return QnErrKeyGone;
  int16_t r = 0;
  if (const Code rc = Descend(db, key.data(), kSeekEqual, r); !rc.ok()) return rc;
  if (r != 0) return QnErrKeyGone;
  c.place = 0;
  c.position = 0;
  c.key = key;
  const Node leaf = BufferedLeaf(db);
  const int32_t own = leaf.Record(c.slot);
  const int32_t list = leaf.DupList(c.slot);
  c.listPiece = list;
  if (own == current || list == 0) return QnOk;
  int32_t piece = 0;
  int32_t position = 0;
  if (const Code rc = DupListFind(db, list, current, piece, position); !rc.ok()) return rc;
  if (const Code rc = ReadPiece(db, piece); !rc.ok()) return rc;
  c.place = 1;
  c.position = position;
  return QnOk;
}

// What a step answers when its position must be found again by the
// current record's key and the header-page lock is not held: that search
// reads the record, and the header-page lock, which a record read takes,
// comes before an index lock, never after it.
constexpr int16_t kStepNeedsHeaderLock = 1;

// A step in index order from the current record (mode 5 or 6).
Code StepFromCurrent(const Db& db, int16_t mode, Found& found) {
  if (E().work.currentRecord == 0) return QnErrNoRecord;
  const IndexState& c = Cur();
  const bool trusted = c.savedCounter == Desc().changeCounter && c.page != 0;
  if (!trusted) {
    if (!HoldsHeaderLock(db)) return kStepNeedsHeaderLock;
    if (const Code rc = FindCurrentAgain(db); !rc.ok()) return rc;
  }
  return mode == kStepNext ? StepForward(db, found) : StepBackward(db, found);
}

// A seek: the record of the first key in the mode's relation to key.
Code Seek(const Db& db, const uint8_t* key, int16_t mode, Found& found) {
  int16_t r = 0;
  if (const Code rc = Descend(db, key, mode, r); !rc.ok()) return rc;
  switch (mode) {
    case kSeekEqual:
      return r == 0 ? TakeEntry(db, found) : Code(QnOk);
    case kSeekGreaterOrEqual:
    case kSeekGreater:
      // r > 0: every key of the leaf is lower. In seek-greater an equal key
      // can only be the leaf's last one (equal keys are passed over), and
      // the greater keys then start in the next leaf.
      if (r > 0 || (r == 0 && mode == kSeekGreater)) {
        Cur().slot = Cur().keyCount;
        return NextEntry(db, found);
      }
      return TakeEntry(db, found);
    default:  // seek-less-or-equal, seek-less
      if (r < 0 || (r == 0 && mode == kSeekLess)) return PrevEntry(db, found);
      return TakeEntry(db, found);
  }
}

// The current record, the end flags and the saved counter after a move in
// index order (mode 0..6).
void SettleIndexMove(int16_t mode, Code rc, const Found& found) {
  QnDatabaseState& w = E().work;
  ForgetCurrentRecord();
  if (rc.ok() && found.record != 0) {
    w.currentRecord = found.record;
    w.bof = 0;
    w.eof = 0;
    Cur().savedCounter = Desc().changeCounter;
    return;
  }
  w.bof = -1;
  w.eof = -1;
  if (rc.ok() && mode == kStepNext) w.bof = 0;
  if (rc.ok() && mode == kStepPrev) w.eof = 0;
  Cur().savedCounter = kUntrusted;
}

// A seek (modes 0..4) or step (5, 6) in the current index under the
// index lock of the given access. The descriptor's root and counter are
// read again once the lock is held, so a tree that another program changed
// meanwhile is walked as it now stands.
Code MoveInIndex(const Db& db, const uint8_t* key, int16_t mode, IndexAccess access, Found& found) {
  const IndexLock lock(db, Desc(), access);
  Code rc = lock.code();
  if (rc.ok() && Desc().rootPage != 0)
    rc = mode >= kStepNext ? StepFromCurrent(db, mode, found) : Seek(db, key, mode, found);
  return rc;
}

// The move on the index pages the cache keeps, with no lock (IndexAccess::
// kReadKept). A move that would need any other page, or that fails at all,
// leaves the cursor as it was and answers kNotKept, and is then done under
// the lock, which gives the code to report. Under the header-page lock the
// index lock costs nothing, and the lock-free way is not tried.
Code MoveOnKeptPages(const Db& db, const uint8_t* key, int16_t mode, Found& found) {
  if (HoldsHeaderLock(db)) return kNotKept;
  // What the move may change: the cursor, and the descriptor's entry
  // fields and descent.
  const IndexState cursor = Cur();
  IndexDescriptor& d = Desc();
  const auto root = d.rootPage;
  const auto minimumFill = d.minimumFill;
  const auto counter = d.changeCounter;
  const auto depth = d.depth;
  const auto path = d.path;
  const auto pathPage = d.pathPage;
  if (const Code rc = MoveInIndex(db, key, mode, IndexAccess::kReadKept, found); rc.ok()) return rc;
  Cur() = cursor;
  d.rootPage = root;
  d.minimumFill = minimumFill;
  d.changeCounter = counter;
  d.depth = depth;
  d.path = path;
  d.pathPage = pathPage;
  found = Found{};
  return kNotKept;
}

// Seeks and steps in the current index: on the kept pages where they
// serve, else under the index lock.
Code CursorMove(const Db& db, const uint8_t* key, int16_t mode) {
  if (NullIndexCurrent()) return QnErrNoSuchIndex;
  if ((mode == kStepNext || mode == kStepPrev) && E().work.currentRecord == 0) {
    SettleIndexMove(mode, QnErrNoRecord, Found{});
    return QnErrNoRecord;
  }
  Found found;
  Code rc = MoveOnKeptPages(db, key, mode, found);
  if (rc == kNotKept) rc = MoveInIndex(db, key, mode, IndexAccess::kRead, found);
  if (rc == kStepNeedsHeaderLock) return rc;  // nothing moved
  const bool step = mode >= kStepNext;
  if (rc.ok() && step && !WalkGoesOn(db, mode == kStepNext, E().work.currentRecord, found.record))
    rc = QnErrBadTree;
  SettleIndexMove(mode, rc, found);
  return rc;
}

// First or last record of the current named index: the leftmost or
// rightmost path of the tree. The saved counter is left as it was.
Code IndexFirstLast(const Db& db, bool last, Found& found) {
  ClearPosition();
  int32_t page = Desc().rootPage;
  if (page == 0) return QnOk;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth || !TreePage(page)) return QnErrBadTree;
    if (const Code rc = ReadTreePage(db, page); !rc.ok()) return rc;
    const uint8_t* p = Buffer(db);
    const int16_t kind = bytes::GetWord(p, layout::page::kKind);
    if (kind == layout::kind::kLeaf) break;
    if (kind != layout::kind::kNode) return QnErrBadTree;
    const int16_t pointers = bytes::GetWord(p, layout::node::kPointerCount);
    if (pointers < 1 || pointers > Desc().geometry.internalCapacity + 1) return QnErrBadTree;
    const int32_t child = last ? pointers - 1 : 0;
    page = bytes::GetLong(p, Desc().geometry.childArray + layout::node::kPointerSize * child);
  }
  if (const Code rc = LeafFromBuffer(db, page); !rc.ok()) return rc;
  IndexState& c = Cur();
  c.slot = last ? c.keyCount : 1;
  if (const Code rc = TakeEntry(db, found); !rc.ok()) return rc;
  return (last && c.listPiece != 0) ? LastInList(db, found) : Code(QnOk);
}

// ---------------------------------------------------------------------------
// Physical order.
// ---------------------------------------------------------------------------

// The current record and end flags after a move in physical order; pastEnd
// is the flag that a run past this end sets (EOF forward, BOF backward),
// nullptr for a move that sets both when it finds nothing.
Code SettlePhysicalMove(Code rc, int32_t address, int16_t QnDatabaseState::*pastEnd) {
  QnDatabaseState& w = E().work;
  ForgetCurrentRecord();
  w.bof = 0;
  w.eof = 0;
  if (rc.ok() && address != 0) {
    w.currentRecord = address;
  } else if (rc.ok() && pastEnd != nullptr) {
    w.*pastEnd = -1;
  } else {
    w.bof = -1;
    w.eof = -1;
  }
  return rc;
}

Code MoveLastPhysical(const Db& db) {
  StartWalk();
  int32_t address = 0;
  const Code rc = db.recordLength > 0 ? LastPhysical(db, address) : Code(QnOk);
  return SettlePhysicalMove(rc, address, nullptr);
}

Code StepPhysicalFromCurrent(const Db& db, bool forward) {
  const int32_t from = E().work.currentRecord;
  int32_t address = 0;
  Code rc = StepPhysical(db, from, forward, address);
  if (rc.ok() && !WalkGoesOn(db, forward, from, address)) rc = QnErrNotInChain;
  return SettlePhysicalMove(rc, address, forward ? &QnDatabaseState::eof : &QnDatabaseState::bof);
}

// ---------------------------------------------------------------------------
// Moves of the public operations.
// ---------------------------------------------------------------------------

Code FirstOrLast(const Db& db, bool last) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (NullIndexCurrent()) return last ? MoveLastPhysical(db) : MoveFirstPhysical(db);
  Found found;
  Code rc = QnOk;
  {
    const IndexLock lock(db, Desc(), IndexAccess::kRead);
    rc = lock.code();
    if (rc.ok()) rc = IndexFirstLast(db, last, found);
  }
  const int32_t counter = Cur().savedCounter;
  SettleIndexMove(kSeekEqual, rc, found);
  Cur().savedCounter = counter;
  return header.Finish(rc);
}

Code Step(const Db& db, int16_t mode) {
  if (E().work.currentRecord == 0) {
    // In physical order the end flags stay as they were.
    if (NullIndexCurrent()) return QnErrNoRecord;
    SettleIndexMove(mode, QnErrNoRecord, Found{});
    return QnErrNoRecord;
  }
  // A step from a position that the index's entry still vouches for reads
  // only pages of the tree, which the index lock alone keeps apart from
  // every change of the index, as for a seek.
  if (!NullIndexCurrent())
    if (const Code rc = CursorMove(db, nullptr, mode); rc != kStepNeedsHeaderLock) return rc;
  HeaderLock header(db);
  if (!header.held()) return header.code();
  if (NullIndexCurrent()) return header.Finish(StepPhysicalFromCurrent(db, mode == kStepNext));
  return header.Finish(CursorMove(db, nullptr, mode));
}

// Makes a handle current with its own index loaded.
Code SelectWithCurrentIndex(int16_t handle) {
  const HandleSlot* slot = OpenSlot(handle);
  const std::string name = slot != nullptr ? QnTrimText(slot->index.name) : std::string();
  return SelectHandle(handle, name, false, false);
}

// Makes the handle current with its own index loaded and runs the move.
// Moves that hold the header-page lock take it first, so that the load's
// own header lock only nests inside it.
template <typename Body>
void OnHandle(int16_t handle, int16_t& err, Body body, bool holdHeader) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const Db db = CurrentDb();
  std::optional<HeaderLock> header;
  if (holdHeader) {
    header.emplace(db);
    err = header->code();
    if (err != QnOk) return;
  }
  err = UseHandleIndex();
  if (err != QnOk) return;
  err = body(db);
  KeepHandleIndex(err);
  SaveHandle();
  if (header) err = header->Finish(err);
}

void SeekOp(int16_t handle, const void* key, int16_t mode, int16_t& err) {
  OnHandle(
      handle, err, [&](const Db& db) { return CursorMove(db, static_cast<const uint8_t*>(key), mode); },
      false);
}

// Adds delta to the use count of the named index (not below 0): a counter
// written around any change, never taken back with one.
Code ChangeUseCount(const std::string& name, int16_t delta) {
  const Db db = CurrentDb();
  DefinitionLookup lookup(db, PadIndexName(name), Desc());
  if (!lookup.found()) return lookup.code();
  const int32_t page = DefinitionPage(Desc());
  const int32_t field = DefinitionField(Desc(), layout::idxdef::kUseCount);
  int16_t count = 0;
  Code rc = ReadWord(db, page, field, count);
  if (rc.ok()) {
    int32_t next = count + delta;
    if (next < 0) next = 0;
    rc = WriteCounterWord(db, page, field, static_cast<int16_t>(next));
  }
  return lookup.Finish(rc);
}

}  // namespace

void ForgetCurrentRecord() {
  QnDatabaseState& w = E().work;
  w.currentRecord = 0;
  w.currentCrc = 0;
  w.varAddress = 0;
  w.varLength = 0;
}

void ForgetPosition() {
  ClearPosition();
  Cur().savedCounter = kUntrusted;
}

Code MoveFirst(const Db& db) { return FirstOrLast(db, false); }
Code MoveLast(const Db& db) { return FirstOrLast(db, true); }
Code MoveNext(const Db& db) { return Step(db, kStepNext); }
Code MovePrev(const Db& db) { return Step(db, kStepPrev); }

Code MoveFirstPhysical(const Db& db) {
  StartWalk();
  int32_t address = 0;
  const Code rc = db.recordLength > 0 ? FirstPhysical(db, address) : Code(QnOk);
  return SettlePhysicalMove(rc, address, nullptr);
}

Code MoveNextPhysical(const Db& db) { return StepPhysicalFromCurrent(db, true); }

}  // namespace quarn::detail

using namespace quarn::detail;

// A handle holds at most one use of an index: selecting the index that is
// already current keeps its use as it is, so repeated selections never
// pile up uses that would block a drop.
void QnSetIndex(int16_t handle, const std::string& indexName, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  IndexState& cursor = Engine().currentIndex;
  const std::string current = QnTrimText(cursor.name);
  const std::string wanted = QnTrimText(indexName);
  const bool same = SameName(current, wanted);
  // The old index's use is given back as far as it can be: a count left
  // raised only keeps a drop of that index waiting for a reset.
  if (!current.empty() && !same) Ignore(ChangeUseCount(current, -1));
  if (!wanted.empty() && !same) {
    err = ChangeUseCount(wanted, +1);
    if (err != QnOk) {
      cursor = IndexState{};
      ForgetCurrentRecord();
      Engine().work.bof = -1;
      Engine().work.eof = -1;
      SaveHandle();
      return;
    }
  }
  cursor = IndexState{};
  cursor.name = PadIndexName(wanted);
  SaveHandle();
  QnFirst(handle, err);
}

void QnFirst(int16_t handle, int16_t& err) { OnHandle(handle, err, MoveFirst, true); }
void QnLast(int16_t handle, int16_t& err) { OnHandle(handle, err, MoveLast, true); }
// A step takes the header-page lock itself, only where it needs it.
void QnNext(int16_t handle, int16_t& err) { OnHandle(handle, err, MoveNext, false); }
void QnPrev(int16_t handle, int16_t& err) { OnHandle(handle, err, MovePrev, false); }

void QnSeekEqual(int16_t handle, const void* key, int16_t& err) { SeekOp(handle, key, kSeekEqual, err); }
void QnSeekGreaterOrEqual(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, kSeekGreaterOrEqual, err);
}
void QnSeekGreater(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, kSeekGreater, err);
}
void QnSeekLessOrEqual(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, kSeekLessOrEqual, err);
}
void QnSeekLess(int16_t handle, const void* key, int16_t& err) { SeekOp(handle, key, kSeekLess, err); }

// Makes the record at address current. In physical order that is all (the
// record is not read). In index order the record is found under its key,
// so that the following steps continue from it; a record that is not found
// there leaves the handle past the end.
void QnGoToRecord(int16_t handle, int32_t address, int16_t& err) {
  err = SelectWithCurrentIndex(handle);
  if (err != QnOk) return;
  QnDatabaseState& w = Engine().work;
  if (address == w.currentRecord) return;
  if (NullIndexCurrent()) {
    ForgetCurrentRecord();
    w.currentRecord = address;
    w.bof = 0;
    w.eof = 0;
    SaveHandle();
    return;
  }
  const Db db = CurrentDb();
  const QnDatabaseState kept = w;
  IndexDescriptor& index = Engine().index;
  std::vector<uint8_t> record(static_cast<size_t>(w.recordLength > 0 ? w.recordLength : 0));
  std::vector<uint8_t> key(static_cast<size_t>(index.keyLength));
  err = ReadRecordBytes(db, address, record.data());
  if (err == QnOk) {
    BuildKey(index, record.data(), key.data());
    err = CursorMove(db, key.data(), kSeekEqual);
    // The records of one key follow each other; there are no more of them
    // than the database has records.
    int32_t records = 0;
    if (err == QnOk) err = ReadHeaderLong(db, layout::hdr::kActiveRecords, records);
    const IndexState& cursor = Engine().currentIndex;
    for (int32_t steps = 0; err == QnOk && w.currentRecord != 0 && w.currentRecord != address; ++steps) {
      if (steps >= records || cursor.key.size() != key.size() ||
          CompareKeys(index, cursor.key.data(), key.data()) != 0) {
        SettleIndexMove(kStepNext, QnOk, Found{});
        break;
      }
      HeaderLock header(db);
      err = header.held() ? header.Finish(CursorMove(db, nullptr, kStepNext)) : header.code();
    }
  }
  // A failed search keeps whatever position it left in the cursor.
  if (err != QnOk) w = kept;
  SaveHandle();
}

int16_t QnEof(int16_t handle) {
  const HandleSlot* slot = OpenSlot(handle);
  return slot == nullptr ? -1 : slot->saved.eof;
}

int16_t QnBof(int16_t handle) {
  const HandleSlot* slot = OpenSlot(handle);
  return slot == nullptr ? -1 : slot->saved.bof;
}

int32_t QnRecordCount(int16_t handle) {
  if (!SelectHandle(handle, "", false, false).ok()) return 0;
  const Db db = CurrentDb();
  const HeaderLock header(db);
  if (!header.held()) return 0;
  int32_t count = 0;
  if (!ReadHeaderLong(db, layout::hdr::kActiveRecords, count).ok()) count = 0;
  return count;
}
