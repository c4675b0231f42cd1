/*
 * Checks a database's structure, or collects its records, from a copy of the file in memory, so
 * the header-page lock is held only while that copy is read. QnVerify takes a snapshot, hands it
 * to CheckSnapshot and CheckImage, and reads again in one hold if problems turn up in a copy
 * pieced from several. QnSalvageRecords takes a snapshot the same way but only scans it for
 * records. A progress callback that answers false ends a verification with QnErrLockTimeout.
 */
#include "api/verify.h"

#include "api/handles.h"
#include "api/verify_snapshot.h"
#include "index/verify_index.h"
#include "record/salvage_scan.h"
#include "record/verify_heap.h"
#include "record/verify_records.h"

namespace quarn::detail::verify {
namespace {

bool Tell(const std::function<bool(const QnProgress&)>& progress, const QnProgress& where) {
  return !progress || progress(where);
}

// Checks the image a snapshot holds; the report keeps how it was read.
int16_t CheckSnapshot(Snapshot& shot, const QnScanOptions& options, QnVerifyReport& report) {
  // Wipes whatever an earlier pass left, journalTakenBack included, so callers set or add to such
  // fields only after this returns.
  report = QnVerifyReport{};
  report.holds = shot.holds;
  report.restarts = shot.restarts;
  // The bytes are moved out, so a snapshot can be checked once and must be taken again before
  // another check.
  const Image image(std::move(shot.bytes), shot.fileSize, report);
  return CheckImage(image, options.progress) ? QnOk : QnErrLockTimeout;
}

// Whether the handle's pager took back a change left in the journal.
bool JournalTakenBack(int16_t handle) {
  const HandleSlot* slot = OpenSlot(handle);
  return slot != nullptr && slot->pager.journal.tookBackAChange;
}

}  // namespace

bool CheckImage(const Image& image, const std::function<bool(const QnProgress&)>& progress) {
  // Counts as finished, not as stopped: false is kept for a progress callback that says no.
  if (!image.usable()) return true;
  image.report().pages = image.pageCount();
  Ownership owners(image);
  HeapPieces heap(image);
  std::vector<Record> records;
  if (!Tell(progress, QnProgress{QnStageRecords, "", 0, image.pageCount()})) return false;
  // Runs before the index checks because they are handed the records and the record length from
  // here.
  const int32_t recordLength = CheckRecords(image, owners, heap, records);
  int32_t checked = 0;
  const int16_t indexCount = image.HeaderWord(layout::hdr::kIndexCount);
  const bool finished = CheckIndexes(image, owners, heap, records, recordLength,
                                     [&](const std::string& name) {
                                       return Tell(progress, QnProgress{QnStageIndex, name,
                                                                        checked++, indexCount});
                                     });
  // The two closing checks need the complete walk; after a partial one, pages and pieces not yet
  // visited would look unowned or unreached.
  if (!finished) return false;
  heap.ReportUnreached();
  CheckEveryPageOwned(image, owners);
  return true;
}

}  // namespace quarn::detail::verify

namespace verify = quarn::detail::verify;

std::string QnProblemLine(const QnProblem& problem) {
  const std::string where = problem.page == 0 ? "" : ", page " + std::to_string(problem.page);
  return problem.structure + where + ": " + problem.text;
}

int16_t QnVerify(int16_t handle, QnVerifyReport& report, const QnScanOptions& options) {
  report = QnVerifyReport{};
  verify::Snapshot shot;
  if (const int16_t rc = verify::TakeSnapshot(handle, options, false, shot); rc != QnOk) return rc;
  // Copied now because the next TakeSnapshot starts both counts at zero.
  const int32_t holds = shot.holds;
  const int32_t restarts = shot.restarts;
  const bool oneHold = shot.oneHold;
  if (const int16_t rc = verify::CheckSnapshot(shot, options, report); rc != QnOk) return rc;
  report.journalTakenBack = verify::JournalTakenBack(handle);
  if (report.problems.empty() || oneHold) return QnOk;
  // Pages read in different holds may come from different states of the
  // file: a problem counts only when one hold shows it too.
  if (const int16_t rc = verify::TakeSnapshot(handle, options, true, shot); rc != QnOk) return rc;
  const int16_t rc = verify::CheckSnapshot(shot, options, report);
  report.journalTakenBack = verify::JournalTakenBack(handle);
  // The report describes the second image alone, but the effort of both readings: 4 holds and then
  // 1 give 5.
  report.holds += holds;
  report.restarts += restarts;
  return rc;
}

int16_t QnSalvageRecords(int16_t handle, const std::function<bool(const QnSalvagedRecord&)>& found,
                         const QnScanOptions& options) {
  verify::Snapshot shot;
  // Steps of several holds are accepted here, with no second reading in one hold.
  if (const int16_t rc = verify::TakeSnapshot(handle, options, false, shot); rc != QnOk) return rc;
  // The scan reports nothing: the verifier's findings about the file are
  // not wanted here, only the records.
  QnVerifyReport unused;
  const verify::Image image(std::move(shot.bytes), shot.fileSize, unused);
  return verify::ScanRecords(image, found) ? QnOk : QnErrLockTimeout;
}
