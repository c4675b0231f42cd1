// Record navigation: the current index of a handle, its cursor, and the
// moves first, last, next, previous, the five seeks and go-to-record.
//
// Order of records in an index: by key; within one key the leaf entry's own
// record first, then its duplicate list from the first piece to the last,
// each piece from its start. The null index (blank name) visits records in
// physical order (see physical_moves.cpp).
//
// The cursor (eng::IndexState) remembers where the current record lies: leaf
// page and slot, and inside a duplicate list the piece and byte position.
// The position is trusted only while the index's change counter still has
// the value saved when the cursor was placed by a seek or a step; after any
// insert or delete in the index, by any program, the next step finds the
// current record again by its key.
#include "api/cursor.h"

#include <cctype>
#include <vector>

#include "format/bytes.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"
#include "record/physical_moves.h"
#include "record/records.h"
#include "index/btree.h"
#include "index/duplist.h"

namespace {

eng::State& E() { return eng::Engine(); }
eng::IndexState& Cur() { return E().currentIndex; }
eng::IndexDescriptor& Desc() { return E().index; }

// What a step found: a record address, or nothing (past an end).
struct Found {
  int32_t record = 0;
};

bool NullIndexCurrent() { return QnTrimText(Cur().name).empty(); }

// Every field of the cursor except the index name and the saved counter.
void ClearPosition() {
  eng::IndexState& c = Cur();
  const std::string name = c.name;
  const int32_t counter = c.savedCounter;
  c = eng::IndexState{};
  c.name = name;
  c.savedCounter = counter;
}

// ---------------------------------------------------------------------------
// Pages of the tree as the cursor reads them. Every link and count is
// checked before use: a damaged tree answers -36, never a read outside the
// page buffer.
// ---------------------------------------------------------------------------

// A page number a tree link may hold. A page past the end of the file
// reads short, which the reads below report as a damaged tree.
bool TreePage(int32_t page) { return page >= 1 && page <= layout::kMaxPageNumber; }

int16_t ReadTreePage(int32_t page) {
  const int16_t rc = QnPageIo(page, QnPageRead, pagelock::kNone);
  return rc == QnErrShortPage ? QnErrBadTree : rc;
}

uint8_t* Buffer() {
  int16_t rc = QnOk;
  return QnPageBuffer(rc);
}

// Takes the leaf header from the page in the buffer into the cursor.
int16_t LeafFromBuffer(int32_t page) {
  const uint8_t* p = Buffer();
  if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kLeaf) return QnErrBadTree;
  const int16_t keys = bytes::GetWord(p, layout::node::kKeyCount);
  if (keys < 1 || keys > Desc().geometry.leafCapacity) return QnErrBadTree;
  eng::IndexState& c = Cur();
  c.page = page;
  c.keyCount = keys;
  c.prevLeaf = bytes::GetLong(p, layout::node::kPrevLeaf);
  c.nextLeaf = bytes::GetLong(p, layout::node::kNextLeaf);
  return QnOk;
}

int16_t ReadLeaf(int32_t page) {
  if (!TreePage(page)) return QnErrBadTree;
  if (const int16_t rc = ReadTreePage(page); rc != QnOk) return rc;
  return LeafFromBuffer(page);
}

int32_t LeafRecord(int16_t slot) {
  return bytes::GetLong(Buffer(), Desc().geometry.recordArray + layout::node::kPointerSize * (slot - 1));
}
int32_t LeafList(int16_t slot) {
  return bytes::GetLong(Buffer(), Desc().geometry.dupArray + layout::node::kPointerSize * (slot - 1));
}

