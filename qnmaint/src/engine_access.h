// The engine's internals that the utility reaches, in one place: handle
// selection, the header page, the header-page lock and the loaded index
// definition, from the engine's maintenance interface. Everything else goes
// through quarn/quarn.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/maintenance.h"
#include "quarn/quarn.h"

namespace qnm {

inline constexpr int64_t kHeaderIdOffset = QnHeaderIdOffset;
inline constexpr size_t kHeaderIdLength = QnHeaderIdLength;

// The unique flag (-1 unique, 0 not) and the key segments of the index
// that the last selection with an index name loaded.
void LoadedIndexDefinition(int16_t& unique, std::vector<QnSegmentDef>& segments);

// The bytes a field of its type takes in a record (for the types whose
// length the definition gives: that length).
int32_t TypeSize(const QnFieldDef& field);

// The number the next insert would give the QnAuto field name of the
// database behind handle. The counter is advanced and put back under one
// header lock, so no other program's insert can take the number between.
int16_t PeekAutoValue(int16_t handle, const std::string& name, int32_t& next);

}  // namespace qnm
