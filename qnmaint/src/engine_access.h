// The engine's internals that the utility reaches, in one place: handle
// selection, page input into the page buffer, the loaded index definition
// and the header layout. Everything else goes through quarn/quarn.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "api/handles.h"
#include "api/header.h"
#include "format/layout.h"
#include "pager/pages.h"
#include "quarn/quarn.h"

namespace qnm {

inline constexpr int64_t kHeaderIdOffset = layout::hdr::kDatabaseId;
inline constexpr size_t kHeaderIdLength = layout::hdr::kDatabaseIdLen;

// The unique flag (-1 unique, 0 not) and the key segments of the index
// that the last selection with an index name loaded.
void LoadedIndexDefinition(int16_t& unique, std::vector<QnSegmentDef>& segments);

// The number the next insert would give the QnAuto field name of the
// database behind handle. The counter is advanced and put back under one
// header lock, so no other program's insert can take the number between.
int16_t PeekAutoValue(int16_t handle, const std::string& name, int32_t& next);

}  // namespace qnm
