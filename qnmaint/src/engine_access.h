// The engine's internals that the utility reaches, in one place: handle
// selection, page input into the page buffer, the loaded index definition
// and the header layout. Everything else goes through quarn/quarn.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "handles.h"
#include "layout.h"
#include "pages.h"
#include "quarn/quarn.h"

namespace qnm {

inline constexpr int64_t kHeaderIdOffset = layout::hdr::kDatabaseId;
inline constexpr size_t kHeaderIdLength = layout::hdr::kDatabaseIdLen;

// The unique flag (-1 unique, 0 not) and the key segments of the index of
// that name in the current database, read from its definition entry.
int16_t ReadIndexDefinition(const std::string& name, int32_t indexDefPage, int16_t indexCount,
                            int16_t& unique, std::vector<QnSegmentDef>& segments);

}  // namespace qnm
