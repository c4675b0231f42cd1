/*
 * Carries records from one field layout to another, pairing source and target fields by position
 * in their lists, not by name. The constructor clips each pair to its record and keeps it in
 * moves_. Copy and MapSegment then read that list, for whole records and for single segments.
 */
#include "record_layout.h"

#include <algorithm>
#include <cstring>

namespace qnm {

namespace {

// The length of the part of [offset, offset + length) that lies inside a
// record of recordLength bytes; 0 when none does.
int32_t LengthInside(int32_t offset, int32_t length, int32_t recordLength) {
  if (offset < 0 || length <= 0 || offset >= recordLength) return 0;
  return std::min(length, recordLength - offset);
}

}  // namespace

RecordLayoutMap::RecordLayoutMap(const std::vector<QnFieldDef>& source, int32_t sourceRecordLength,
                                 const std::vector<QnFieldDef>& target, int32_t targetRecordLength)
    : targetRecordLength_(targetRecordLength) {
  const size_t fields = std::min(source.size(), target.size());
  for (size_t i = 0; i < fields; ++i) {
    moves_.push_back({source[i].offset,
                      LengthInside(source[i].offset, source[i].length, sourceRecordLength),
                      target[i].offset,
                      LengthInside(target[i].offset, target[i].length, targetRecordLength)});
  }
}

void RecordLayoutMap::Copy(const uint8_t* source, uint8_t* target) const {
  std::memset(target, 0, static_cast<size_t>(targetRecordLength_));
  for (const Move& move : moves_) {
    // When a field shrinks its tail is cut; when it grows, the added bytes keep the zeros set
    // above.
    const int32_t length = std::min(move.fromLength, move.toLength);
    if (length > 0) std::memcpy(target + move.to, source + move.from, static_cast<size_t>(length));
  }
}

QnSegmentDef RecordLayoutMap::MapSegment(QnSegmentDef segment) const {
  for (const Move& move : moves_) {
    if (segment.offset < move.from || segment.offset >= move.from + move.fromLength) continue;
    // With a field moved from offset 10, length 8 to offset 20, length 12, segment 10/8 becomes
    // 20/12, while the partial segment 12/4 becomes 22/4.
    const bool wholeField = segment.offset == move.from && segment.length == move.fromLength;
    segment.offset = move.to + (segment.offset - move.from);
    segment.length = wholeField ? move.toLength
                                : std::min(segment.length, targetRecordLength_ - segment.offset);
    return segment;
  }
  return segment;
}

}  // namespace qnm
