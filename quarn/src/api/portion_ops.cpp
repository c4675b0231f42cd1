// QnGetVar and QnPutVar: the variable-length portion of the current record
// (record/portion.h).
#include <string>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "record/portion.h"

using namespace quarn::detail;

namespace {

QnDatabaseState& Work() { return Engine().work; }

// Checks shared by both operations: a database with portions and a
// current record that lies in a page.
Code CheckPortionTarget() {
  if (Work().varFlag == 0) return QnErrNoRecord;
  if (Work().currentRecord == 0) return QnErrNoRecord;
  const int32_t page = layout::AddressPage(Work().currentRecord);
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrNotDataPage;
  return QnOk;
}

}  // namespace

void QnGetVar(int16_t handle, std::string& text, int16_t lockMode, int16_t& err) {
  err = SelectHandleKeepingKeys(handle);
  if (err != QnOk) return;
  if (Work().currentRecord == 0) {
    text.clear();
    return;
  }
  err = CheckPortionTarget();
  if (err != QnOk) return;
  const Db db = CurrentDb();
  const RecordLocks locks = CurrentRecordLocks();
  const int32_t owner = Work().currentRecord;
  int32_t total = 0;
  err = ReadPortion(db, locks, owner, text, lockMode, total);
  if (err == QnErrTableFull && total >= 0 && total <= kLongestPortion) {
    text.assign(static_cast<size_t>(total), '\0');
    err = ReadPortion(db, locks, owner, text, lockMode, total);
  }
  if (err == QnOk) text.resize(static_cast<size_t>(total));
}

void QnPutVar(int16_t handle, const std::string& text, int16_t lockMode, int16_t& err) {
  err = SelectHandleKeepingKeys(handle);
  if (err != QnOk) return;
  err = CheckPortionTarget();
  if (err != QnOk) return;
  if (text.size() > static_cast<size_t>(kLongestPortion)) {
    err = QnErrTableFull;
    return;
  }
  PortionSwitch switched;
  err = WritePortion(CurrentDb(), CurrentRecordLocks(), Work().currentRecord, Work().currentCrc, text,
                     lockMode, switched);
  // Once the slot names the new portion the handle remembers it, whatever
  // a later step reports.
  if (switched.done) {
    Work().varAddress = switched.first;
    Work().varLength = static_cast<int32_t>(text.size());
    SaveHandle();
  }
}