// Reads a duplicate-list piece's page and takes its entry into the cursor.
int16_t ReadPiece(int32_t address) {
  const int32_t page = layout::AddressPage(address);
  const int32_t entry = layout::AddressOffset(address);
  const int32_t entries = E().work.heapDirEntries;
  const int32_t dataStart = layout::heap::kDirectory + layout::heap::kEntrySize * entries;
  if (!TreePage(page) || entry < layout::heap::kDirectory || entry >= dataStart ||
      (entry - layout::heap::kDirectory) % layout::heap::kEntrySize != 0)
    return QnErrBadTree;
  if (const int16_t rc = ReadTreePage(page); rc != QnOk) return rc;
  const uint8_t* p = Buffer();
  if (bytes::GetWord(p, layout::page::kKind) != layout::kind::kIndexHeap) return QnErrBadTree;
  const int32_t data = bytes::GetLong(p, entry + layout::heapentry::kDataOffset);
  const int32_t length = bytes::GetLong(p, entry + layout::heapentry::kLength);
  if (data < dataStart || length < 0 || length % layout::node::kPointerSize != 0 ||
      length > E().work.pageSize - data)
    return QnErrBadTree;
  eng::IndexState& c = Cur();
  c.listPiece = address;
  c.pieceDataOffset = data;
  c.pieceLength = length;
  c.backLink = bytes::GetLong(p, entry + layout::heapentry::kBackLink);
  c.nextPiece = bytes::GetLong(p, entry + layout::heapentry::kNextPiece);
  c.sequence = bytes::GetWord(p, entry + layout::heapentry::kSequence);
  return QnOk;
}

// The record address at the cursor's position in the piece in the buffer.
int16_t TakeListAddress(Found& found) {
  const eng::IndexState& c = Cur();
  if (c.position < 0 || c.position + layout::node::kPointerSize > c.pieceLength) return QnErrBadTree;
  found.record = bytes::GetLong(Buffer(), c.pieceDataOffset + c.position);
  return found.record == 0 ? QnErrBadTree : QnOk;
}

// The leaf entry at the cursor's slot (leaf in the buffer) becomes current.
int16_t TakeEntry(Found& found) {
  eng::IndexState& c = Cur();
  if (bytes::GetWord(Buffer(), layout::page::kKind) != layout::kind::kLeaf) return QnErrBadTree;
  c.place = 0;
  c.position = 0;
  found.record = LeafRecord(c.slot);
  c.listPiece = LeafList(c.slot);
  const uint8_t* key = Buffer() + layout::node::kKeys + (c.slot - 1) * Desc().keyLength;
  c.key.assign(key, key + Desc().keyLength);
  return found.record == 0 ? QnErrBadTree : QnOk;
}

// ---------------------------------------------------------------------------
// Steps. Each starts from the cursor and leaves it on the record found.
// ---------------------------------------------------------------------------

// The entry after the cursor's slot, in this leaf or the next (leaf in the
// buffer).
int16_t NextEntry(Found& found) {
  eng::IndexState& c = Cur();
  if (c.slot < c.keyCount) {
    c.slot++;
  } else {
    if (c.nextLeaf == 0) return QnOk;  // past the end
    if (const int16_t rc = ReadLeaf(c.nextLeaf); rc != QnOk) return rc;
    c.slot = 1;
  }
  return TakeEntry(found);
}

// From the cursor's position inside the piece in the buffer onward: the
// address there, or the next piece's first, or after the list the next
// entry of the leaf.
int16_t ContinueInList(Found& found) {
  eng::IndexState& c = Cur();
  for (int32_t steps = 0; steps < layout::kMaxChainSteps; ++steps) {
    if (c.position < c.pieceLength) return TakeListAddress(found);
    if (c.nextPiece == 0) {
      if (const int16_t rc = ReadLeaf(c.page); rc != QnOk) return rc;
      return NextEntry(found);
    }
    if (const int16_t rc = ReadPiece(c.nextPiece); rc != QnOk) return rc;
    c.place = 1;
    c.position = 0;
  }
  return QnErrBadTree;
}

int16_t StepForward(Found& found) {
  eng::IndexState& c = Cur();
  if (c.place == 0) {
    if (c.listPiece == 0) {
      if (const int16_t rc = ReadLeaf(c.page); rc != QnOk) return rc;
      return NextEntry(found);
    }
    if (const int16_t rc = ReadPiece(c.listPiece); rc != QnOk) return rc;
    c.place = 1;
    c.position = 0;
    return ContinueInList(found);
  }
  if (const int16_t rc = ReadPiece(c.listPiece); rc != QnOk) return rc;
  c.position += layout::node::kPointerSize;
  return ContinueInList(found);
}

// The last address of the list that starts at the cursor's list piece.
int16_t LastInList(Found& found) {
  eng::IndexState& c = Cur();
  if (const int16_t rc = ReadPiece(c.listPiece); rc != QnOk) return rc;
  for (int32_t steps = 0; c.nextPiece != 0; ++steps) {
    if (steps >= layout::kMaxChainSteps) return QnErrBadTree;
    if (const int16_t rc = ReadPiece(c.nextPiece); rc != QnOk) return rc;
  }
  c.place = 1;
  c.position = c.pieceLength - layout::node::kPointerSize;
  return TakeListAddress(found);
}

