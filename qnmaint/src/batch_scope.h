// Bulk work on one database inside a batch of the engine (QnBeginBatch):
// the operations of a loop over thousands of records then take no locks of
// their own and read the pages they need once. Other programs wait for the
// database until the batch ends, as they wait for any change.
//
// A batch that cannot be begun (the wait for the locks was cancelled)
// leaves the work to run without it, each operation taking its own locks.
#pragma once

#include <cstdint>

#include "quarn/quarn.h"

namespace qnm {

class BatchScope {
 public:
  explicit BatchScope(int16_t db) : db_(db) {
    int16_t err = 0;
    QnBeginBatch(db_, err);
    open_ = err == 0;
  }
  // A batch not ended by End ends here; its code is lost, so callers that
  // changed the database call End and report it.
  ~BatchScope() { static_cast<void>(End()); }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

  // Whether the batch is open: no other program changes the database
  // until it ends.
  bool open() const { return open_; }

  // Ends the batch: 0, or the engine's code for the end of its hold (the
  // last of its changes did not reach the file). 0 when none is open.
  int16_t End() {
    if (!open_) return 0;
    open_ = false;
    int16_t err = 0;
    QnEndBatch(db_, err);
    return err;
  }

 private:
  int16_t db_;
  bool open_ = false;
};

}  // namespace qnm
