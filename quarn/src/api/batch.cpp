// Batches (QnBeginBatch, QnEndBatch): a handle's operations inside one
// hold of the header-page lock and of every index lock. The operations'
// own holds nest inside them and cost no calls; the pages they read are
// kept for the whole hold (pager/page_cache.h).
#include "api/engine_state.h"
#include "api/handles.h"

using namespace quarn::detail;

namespace quarn::detail {

Code EndBatch(HandleSlot& slot) {
  if (!slot.batch) return QnErrNoRecord;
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
  // A batch that could not take its locks gives back what it took.
  if (err == QnOk) slot.batch = std::move(batch);
}

void QnEndBatch(int16_t handle, int16_t& err) {
  err = SelectHandle(handle, "", false, false);
  if (err != QnOk) return;
  err = EndBatch(*OpenSlot(handle));
}