// The entry before the cursor's slot, in this leaf or the previous one
// (leaf in the buffer); a key with duplicates is entered at its last one.
int16_t PrevEntry(Found& found) {
  eng::IndexState& c = Cur();
  if (c.slot > 1) {
    c.slot--;
  } else {
    if (c.prevLeaf == 0) return QnOk;  // before the start
    if (const int16_t rc = ReadLeaf(c.prevLeaf); rc != QnOk) return rc;
    c.slot = c.keyCount;
  }
  if (const int16_t rc = TakeEntry(found); rc != QnOk) return rc;
  return c.listPiece == 0 ? QnOk : LastInList(found);
}

int16_t StepBackward(Found& found) {
  eng::IndexState& c = Cur();
  if (c.place == 1) {
    if (const int16_t rc = ReadPiece(c.listPiece); rc != QnOk) return rc;
    if (c.position > 0) {
      c.position -= layout::node::kPointerSize;
      return TakeListAddress(found);
    }
    if (c.sequence > 0) {
      if (const int16_t rc = ReadPiece(c.backLink); rc != QnOk) return rc;
      c.position = c.pieceLength - layout::node::kPointerSize;
      return TakeListAddress(found);
    }
    // Before the list's first address: the leaf entry's own record.
    if (const int16_t rc = ReadLeaf(c.page); rc != QnOk) return rc;
    return TakeEntry(found);
  }
  if (const int16_t rc = ReadLeaf(c.page); rc != QnOk) return rc;
  return PrevEntry(found);
}

// ---------------------------------------------------------------------------
// Searches.
// ---------------------------------------------------------------------------

// Descends from the root with the mode; the leaf stays in the buffer and
// in the cursor, its slot in the cursor; r is the last comparison.
int16_t Descend(const uint8_t* key, int16_t mode, int16_t& r) {
  int32_t page = Desc().rootPage;
  if (const int16_t rc = QnTreeSearch(page, key, mode, r); rc != QnOk) return rc;
  if (const int16_t rc = LeafFromBuffer(page); rc != QnOk) return rc;
  Cur().slot = Desc().path[Desc().depth];
  if (Cur().slot < 1 || Cur().slot > Cur().keyCount) return QnErrBadTree;
  return QnOk;
}

// Places the cursor on the current record again by its key: -38 when the
// key is no longer in the index (or the record no longer has the key the
// cursor found it under: another program changed it), -254 when the key has
// a duplicate list that does not hold the record.
int16_t FindCurrentAgain() {
  const int32_t current = E().work.currentRecord;
  std::vector<uint8_t> record(static_cast<size_t>(E().work.recordLength));
  if (const int16_t rc = records::ReadRecordBytes(current, record.data()); rc != QnOk) return rc;
  std::vector<uint8_t> key(static_cast<size_t>(Desc().keyLength));
  QnBuildKey(record.data(), key.data());
  eng::IndexState& c = Cur();
  if (c.key.size() == key.size() && QnCompareKeys(c.key.data(), key.data()) != 0) return QnErrKeyGone;
  int16_t r = 0;
  if (const int16_t rc = Descend(key.data(), cursor::kSeekEqual, r); rc != QnOk) return rc;
  if (r != 0) return QnErrKeyGone;
  c.place = 0;
  c.position = 0;
  c.key = key;
  const int32_t own = LeafRecord(c.slot);
  const int32_t list = LeafList(c.slot);
  c.listPiece = list;
  if (own == current || list == 0) return QnOk;
  int32_t piece = 0;
  int32_t position = 0;
  if (const int16_t rc = duplist::Find(list, current, piece, position); rc != QnOk) return rc;
  if (const int16_t rc = ReadPiece(piece); rc != QnOk) return rc;
  c.place = 1;
  c.position = position;
  return QnOk;
}

// A step in index order from the current record (mode 5 or 6).
int16_t StepFromCurrent(int16_t mode, Found& found) {
  if (E().work.currentRecord == 0) return QnErrNoRecord;
  const eng::IndexState& c = Cur();
  const bool trusted = c.savedCounter == Desc().changeCounter && c.page != 0;
  if (!trusted) {
    if (const int16_t rc = FindCurrentAgain(); rc != QnOk) return rc;
  }
  return mode == cursor::kStepNext ? StepForward(found) : StepBackward(found);
}

