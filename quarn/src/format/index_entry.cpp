/*
 * Reads, builds and steps through the entries of the index-definition page. An entry is a fixed
 * part followed by its segments, so its size depends on its own segment count and a later entry is
 * found only by walking from the first. WalkIndexEntries does this and hands each offset and size
 * to a visitor.
 */
#include "format/index_entry.h"

#include <algorithm>
#include <cstring>

namespace quarn::detail {

namespace ld = layout::idxdef;
namespace ls = layout::segment;

std::string IndexEntryView::name() const { return std::string(storedName()); }

std::string_view IndexEntryView::storedName() const {
  // Keeps the padding, and points into the page buffer, so the view must not outlive it.
  return std::string_view(reinterpret_cast<const char*>(e_ + ld::kName), ld::kNameLen);
}

std::vector<QnSegmentDef> IndexEntryView::Segments(int16_t count) const {
  // A negative count gives an empty list. A positive one is not checked against the page here, so
  // the caller must know that the segments lie inside the buffer.
  std::vector<QnSegmentDef> segments(static_cast<size_t>(std::max<int16_t>(count, 0)));
  for (size_t i = 0; i < segments.size(); ++i) {
    const uint8_t* s = e_ + ld::kSegments + ls::kSize * static_cast<int32_t>(i);
    segments[i].offset = bytes::GetLong(s, ls::kOffset);
    segments[i].length = bytes::GetLong(s, ls::kLength);
    segments[i].type = bytes::GetWord(s, ls::kType);
    segments[i].descending = bytes::GetWord(s, ls::kDescending);
    segments[i].noChange = bytes::GetWord(s, ls::kNoChange);
    segments[i].reserved = bytes::GetWord(s, ls::kReserved);
  }
  return segments;
}

std::vector<uint8_t> MakeIndexEntry(const std::string& name, const std::vector<QnSegmentDef>& segments,
                                    int16_t count, bool unique, int32_t keyLength, int16_t minimumFill,
                                    int32_t stamp) {
  std::vector<uint8_t> entry(static_cast<size_t>(IndexEntrySize(count)), 0);
  // Index names are padded with blanks, unlike field names, which are padded with NULs.
  std::memset(entry.data() + ld::kName, ' ', ld::kNameLen);
  std::memcpy(entry.data() + ld::kName, name.data(), std::min<size_t>(name.size(), ld::kNameLen));
  entry[ld::kDupFlag] = unique ? ld::kUnique : ld::kDuplicates;
  bytes::PutWord(entry.data(), ld::kSegmentCount, count);
  bytes::PutLong(entry.data(), ld::kKeyLength, keyLength);
  bytes::PutWord(entry.data(), ld::kMinFill, minimumFill);
  bytes::PutLong(entry.data(), ld::kChangeCounter, kFreshChangeCounter);
  bytes::PutLong(entry.data(), ld::kStamp, stamp);
  // segments must hold at least count elements. The reserved word of each segment is not copied
  // and stays 0.
  for (int16_t i = 0; i < count; ++i) {
    const QnSegmentDef& s = segments[static_cast<size_t>(i)];
    uint8_t* at = entry.data() + ld::kSegments + ls::kSize * i;
    bytes::PutLong(at, ls::kOffset, s.offset);
    bytes::PutLong(at, ls::kLength, s.length);
    bytes::PutWord(at, ls::kType, s.type);
    bytes::PutWord(at, ls::kDescending, s.descending);
    bytes::PutWord(at, ls::kNoChange, s.noChange);
  }
  return entry;
}

int32_t NextChangeCounter(int32_t counter) {
  // Steps around signed overflow: after INT32_MAX comes INT32_MIN + 1, so INT32_MIN is skipped.
  return counter == INT32_MAX ? INT32_MIN + 1 : counter + 1;
}

Code WalkIndexEntries(const uint8_t* page, int32_t pageSize, int16_t indexCount,
                      int16_t leastSegments,
                      const std::function<bool(int32_t offset, int32_t size)>& visit) {
  if (bytes::GetWord(page, layout::page::kKind) != layout::kind::kIndexDef) return QnErrBadPageKind;
  int32_t offset = layout::idxpage::kEntries;
  for (int16_t i = 0; i < indexCount; ++i) {
    // The fixed part must lie inside the page before the segment count is read from it.
    if (offset + ld::kFixedSize > pageSize) return QnErrBadPageKind;
    const int16_t segments = bytes::GetWord(page, offset + ld::kSegmentCount);
    const int32_t size = IndexEntrySize(segments);
    if (segments < leastSegments || offset + size > pageSize) return QnErrBadPageKind;
    // A visitor that answers false ends the walk with QnOk, and the entries behind that one are
    // not checked.
    if (!visit(offset, size)) return QnOk;
    offset += size;
  }
  return QnOk;
}

}  // namespace quarn::detail
