// Where each field's bytes stand in the records of a database and of the
// copy that -CLOne and -REBuild make of it.
//
// The copy gets its layout from the engine, which sizes every field by its
// type. A damaged source may store a length that its type cannot have (a
// 10-byte type stored as 4); its fields then stand elsewhere in the copy's
// records, and the records are longer or shorter. Records are therefore
// copied field by field, and index segments are moved with their fields.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/quarn.h"

namespace qnm {

class RecordLayoutMap {
 public:
  // source: the fields as the source stores them, in records of
  // sourceRecordLength bytes (the header's record length); target: the same
  // fields as the copy lays them out (QnCreate's answer), in the same order.
  // A damaged source may store fields that reach past its record length:
  // only the part of a field inside the record is ever read.
  RecordLayoutMap(const std::vector<QnFieldDef>& source, int32_t sourceRecordLength,
                  const std::vector<QnFieldDef>& target, int32_t targetRecordLength);

  // Fills a target record (targetRecordLength bytes) from a source record
  // (sourceRecordLength bytes): each field's bytes, as many as both layouts
  // give it; a target field longer than its source field gets zeros after
  // the copied bytes. Reads only source bytes inside the record.
  void Copy(const uint8_t* source, uint8_t* target) const;

  // A source key segment moved to its field's place in the target: a
  // segment that covers a whole field covers the whole target field.
  QnSegmentDef MapSegment(QnSegmentDef segment) const;

  int32_t targetRecordLength() const { return targetRecordLength_; }

 private:
  struct Move {
    int32_t from = 0, fromLength = 0;
    int32_t to = 0, toLength = 0;
  };
  std::vector<Move> moves_;
  int32_t targetRecordLength_;
};

}  // namespace qnm