// A seek: the record of the first key in the mode's relation to key.
int16_t Seek(const uint8_t* key, int16_t mode, Found& found) {
  int16_t r = 0;
  if (const int16_t rc = Descend(key, mode, r); rc != QnOk) return rc;
  switch (mode) {
    case cursor::kSeekEqual:
      return r == 0 ? TakeEntry(found) : QnOk;
    case cursor::kSeekGreaterOrEqual:
    case cursor::kSeekGreater:
      // r > 0: every key of the leaf is lower. In seek-greater an equal key
      // can only be the leaf's last one (equal keys are passed over), and
      // the greater keys then start in the next leaf.
      if (r > 0 || (r == 0 && mode == cursor::kSeekGreater)) {
        Cur().slot = Cur().keyCount;
        return NextEntry(found);
      }
      return TakeEntry(found);
    default:  // seek-less-or-equal, seek-less
      if (r < 0 || (r == 0 && mode == cursor::kSeekLess)) return PrevEntry(found);
      return TakeEntry(found);
  }
}

// The current record, the end flags and the saved counter after a move in
// index order (mode 0..6).
void SettleIndexMove(int16_t mode, int16_t rc, const Found& found) {
  QnDatabaseState& db = E().work;
  cursor::ForgetCurrentRecord();
  if (rc == QnOk && found.record != 0) {
    db.currentRecord = found.record;
    db.bof = 0;
    db.eof = 0;
    Cur().savedCounter = Desc().changeCounter;
    return;
  }
  db.bof = -1;
  db.eof = -1;
  if (rc == QnOk && mode == cursor::kStepNext) db.bof = 0;
  if (rc == QnOk && mode == cursor::kStepPrev) db.eof = 0;
  Cur().savedCounter = cursor::kUntrusted;
}

// QnCursorMove: seeks (modes 0..4) and steps (5, 6) in the current index,
// under the index lock. The descriptor's root and counter are read again
// once the lock is held, so a tree that another program changed meanwhile
// is walked as it now stands.
int16_t CursorMove(const uint8_t* key, int16_t mode) {
  if (NullIndexCurrent()) return QnErrNoSuchIndex;
  if ((mode == cursor::kStepNext || mode == cursor::kStepPrev) && E().work.currentRecord == 0) {
    SettleIndexMove(mode, QnErrNoRecord, Found{});
    return QnErrNoRecord;
  }
  int16_t rc = QnLockIndex();
  Found found;
  if (rc == QnOk) {
    rc = keys::RefreshRootAndCounter();
    if (rc == QnOk && Desc().rootPage != 0) {
      rc = mode >= cursor::kStepNext ? StepFromCurrent(mode, found) : Seek(key, mode, found);
    }
    QnUnlockIndex();
  }
  SettleIndexMove(mode, rc, found);
  return rc;
}

// First or last record of the current named index: the leftmost or
// rightmost path of the tree. The saved counter is left as it was.
int16_t IndexFirstLast(bool last, Found& found) {
  ClearPosition();
  if (const int16_t rc = keys::RefreshRootAndCounter(); rc != QnOk) return rc;
  int32_t page = Desc().rootPage;
  if (page == 0) return QnOk;
  for (int depth = 0;; ++depth) {
    if (depth >= eng::kMaxTreeDepth || !TreePage(page)) return QnErrBadTree;
    if (const int16_t rc = ReadTreePage(page); rc != QnOk) return rc;
    const uint8_t* p = Buffer();
    const int16_t kind = bytes::GetWord(p, layout::page::kKind);
    if (kind == layout::kind::kLeaf) break;
    if (kind != layout::kind::kNode) return QnErrBadTree;
    const int16_t pointers = bytes::GetWord(p, layout::node::kPointerCount);
    if (pointers < 1 || pointers > Desc().geometry.internalCapacity + 1) return QnErrBadTree;
    const int32_t child = last ? pointers - 1 : 0;
    page = bytes::GetLong(p, Desc().geometry.childArray + layout::node::kPointerSize * child);
  }
  if (const int16_t rc = LeafFromBuffer(page); rc != QnOk) return rc;
  eng::IndexState& c = Cur();
  c.slot = last ? c.keyCount : 1;
  if (const int16_t rc = TakeEntry(found); rc != QnOk) return rc;
  return (last && c.listPiece != 0) ? LastInList(found) : QnOk;
}

