// The engine's start-up and shutdown, its handle table and the selection of
// the current database.
#pragma once

#include <cstdint>
#include <string>

#include "api/engine_state.h"

// Makes a handle's database current: copies its saved state into the
// working copy and, as asked, loads the index directory, the field
// definitions and the named index. Results: 0; -13 the engine is not
// running; -14 the handle is out of range or not open; load errors.
int16_t QnSelectHandle(int16_t handle, const std::string& indexName, bool loadIndexDirectory,
                       bool loadFieldDefs);

// Copies the working copy and the current index state back into the
// current handle's slot.
void QnSaveHandle();

// The slot of an open handle, or nullptr.
eng::HandleSlot* QnOpenSlot(int16_t handle);

// Gives back the engine's memory, its locks and its tables after the last
// database was closed.
void QnShutdown();

// A 30-character blank-padded index name.
std::string QnPadIndexName(const std::string& name);
