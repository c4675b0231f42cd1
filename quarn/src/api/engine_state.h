// The engine's state: one instance per program, reached through Engine().
// Everything the engine remembers between operations lives here; everything
// shared with other programs lives in the database file.
//
// Only this layer selects handles. An operation makes its handle current
// (handles.h), works on the current database through the context that
// CurrentDb() builds for the layers below, and saves the handle's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/deferred_keys.h"
#include "format/layout.h"
#include "index/definitions.h"
#include "index/index_maintenance.h"
#include "index/keys.h"
#include "pager/db.h"
#include "pager/header_lock.h"
#include "pager/page_buffer.h"
#include "quarn/quarn.h"
#include "record/fields.h"
#include "record/record_locks.h"

namespace quarn::detail {

// Engine status.
inline constexpr int16_t kNeverStarted = 0;
inline constexpr int16_t kRunning = 1;
inline constexpr int16_t kShutDown = -1;

// The database ID text keeps at most this many characters.
inline constexpr size_t kDatabaseIdLength = 64;

// The saved index state of a handle (78 bytes as the older programs kept
// it): the current index's name and the cursor that navigation keeps in it.
struct IndexState {
  // 30 characters, blank-padded; all blanks is the null index (physical
  // order).
  std::string name = std::string(layout::idxdef::kNameLen, ' ');
  int32_t savedCounter = 0;   // change counter when the cursor was positioned
  int16_t slot = 0;           // 1-based slot of the current key in its leaf
  int32_t page = 0;           // leaf page of the current key, 0: find it again
  int16_t place = 0;          // 0 the leaf entry's own record, 1 in its duplicate list
  int32_t prevLeaf = 0;
  int32_t nextLeaf = 0;
  int16_t keyCount = 0;
  int32_t listPiece = 0;
  int32_t pieceDataOffset = 0;
  int32_t position = 0;
  int32_t pieceLength = 0;
  int32_t backLink = 0;
  int32_t nextPiece = 0;
  int16_t sequence = 0;
  // The key of the entry the current record was found under. A cursor
  // that must find its record again compares it with the record's key as
  // stored now: another program that changed the key makes the step fail.
  std::vector<uint8_t> key;
  // The walk the cursor is on, in index or physical order: the records its
  // steps met since it was placed, all in one direction. In a sound file
  // such a walk meets every record at most once, so a walk that has met
  // more records than the file has slots goes round a cycle of a damaged
  // chain or tree, and its next step fails. The slots are those of a size
  // the file is known to have reached (the page cache's), and the file is
  // measured only when the walk passes them: a walk in a file whose size
  // the cache knows costs no size query.
  // A step that starts from another record than the one the walk's last
  // step met, or in the other direction, starts a new walk.
  int32_t walkSteps = 0;
  int32_t walkSlots = 0;       // slots the file is known to hold, 0 before
  int32_t walkRecord = 0;      // the record the last step met
  bool walkForward = true;
};

// An open batch of a handle (QnBeginBatch): its holds of the header-page
// lock and of every index lock, and the keys it keeps back while it fills
// an empty file.
struct Batch {
  explicit Batch(const Db& db) : header(db), indexes(db, IndexLocksFor::kBatch) {}
  HeaderLock header;
  AllIndexLocks indexes;
  DeferredKeys deferred;
};

// One entry of the handle table.
struct HandleSlot {
  bool open = false;
  QnDatabaseState saved;  // the 48-byte saved database state
  std::string fileName;
  IndexState index;       // the 78-byte saved index state
  // The descriptor of the handle's current index as an operation last
  // loaded or checked it; every use checks it against the entry again.
  IndexDescriptor indexDescriptor;
  HeldRecords held;       // record locks this program holds through the handle
  PagerState pager;
  std::unique_ptr<Batch> batch;  // while a batch is open
};

// Ends the slot's batch: 0 or the code of the end of its hold; -254 when
// none is open.
Code EndBatch(HandleSlot& slot);

// Builds the trees from the keys the slot's batch kept back, if any, and
// keeps no more. A build that fails takes the whole batch back and ends
// it, so that no record stays without its keys.
Code BuildDeferredKeys(HandleSlot& slot);

struct EngineState {
  int16_t status = kNeverStarted;
  int16_t maxHandles = 0;      // N, set at start-up
  int16_t openDatabases = 0;
  std::string databaseId;      // empty until set
  // Lock timeout in ticks (18..1572480), 182 after every start-up.
  int32_t lockTimeout = QnDefaultLockTimeout;
  // Whether changes are synced to the disk (QnSetDurability): a setting of
  // the program, kept across start-ups.
  bool durable = true;

  // The single page buffer and the record work block.
  PageBuffer buffer;

  // Handles 1..N; element 0 is never used.
  std::vector<HandleSlot> handles;

  // The current database: the handle selected last, its working copy and
  // its index state, copied back by SaveHandle.
  int16_t currentHandle = 0;
  QnDatabaseState work;
  IndexState currentIndex;

  // Work tables of the current database, filled on demand.
  FieldTable fields;
  IndexNames indexNames;
  // The field definitions that inserts load (record/fields.h).
  FieldDefsCache fieldDefs;

  IndexDescriptor index;  // the index the last load named
};

// The program's one engine state. Inline, as nearly every function of the
// operations asks for it.
inline EngineState& Engine() {
  static EngineState state;
  return state;
}

// The context of the current database for the layers below: the working
// copy's file and geometry, the handle's file name and pager state, the
// engine's page buffer and lock timeout.
Db CurrentDb();
// The same for an open handle from its saved state.
Db HandleDb(int16_t handle);

// The record locks of the current handle.
RecordLocks CurrentRecordLocks();

}  // namespace quarn::detail
