// The engine's state: one instance per program, reached through Engine().
// Everything the engine remembers between operations lives here; everything
// shared with other programs lives in the database file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "index/keys.h"
#include "quarn/quarn.h"

namespace eng {

// Engine status.
inline constexpr int16_t kNeverStarted = 0;
inline constexpr int16_t kRunning = 1;
inline constexpr int16_t kShutDown = -1;

// Names of indexes are 30 characters, blank-padded; all blanks is the null
// index (physical order).
inline constexpr size_t kIndexNameLength = 30;
// The record locks one handle may hold.
inline constexpr size_t kHeldRecords = 101;
// The database ID text keeps at most this many characters.
inline constexpr size_t kDatabaseIdLength = 64;

// The saved index state of a handle (78 bytes as the older programs kept
// it): the current index's name and the cursor that navigation keeps in it.
struct IndexState {
  std::string name = std::string(kIndexNameLength, ' ');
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
};

// One entry of the handle table.
struct HandleSlot {
  bool open = false;
  QnDatabaseState saved;  // the 48-byte saved database state
  std::string fileName;
  IndexState index;       // the 78-byte saved index state
  // Record locks this program holds through the handle (0: free entry).
  std::array<int32_t, kHeldRecords> held{};
  int16_t heldCount = 0;
};

// The index work area of the current database: the index an operation
// named when it selected its handle.
struct IndexWork {
  std::string name = std::string(kIndexNameLength, ' ');
};

struct State {
  int16_t status = kNeverStarted;
  int16_t maxHandles = 0;      // N, set at start-up
  int16_t openDatabases = 0;
  std::string databaseId;      // empty until set
  // Lock timeout in ticks (18..1572480), 182 after every start-up.
  int32_t lockTimeout = QnDefaultLockTimeout;

  // The single page buffer and the record work block (memory block
  // numbers; 0 while not allocated).
  int16_t pageBufferKind = QnMemEither;
  int16_t pageBuffer = 0;
  int16_t workBlock = 0;

  // Handles 1..N; element 0 is never used.
  std::vector<HandleSlot> handles;

  // The current database: the handle selected last, its working copy and
  // its index state, copied back by QnSaveHandle.
  int16_t currentHandle = 0;
  QnDatabaseState work;
  IndexState currentIndex;
  IndexWork indexWork;

  // Work tables of the current database, filled on demand.
  std::vector<QnFieldEntry> fields;
  std::vector<std::string> indexNames;

  IndexDescriptor index;  // the current index (keys.h)
};

State& Engine();

}  // namespace eng
