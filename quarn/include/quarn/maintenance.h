// Engine operations for a maintenance utility, beyond those of quarn.h: the
// utility works on the current database the way the engine's own
// operations do (a selection, then operations such as QnNextAutoValue,
// QnReset and QnGetWorkingState that act on the database selected last).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"

// The database ID text in the header page: its offset and width.
inline constexpr int64_t QnHeaderIdOffset = 16;
inline constexpr size_t QnHeaderIdLength = 64;

// Makes a handle's database the current one, as every operation does
// first, and loads as asked: the index directory (QnWorkingState's
// indexNames), the field definitions (fields) and the named index (index).
// 0; -13 the engine is not running; -14 no such open handle; the load's
// error.
int16_t QnSelectDatabase(int16_t handle, const std::string& indexName, bool loadIndexDirectory,
                         bool loadFieldDefs);

// The bytes a field of that type takes in a record; for the types whose
// length the definition gives, that length (-1 when it is below 1).
int32_t QnFieldSize(int16_t type, int32_t length);

// The header page of the current database as the header array of
// QnGetHeader (at least 25 numbers) and its 2 texts, read without a lock.
int16_t QnReadCurrentHeader(std::vector<int32_t>& header, std::vector<std::string>& texts);

// The header-page lock of the current database held for the life of the
// object, so that several operations run as one: other programs' changes
// wait until it goes.
class QnHeaderHold {
 public:
  QnHeaderHold();
  ~QnHeaderHold();
  QnHeaderHold(const QnHeaderHold&) = delete;
  QnHeaderHold& operator=(const QnHeaderHold&) = delete;
  // 0, or the lock's code (-27 when the wait was cancelled).
  int16_t rc() const { return rc_; }

 private:
  int16_t handle_;
  int16_t rc_;
};