// Moves with the header page locked for their whole length.
template <typename Move>
int16_t UnderHeaderLock(Move move) {
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  const int16_t rc = move();
  QnUnlockHeader();
  return rc;
}

int16_t FirstOrLast(bool last) {
  return UnderHeaderLock([&]() -> int16_t {
    if (NullIndexCurrent()) return last ? physical::MoveLast() : physical::MoveFirst();
    Found found;
    int16_t rc = QnLockIndex();
    if (rc == QnOk) {
      rc = IndexFirstLast(last, found);
      QnUnlockIndex();
    }
    const int32_t counter = Cur().savedCounter;
    SettleIndexMove(cursor::kSeekEqual, rc, found);
    Cur().savedCounter = counter;
    return rc;
  });
}

int16_t Step(int16_t mode) {
  if (E().work.currentRecord == 0) {
    // In physical order the end flags stay as they were.
    if (NullIndexCurrent()) return QnErrNoRecord;
    SettleIndexMove(mode, QnErrNoRecord, Found{});
    return QnErrNoRecord;
  }
  return UnderHeaderLock([&]() -> int16_t {
    if (NullIndexCurrent())
      return mode == cursor::kStepNext ? physical::MoveNext() : physical::MovePrev();
    return CursorMove(nullptr, mode);
  });
}

// Makes a handle current with its own index loaded.
int16_t SelectWithCurrentIndex(int16_t handle) {
  const eng::HandleSlot* slot = QnOpenSlot(handle);
  const std::string name = slot != nullptr ? QnTrimText(slot->index.name) : std::string();
  return QnSelectHandle(handle, name, false, false);
}

// Loads the descriptor of the handle's own index (none for the null index).
int16_t LoadCurrentIndex() {
  const std::string name = QnTrimText(Cur().name);
  if (name.empty()) return QnOk;
  E().indexWork.name = QnPadIndexName(name);
  return QnLoadIndex();
}

// Makes the handle current with its own index loaded and runs the move.
// Moves that hold the header-page lock take it first, so that the load's
// own header lock only nests inside it.
template <typename Body>
void OnHandle(int16_t handle, int16_t& err, Body body, bool holdHeader) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  if (holdHeader) {
    err = QnLockHeader();
    if (err != QnOk) return;
  }
  err = LoadCurrentIndex();
  if (err == QnOk) {
    err = body();
    QnSaveHandle();
  }
  if (holdHeader) QnUnlockHeader();
}

void SeekOp(int16_t handle, const void* key, int16_t mode, int16_t& err) {
  OnHandle(handle, err, [&] { return CursorMove(static_cast<const uint8_t*>(key), mode); }, false);
}

