#include "api/handles.h"

#include "api/database.h"
#include "record/fields.h"
#include "index/index_directory.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

eng::State& E() { return eng::Engine(); }

bool InRange(int16_t handle) { return handle >= 1 && handle <= E().maxHandles; }

// The saved state of an open handle, or nullptr.
const QnDatabaseState* SavedState(int16_t handle) {
  const eng::HandleSlot* slot = QnOpenSlot(handle);
  return slot == nullptr ? nullptr : &slot->saved;
}

void FreeBuffers() {
  if (E().pageBuffer != 0) QnMemFree(E().pageBuffer);
  if (E().workBlock != 0) QnMemFree(E().workBlock);
  E().pageBuffer = 0;
  E().workBlock = 0;
}

// A fresh engine for N handles, keeping what outlives a start-up: the ID
// text and the page-buffer kind.
void ResetTables(int16_t maxHandles) {
  eng::State fresh;
  fresh.databaseId = E().databaseId;
  fresh.pageBufferKind = E().pageBufferKind;
  fresh.maxHandles = maxHandles;
  fresh.handles.resize(static_cast<size_t>(maxHandles) + 1);
  E() = std::move(fresh);
}

}  // namespace

eng::HandleSlot* QnOpenSlot(int16_t handle) {
  if (E().status != eng::kRunning || !InRange(handle)) return nullptr;
  eng::HandleSlot& slot = E().handles[static_cast<size_t>(handle)];
  return slot.open ? &slot : nullptr;
}

std::string QnPadIndexName(const std::string& name) {
  // Longer names are kept whole, so that a lookup can refuse them.
  std::string padded = name;
  if (padded.size() < eng::kIndexNameLength) padded.resize(eng::kIndexNameLength, ' ');
  return padded;
}

int16_t QnStartup(int16_t maxHandles) {
  if (maxHandles < 1) return QnErrInvalid;
  if (E().status != eng::kNeverStarted) {
    QnCloseAll();
    QnMemFreeAll();
    E().pageBuffer = 0;
    E().workBlock = 0;
  } else if (E().databaseId.empty()) {
    E().databaseId = QnDefaultDatabaseId;
  }
  QnServicesInstall();
  ResetTables(maxHandles);
  E().lockTimeout = QnDefaultLockTimeout;
  int32_t size = layout::kSectorSize;
  E().pageBuffer = QnMemAlloc(size, E().pageBufferKind);
  if (E().pageBuffer == 0) return QnLastError();
  size = layout::kSectorSize;
  E().workBlock = QnMemAlloc(size, QnMemConventional);
  if (E().workBlock == 0) {
    const int16_t rc = QnLastError();
    FreeBuffers();
    return rc;
  }
  E().status = eng::kRunning;
  return QnOk;
}

int16_t QnStartupDefault() {
  return QnStartup(E().maxHandles > 0 ? E().maxHandles : QnDefaultHandles);
}

void QnShutdown() {
  QnMemFreeAll();
  QnRegionUnlockAll();
  const int16_t handles = E().maxHandles;
  ResetTables(handles);
  E().handles.clear();
  E().status = eng::kShutDown;
  QnServicesRemove();
}

int16_t QnSetDatabaseId(const std::string& text) {
  if (!E().databaseId.empty()) return QnErrInvalid;
  E().databaseId = text.substr(0, eng::kDatabaseIdLength);
  return QnOk;
}

std::string QnGetDatabaseId() { return E().databaseId; }

void QnReplaceDatabaseId(const std::string& text) {
  E().databaseId = text.substr(0, eng::kDatabaseIdLength);
}

int16_t QnSelectHandle(int16_t handle, const std::string& indexName, bool loadIndexDirectory,
                       bool loadFieldDefs) {
  if (E().status != eng::kRunning) return QnErrNotRunning;
  const eng::HandleSlot* slot = QnOpenSlot(handle);
  if (slot == nullptr) return QnErrBadHandle;
  E().currentHandle = handle;
  E().work = slot->saved;
  E().currentIndex = slot->index;
  if (loadIndexDirectory) {
    if (const int16_t rc = QnLoadIndexDirectory(); rc != QnOk) return rc;
  }
  if (loadFieldDefs) {
    if (const int16_t rc = QnLoadFieldDefs(); rc != QnOk) return rc;
  }
  E().indexWork.name = QnPadIndexName(indexName);
  if (!indexName.empty()) return QnLoadIndex();
  return QnOk;
}

void QnSaveHandle() {
  eng::HandleSlot* slot = QnOpenSlot(E().currentHandle);
  if (slot == nullptr) return;
  slot->saved = E().work;
  slot->index = E().currentIndex;
}

int16_t QnGetFileHandle(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
  return s == nullptr ? -1 : s->fileHandle;
}

int32_t QnGetPageSize(int16_t handle) {
  const QnDatabaseState* s = SavedState(handle);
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
  const eng::HandleSlot* slot = QnOpenSlot(handle);
  if (slot == nullptr) return {};
  return QnTrimText(slot->index.name.substr(0, eng::kIndexNameLength));
}

namespace {

// Reads the current record's portion address (slot offset 0) and, when it
// has one, the portion's total length (in its first piece's directory
// entry) into the working copy. No locks are taken.
void RefreshPortionDetails() {
  QnDatabaseState& w = E().work;
  w.varAddress = 0;
  w.varLength = 0;
  if (w.varFlag == 0 || w.currentRecord == 0) return;
  const auto within = [&](int32_t address, int32_t width) {
    const int32_t offset = layout::AddressOffset(address);
    return QnPageInFile(layout::AddressPage(address)) && offset + width <= w.pageSize;
  };
  if (!within(w.currentRecord, layout::slot::kOverhead)) return;
  const int64_t slotPos =
      QnPagePosition(layout::AddressPage(w.currentRecord)) + layout::AddressOffset(w.currentRecord);
  int32_t address = 0;
  if (QnReadFileLong(w.fileHandle, slotPos + layout::slot::kVarAddress, address) != QnOk) return;
  if (address == 0 || !within(address, layout::heap::kEntrySize)) return;
  const int64_t entryPos =
      QnPagePosition(layout::AddressPage(address)) + layout::AddressOffset(address);
  int32_t length = 0;
  if (QnReadFileLong(w.fileHandle, entryPos + layout::heapentry::kTotalLength, length) != QnOk)
    return;
  w.varAddress = address;
  w.varLength = length;
}

}  // namespace

int32_t QnGetVarAddress(int16_t handle) {
  if (QnSelectHandle(handle, "", false, false) != QnOk) return 0;
  RefreshPortionDetails();
  QnSaveHandle();
  return E().work.varAddress;
}

int32_t QnGetVarLength(int16_t handle) {
  if (QnSelectHandle(handle, "", false, false) != QnOk) return 0;
  RefreshPortionDetails();
  QnSaveHandle();
  return E().work.varLength;
}
