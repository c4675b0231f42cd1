// Batches (QnBeginBatch, QnEndBatch): a handle's operations inside one
// hold of the header-page lock and of every index lock. The operations'
// own holds nest inside them and cost no calls; the pages they read are
// kept for the whole hold (pager/page_cache.h). A batch that fills an
// empty file keeps its inserts' keys back and builds the trees from them
// at its end (api/deferred_keys.h).
#include "api/engine_state.h"
#include "api/handles.h"

using namespace quarn::detail;

namespace quarn::detail {

Code BuildDeferredKeys(HandleSlot& slot) {
  if (!slot.batch || !slot.batch->deferred.active()) return QnOk;
  const Code rc = slot.batch->deferred.Build();
  if (!rc.ok()) {
    // The batch's own code is the one to report.
    Ignore(slot.batch->header.Finish(rc));
    slot.batch.reset();
  }
  return rc;
}

Code EndBatch(HandleSlot& slot) {
  if (!slot.batch) return QnErrNoRecord;
  if (const Code rc = BuildDeferredKeys(slot); !rc.ok()) return rc;
  const Code rc = slot.batch->header.Finish(QnOk);
  slot.batch.reset();
  return rc;
}

}  // namespace quarn::detail

void QnBeginBatch(int16_t handle, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  HandleSlot& slot = *OpenSlot(handle);
  if (slot.batch) {
    err = QnErrBusy;
    return;
  }
  auto batch = std::make_unique<Batch>(HandleDb(handle));
  err = batch->header.code();
  if (err == QnOk) err = batch->indexes.code();
  if (err == QnOk) err = batch->deferred.Begin(HandleDb(handle));
  // A batch that could not take its locks gives back what it took.
  if (err == QnOk) slot.batch = std::move(batch);
}

void QnEndBatch(int16_t handle, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  err = EndBatch(*OpenSlot(handle));
}
