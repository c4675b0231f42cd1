/*
 * Keeps the table of open databases and moves one handle's state at a time in and out of the
 * engine's working copy. Start-up builds empty slots and sets the engine running; shutdown empties
 * them again. Selecting a handle copies its slot into the shared working state, operations change
 * that copy, and SaveHandle writes it back, so unsaved changes are lost at the next selection.
 * Simple queries read the slot directly, while the portion queries select the handle and read the
 * file.
 */
#include "api/handles.h"

#include "format/header.h"
#include "format/layout.h"
#include "format/names.h"
#include "index/definitions.h"
#include "index/index_directory.h"
#include "os/trimmed_text.h"
#include "pager/change.h"
#include "pager/page_io.h"
#include "record/fields.h"

namespace quarn::detail {

namespace {

EngineState& E() { return Engine(); }

bool InRange(int16_t handle) { return handle >= 1 && handle <= E().maxHandles; }

}  // namespace

void ResetTables(int16_t maxHandles) {
  // Whatever is not copied here returns to its default, the status included, so the caller must
  // set the status afterwards.
  EngineState fresh;
  fresh.databaseId = E().databaseId;
  fresh.durable = E().durable;
  fresh.maxHandles = maxHandles;
  // Handles index the vector directly: for 8 handles it gets 9 elements, and 1 to 8 are used.
  fresh.handles.resize(static_cast<size_t>(maxHandles) + 1);
  E() = std::move(fresh);
}

HandleSlot* OpenSlot(int16_t handle) {
  // The status test must stay: after a shutdown maxHandles keeps its value while the vector is
  // empty, so the range test alone would let an index past its end.
  if (E().status != kRunning || !InRange(handle)) return nullptr;
  HandleSlot& slot = E().handles[static_cast<size_t>(handle)];
  return slot.open ? &slot : nullptr;
}

void Shutdown() {
  QnMemFreeAll();
  QnRegionUnlockAll();
  const int16_t handles = E().maxHandles;
  // Passing the old count keeps it through the shutdown, and QnStartupDefault can start with the
  // same number of handles. The status is set afterwards because the reset overwrites it.
  ResetTables(handles);
  E().handles.clear();
  E().status = kShutDown;
  QnServicesRemove();
}

namespace {

// A batch's change reaches the file in chunks, between two of its
// operations (when the batch's hold is the only one open), each ending
// when its journal has grown to a chunk: a crash leaves the chunks before
// it, never part of an operation. A chunk that cannot be written is taken
// back, and the operation that follows reports it.
//
// A batch that keeps keys back commits nothing before its end: a chunk
// would store records whose keys are in no tree.
Code CommitBatchChunk(int16_t handle, HandleSlot& slot) {
  if (!slot.batch || slot.pager.headerLockDepth != 1 || slot.batch->deferred.active()) return QnOk;
  // Uses HandleDb because Select calls this before the handle becomes current; CurrentDb could
  // still describe another database.
  if (ChangeJournalBytes(HandleDb(handle)) < kChunkBytes) return QnOk;
  return slot.batch->header.CommitSoFar();
}

Code Select(int16_t handle, const std::string& indexName, bool loadIndexDirectory, bool loadFieldDefs,
            bool keepDeferredKeys) {
  if (E().status != kRunning) return QnErrNotRunning;
  HandleSlot* slot = OpenSlot(handle);
  if (slot == nullptr) return QnErrBadHandle;
  // Pending keys and a full chunk are dealt with before the slot is copied, so an error from
  // either returns before this function changes the current handle. An error from the loads
  // further down leaves the new handle current.
  if (!keepDeferredKeys) {
    if (const Code rc = BuildDeferredKeys(*slot); !rc.ok()) return rc;
  }
  if (const Code rc = CommitBatchChunk(handle, *slot); !rc.ok()) return rc;
  E().currentHandle = handle;
  E().work = slot->saved;
  E().currentIndex = slot->index;
  if (loadIndexDirectory) {
    if (const Code rc = LoadIndexDirectory(CurrentDb(), E().indexNames); !rc.ok()) return rc;
  }
  if (loadFieldDefs) {
    if (const Code rc = LoadFieldDefs(CurrentDb(), E().fields); !rc.ok()) return rc;
  }
  // The name is set even when no index is asked for. It then no longer names the index of an
  // earlier operation, and KeepHandleIndex cannot store that index's descriptor under this
  // handle's index.
  E().index.name = PadIndexName(indexName);
  if (!indexName.empty()) return LoadCurrentDatabaseIndex(indexName);
  return QnOk;
}

}  // namespace

Code SelectHandle(int16_t handle, const std::string& indexName, bool loadIndexDirectory,
                  bool loadFieldDefs) {
  return Select(handle, indexName, loadIndexDirectory, loadFieldDefs, false);
}

Code SelectHandleKeepingKeys(int16_t handle) { return Select(handle, "", false, false, true); }

Code LoadCurrentDatabaseIndex(const std::string& name) {
  return LoadIndex(CurrentDb(), PadIndexName(name), E().index);
}

Code UseHandleIndex() {
  const std::string& name = E().currentIndex.name;
  if (TrimmedLength(name) == 0) return QnOk;
  const HandleSlot* slot = OpenSlot(E().currentHandle);
  // A zero definition address marks a slot that has kept no descriptor yet. The name is compared
  // because the handle may have changed its current index since the descriptor was kept.
  if (slot != nullptr && slot->indexDescriptor.definitionAddress != 0 &&
      SameName(slot->indexDescriptor.name, name)) {
    E().index = slot->indexDescriptor;
    return QnOk;
  }
  return LoadCurrentDatabaseIndex(QnTrimText(name));
}

void KeepHandleIndex(Code rc) {
  HandleSlot* slot = OpenSlot(E().currentHandle);
  // The engine's descriptor may belong to another index that the operation loaded, so it is kept
  // only when its name matches the handle's current index.
  if (slot == nullptr || !rc.ok() || !SameName(E().index.name, E().currentIndex.name)) return;
  slot->indexDescriptor = E().index;
}

void SaveHandle() {
  HandleSlot* slot = OpenSlot(E().currentHandle);
  if (slot == nullptr) return;
  slot->saved = E().work;
  slot->index = E().currentIndex;
}

}  // namespace quarn::detail

