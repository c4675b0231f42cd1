// The engine's start-up and shutdown, its handle table and the selection of
// the current database.
#pragma once

#include <cstdint>
#include <string>

#include "api/engine_state.h"
#include "os/code.h"

namespace quarn::detail {

// Makes a handle's database current: copies its saved state into the
// working copy and, as asked, loads the index directory, the field
// definitions and the named index. Results: 0; -13 the engine is not
// running; -14 the handle is out of range or not open; load errors.
// The keys a batch of the handle kept back are built into the trees first
// (api/deferred_keys.h).
Code SelectHandle(int16_t handle, const std::string& indexName, bool loadIndexDirectory,
                  bool loadFieldDefs);
// The same without the build, for the operations that neither read nor
// change an index: an insert, and the reads and writes of the current
// record's portion.
Code SelectHandleKeepingKeys(int16_t handle);

// Copies the working copy and the current index state back into the
// current handle's slot.
void SaveHandle();

// The slot of an open handle, or nullptr.
HandleSlot* OpenSlot(int16_t handle);

// Loads the named index of the current database into the engine's
// descriptor (the name is kept there, padded).
Code LoadCurrentDatabaseIndex(const std::string& name);

// Makes the current handle's own index (none for the null index) the
// engine's descriptor: the one the handle kept from an operation that
// succeeded with it, else loaded now. A kept descriptor costs no reads; the
// index lock checks it against the entry and looks the index up anew when
// the entry moved.
Code UseHandleIndex();
// After an operation on the handle's own index: keeps the descriptor for
// the next one when the operation succeeded with it.
void KeepHandleIndex(Code rc);

// A fresh engine for N handles, keeping what outlives a start-up: the ID
// text.
void ResetTables(int16_t maxHandles);

// Gives back the engine's memory, its locks and its tables after the last
// database was closed.
void Shutdown();

}  // namespace quarn::detail
