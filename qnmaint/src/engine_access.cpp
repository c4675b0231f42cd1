#include "engine_access.h"

#include "index_directory.h"

namespace qnm {

namespace {

QnSegmentDef SegmentAt(const uint8_t* at) {
  QnSegmentDef segment;
  segment.offset = bytes::GetLong(at, layout::segment::kOffset);
  segment.length = bytes::GetLong(at, layout::segment::kLength);
  segment.type = bytes::GetWord(at, layout::segment::kType);
  segment.descending = bytes::GetWord(at, layout::segment::kDescending);
  segment.noChange = bytes::GetWord(at, layout::segment::kNoChange);
  return segment;
}

}  // namespace

int16_t ReadIndexDefinition(const std::string& name, int32_t indexDefPage, int16_t indexCount,
                            int16_t& unique, std::vector<QnSegmentDef>& segments) {
  segments.clear();
  if (const int16_t rc = QnPageIo(indexDefPage, QnPageRead, pagelock::kNone); rc != 0) return rc;
  int16_t rc = 0;
  const uint8_t* page = QnPageBuffer(rc);
  if (page == nullptr) return rc;
  const std::string wanted = QnPadIndexName(name);
  bool found = false;
  rc = QnWalkIndexEntries(indexCount, [&](int32_t offset, int32_t /*size*/) {
    const std::string entryName(reinterpret_cast<const char*>(page) + offset + layout::idxdef::kName,
                                layout::idxdef::kNameLen);
    if (entryName != wanted) return true;
    found = true;
    unique = page[offset + layout::idxdef::kDupFlag] == layout::idxdef::kUnique ? -1 : 0;
    const int16_t count = bytes::GetWord(page, offset + layout::idxdef::kSegmentCount);
    for (int16_t i = 0; i < count; ++i)
      segments.push_back(
          SegmentAt(page + offset + layout::idxdef::kSegments + layout::segment::kSize * i));
    return false;
  });
  if (rc == 0 && !found) rc = QnErrNoSuchIndex;
  return rc;
}

}  // namespace qnm