using namespace quarn::detail;

namespace {

// The saved state of an open handle, or nullptr.
const QnDatabaseState* SavedState(int16_t handle) {
  // Reads the slot, not the working copy: a change made by a running operation shows here only
  // after SaveHandle.
  const HandleSlot* slot = OpenSlot(handle);
  return slot == nullptr ? nullptr : &slot->saved;
}

}  // namespace

int16_t QnStartup(int16_t maxHandles) {
  if (maxHandles < 1) return QnErrInvalid;
  if (E().status != kNeverStarted) {
    QnCloseAll();
    QnMemFreeAll();
    E().buffer.Forget();
  } else if (E().databaseId.empty()) {
    E().databaseId = QnDefaultDatabaseId;
  }
  QnServicesInstall();
  ResetTables(maxHandles);
  E().lockTimeout = QnDefaultLockTimeout;
  // Allocation follows the reset, which replaces the buffer object. The status becomes running
  // last, so after a failed allocation OpenSlot still refuses every handle.
  if (const Code rc = E().buffer.Allocate(); !rc.ok()) return rc;
  E().status = kRunning;
  return QnOk;
}

int16_t QnStartupDefault() {
  return QnStartup(E().maxHandles > 0 ? E().maxHandles : QnDefaultHandles);
}

int16_t QnSetDatabaseId(const std::string& text) {
  // Refused once an ID text is set, including the default that the first start-up fills in;
  // QnReplaceDatabaseId overwrites it regardless.
  if (!E().databaseId.empty()) return QnErrInvalid;
  E().databaseId = text.substr(0, kDatabaseIdLength);
  return QnOk;
}

std::string QnGetDatabaseId() { return E().databaseId; }

void QnReplaceDatabaseId(const std::string& text) {
  E().databaseId = text.substr(0, kDatabaseIdLength);
}

int16_t QnGetFileHandle(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  return s == nullptr ? -1 : s->fileHandle;
}

int32_t QnGetPageSize(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  // -1 means the handle is not open, 0 that the saved page size is out of bounds or no multiple of
  // the sector size.
  if (s == nullptr) return -1;
  const bool valid = s->pageSize >= layout::kMinPageSize &&
                     s->pageSize <= layout::kPageBoundLimit && s->pageSize % layout::kSectorSize == 0;
  return valid ? s->pageSize : 0;
}

int32_t QnGetRecordLength(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  return s == nullptr ? -1 : s->recordLength;
}

int16_t QnGetVarFlag(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  return s == nullptr ? 0 : s->varFlag;
}

int32_t QnGetCurrentAddress(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  return s == nullptr ? 0 : s->currentRecord;
}

int32_t QnGetCurrentCrc(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  return s == nullptr ? 0 : s->currentCrc;
}

std::string QnGetIndexName(int16_t handle) {
  const HandleSlot* slot = OpenSlot(handle);
  if (slot == nullptr) return {};
  return QnTrimText(slot->index.name.substr(0, layout::idxdef::kNameLen));
}

namespace {

// Reads the current record's portion address (slot offset 0) and, when it
// has one, the portion's total length (in its first piece's directory
// entry) into the working copy. No locks are taken.
void RefreshPortionDetails() {
  QnDatabaseState& w = E().work;
  // Both fields are cleared first and set together at the end, so each early return leaves 0 in
  // both, never an address without its length.
  w.varAddress = 0;
  w.varLength = 0;
  if (w.varFlag == 0 || w.currentRecord == 0) return;
  const Db db = CurrentDb();
  const auto within = [&](int32_t address, int32_t width) {
    const int32_t offset = layout::AddressOffset(address);
    // The whole field must fit in the page: at offset 1020 a width of 8 ends at 1028 and is
    // refused in a 1024-byte page.
    return PageInFile(db, layout::AddressPage(address)) && offset + width <= w.pageSize;
  };
  // A field read from a record or piece address.
  const auto readField = [&](int32_t address, int32_t field, int32_t& value) {
    return ReadLong(db, layout::AddressPage(address), layout::AddressOffset(address) + field, value).ok();
  };
  if (!within(w.currentRecord, layout::slot::kOverhead)) return;
  int32_t address = 0;
  if (!readField(w.currentRecord, layout::slot::kVarAddress, address)) return;
  if (address == 0 || !within(address, layout::heap::kEntrySize)) return;
  int32_t length = 0;
  if (!readField(address, layout::heapentry::kTotalLength, length)) return;
  w.varAddress = address;
  w.varLength = length;
}

}  // namespace

int32_t QnGetVarAddress(int16_t handle) {
  // Selecting without the key build lets a batch go on keeping its keys back. The result 0 covers
  // a failed selection, no current record, no portion and a failed read alike.
  if (!SelectHandleKeepingKeys(handle).ok()) return 0;
  RefreshPortionDetails();
  SaveHandle();
  return E().work.varAddress;
}

int32_t QnGetVarLength(int16_t handle) {
  if (!SelectHandleKeepingKeys(handle).ok()) return 0;
  RefreshPortionDetails();
  SaveHandle();
  return E().work.varLength;
}
