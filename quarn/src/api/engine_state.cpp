/*
 * Builds the database context that page and record code works with, by joining a handle's state
 * with the engine-wide settings. CurrentDb takes the working copy and HandleDb a slot's saved
 * copy; both borrow the slot's pager state by pointer, so a context must not outlive its slot's
 * opening. The public functions at the end read or change the engine's settings.
 */
#include "api/engine_state.h"

#include <sys/stat.h>

#include "api/handles.h"
#include "pager/page_store.h"

namespace quarn::detail {

namespace {

// Compares device and inode, so two handles opened on one file match even under different path
// names. A failed fstat counts as no match.
bool SameFile(int16_t a, int16_t b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// How many locks on the record this program holds through all its handles
// on the current database's file.
int32_t OwnRecordLocks(int32_t address) {
  if (address == 0) return 0;
  const EngineState& e = Engine();
  int32_t own = 0;
  for (const HandleSlot& slot : e.handles) {
    if (!slot.open || !SameFile(slot.saved.fileHandle, e.work.fileHandle)) continue;
    own += slot.held.Count(address);
  }
  return own;
}

// What a context gets when no handle is current (every operation selects
// its handle first, so only a misuse meets these): an empty held-record
// table and a pager state of its own.
HeldRecords& NoHandleTable() {
  static HeldRecords none;
  // Emptied on every call, so nothing noted here carries over; the pager state below is kept
  // between calls.
  none = HeldRecords{};
  return none;
}

PagerState& NoHandlePager() {
  static PagerState none;
  return none;
}

Db ContextOf(const QnDatabaseState& state, HandleSlot* slot) {
  EngineState& e = Engine();
  Db db;
  db.file = state.fileHandle;
  db.pageSize = state.pageSize;
  db.lockTimeout = e.lockTimeout;
  db.durable = e.durable;
  db.buffer = &e.buffer;
  db.recordLength = state.recordLength;
  db.varFlag = state.varFlag;
  db.heapDirEntries = state.heapDirEntries;
  db.pager = slot != nullptr ? &slot->pager : &NoHandlePager();
  if (slot != nullptr) db.fileName = slot->fileName;
  return db;
}

}  // namespace

Db CurrentDb() { return ContextOf(Engine().work, OpenSlot(Engine().currentHandle)); }

// For the current handle this misses changes in the working copy that are not saved yet.
Db HandleDb(int16_t handle) {
  HandleSlot* slot = OpenSlot(handle);
  return ContextOf(slot != nullptr ? slot->saved : QnDatabaseState{}, slot);
}

RecordLocks CurrentRecordLocks() {
  HandleSlot* slot = OpenSlot(Engine().currentHandle);
  return RecordLocks{slot != nullptr ? slot->held : NoHandleTable(), OwnRecordLocks};
}

}  // namespace quarn::detail

QnWorkingState QnGetWorkingState() {
  using namespace quarn::detail;
  const EngineState& e = Engine();
  QnWorkingState view;
  view.currentHandle = e.currentHandle;
  // Pointers into the live engine state: what they show changes with the next operation.
  view.database = &e.work;
  view.fields = &e.fields;
  view.indexNames = &e.indexNames;
  view.index = QnLoadedIndex{QnTrimText(e.index.name), e.index.unique, e.index.segments};
  return view;
}

int32_t QnGetLockTimeout() { return quarn::detail::Engine().lockTimeout; }

// Returns the value stored after clamping, so a request below QnMinLockTimeout yields
// QnMinLockTimeout. Contexts built earlier keep the timeout they copied.
int32_t QnSetLockTimeout(int32_t ticks) {
  if (ticks < QnMinLockTimeout) ticks = QnMinLockTimeout;
  if (ticks > QnTicksPerDay) ticks = QnTicksPerDay;
  quarn::detail::Engine().lockTimeout = ticks;
  return ticks;
}

int16_t QnGetDurability() { return quarn::detail::Engine().durable ? -1 : 0; }

void QnSetDurability(int16_t on) { quarn::detail::Engine().durable = on != 0; }

void QnSetPageCacheLimit(int64_t bytes) { quarn::detail::PageStore::Instance().SetLimit(bytes); }

int64_t QnGetPageCacheLimit() { return quarn::detail::PageStore::Instance().Limit(); }