// Adds delta to the use count of the index in the descriptor (not below 0).
int16_t ChangeUseCount(const std::string& name, int16_t delta) {
  E().indexWork.name = QnPadIndexName(name);
  const int16_t found = QnFindIndexDef();
  if (found == 1) return QnErrNoSuchIndex;
  if (found != QnOk) return found;
  const int32_t defPage = layout::AddressPage(Desc().definitionAddress);
  const int64_t at = QnPagePosition(defPage) + layout::AddressOffset(Desc().definitionAddress) +
                     layout::idxdef::kUseCount;
  int16_t count = 0;
  int16_t rc = QnReadFileWord(E().work.fileHandle, at, count);
  if (rc == QnOk) {
    int32_t next = count + delta;
    if (next < 0) next = 0;
    rc = QnWriteFileWord(E().work.fileHandle, at, static_cast<int16_t>(next));
  }
  QnReleaseIndexDef();
  return rc;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

namespace cursor {

void ForgetCurrentRecord() {
  QnDatabaseState& db = E().work;
  db.currentRecord = 0;
  db.currentCrc = 0;
  db.varAddress = 0;
  db.varLength = 0;
}

void ForgetPosition() {
  ClearPosition();
  Cur().savedCounter = kUntrusted;
}

int16_t MoveFirst() { return FirstOrLast(false); }
int16_t MoveLast() { return FirstOrLast(true); }
int16_t MoveNext() { return Step(kStepNext); }
int16_t MovePrev() { return Step(kStepPrev); }

}  // namespace cursor

// A handle holds at most one use of an index: selecting the index that is
// already current keeps its use as it is, so repeated selections never
// pile up uses that would block a drop.
void QnSetIndex(int16_t handle, const std::string& indexName, int16_t& err) {
  err = QnSelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  const std::string current = QnTrimText(Cur().name);
  const std::string wanted = QnTrimText(indexName);
  const bool same = SameName(current, wanted);
  if (!current.empty() && !same) ChangeUseCount(current, -1);
  if (!wanted.empty() && !same) {
    err = ChangeUseCount(wanted, +1);
    if (err != QnOk) {
      Cur() = eng::IndexState{};
      cursor::ForgetCurrentRecord();
      E().work.bof = -1;
      E().work.eof = -1;
      QnSaveHandle();
      return;
    }
  }
  Cur() = eng::IndexState{};
  Cur().name = QnPadIndexName(wanted);
  QnSaveHandle();
  QnFirst(handle, err);
}

void QnFirst(int16_t handle, int16_t& err) { OnHandle(handle, err, cursor::MoveFirst, true); }
void QnLast(int16_t handle, int16_t& err) { OnHandle(handle, err, cursor::MoveLast, true); }
void QnNext(int16_t handle, int16_t& err) { OnHandle(handle, err, cursor::MoveNext, true); }
void QnPrev(int16_t handle, int16_t& err) { OnHandle(handle, err, cursor::MovePrev, true); }

void QnSeekEqual(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, cursor::kSeekEqual, err);
}
void QnSeekGreaterOrEqual(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, cursor::kSeekGreaterOrEqual, err);
}
void QnSeekGreater(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, cursor::kSeekGreater, err);
}
void QnSeekLessOrEqual(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, cursor::kSeekLessOrEqual, err);
}
void QnSeekLess(int16_t handle, const void* key, int16_t& err) {
  SeekOp(handle, key, cursor::kSeekLess, err);
}

// Makes the record at address current. In physical order that is all (the
// record is not read). In index order the record is found under its key,
// so that the following steps continue from it; a record that is not found
// there leaves the handle past the end.
void QnGoToRecord(int16_t handle, int32_t address, int16_t& err) {
  err = SelectWithCurrentIndex(handle);
  if (err != QnOk) return;
  QnDatabaseState& db = E().work;
  if (address == db.currentRecord) return;
  if (NullIndexCurrent()) {
    cursor::ForgetCurrentRecord();
    db.currentRecord = address;
    db.bof = 0;
    db.eof = 0;
    QnSaveHandle();
    return;
  }
  const QnDatabaseState kept = db;
  std::vector<uint8_t> record(static_cast<size_t>(db.recordLength > 0 ? db.recordLength : 0));
  std::vector<uint8_t> key(static_cast<size_t>(Desc().keyLength));
  err = records::ReadRecordBytes(address, record.data());
  if (err == QnOk) {
    QnBuildKey(record.data(), key.data());
    err = CursorMove(key.data(), cursor::kSeekEqual);
    // The records of one key follow each other; there are no more of them
    // than the database has records.
    int32_t records = 0;
    if (err == QnOk) err = QnReadHeaderLong(layout::hdr::kActiveRecords, records);
    for (int32_t steps = 0; err == QnOk && db.currentRecord != 0 && db.currentRecord != address; ++steps) {
      if (steps >= records || Cur().key.size() != key.size() ||
          QnCompareKeys(Cur().key.data(), key.data()) != 0) {
        SettleIndexMove(cursor::kStepNext, QnOk, Found{});
        break;
      }
      err = UnderHeaderLock([] { return CursorMove(nullptr, cursor::kStepNext); });
    }
  }
  // A failed search keeps whatever position it left in the cursor.
  if (err != QnOk) db = kept;
  QnSaveHandle();
}

int16_t QnEof(int16_t handle) {
  const eng::HandleSlot* slot = QnOpenSlot(handle);
  return slot == nullptr ? -1 : slot->saved.eof;
}

int16_t QnBof(int16_t handle) {
  const eng::HandleSlot* slot = QnOpenSlot(handle);
  return slot == nullptr ? -1 : slot->saved.bof;
}

int32_t QnRecordCount(int16_t handle) {
  if (QnSelectHandle(handle, "", false, false) != QnOk) return 0;
  if (QnLockHeader() != QnOk) return 0;
  int32_t count = 0;
  if (QnReadHeaderLong(layout::hdr::kActiveRecords, count) != QnOk) count = 0;
  QnUnlockHeader();
  return count;
}
