// The codes an engine operation may answer with: its own and those of the
// operating-system layer that reach a caller on a local file (a lock held
// by another program, no room for another lock). The damaged-file harnesses
// hold every answer against this list.
#pragma once

#include <cstdint>
#include <set>

#include "quarn/quarn.h"

inline bool DocumentedEngineCode(int16_t code) {
  static const std::set<int16_t> codes = {
      QnOk,             QnErrInvalid,       QnErrTableFull,   QnErrNoPageSize,  QnErrCannotOpen,
      QnErrExists,      QnErrVarCrc,        QnErrBadFieldDef, QnErrLockFailed,  QnErrWrongId,
      QnErrNoHandleFree, QnErrBadPageKind,  QnErrBusy,        QnErrNotRunning,  QnErrBadHandle,
      QnErrShortPage,   QnErrNoDefPage,     QnErrNotInChain,  QnErrCannotRelease, QnErrFieldLength,
      QnErrNoIndexRoom, QnErrNoSuchIndex,   QnErrIndexExists, QnErrSegmentStart, QnErrSegmentEnd,
      QnErrLockTimeout, QnErrDiskFull,      QnErrLockTableFull, QnErrNotLocked, QnErrBadCrc,
      QnErrDuplicate,   QnErrNotDataPage,   QnErrNoChange,    QnErrBadTree,     QnErrChanged,
      QnErrKeyGone,     QnErrNoRecord,      QnLockedByOther,  QnLockNoRoom};
  return codes.count(code) != 0;
}
