// -VERify: the engine's verifier run over the examined database, its
// problems listed one a line, and an exit code that tells a script whether
// the file is sound (0) or damaged (1).
//
// The file is opened without reading its schema first: the definitions of
// a damaged file may be what cannot be read, and the verifier names that
// better than a failed schema read could.
#include "commands.h"
#include "file_checks.h"
#include "numbers.h"
#include "quarn/quarn.h"

namespace qnm {

namespace {

// Problems listed before the rest are only counted.
constexpr size_t kMostProblemLines = 100;

// Progress on one line of a screen, written over at each step and blanked
// at the end; nothing of it goes to redirected output.
class ProgressLine {
 public:
  explicit ProgressLine(Console& con) : con_(con) {}
  ~ProgressLine() { Clear(); }

  void Show(const QnProgress& p) {
    if (!con_.IsConsole()) return;
    std::string text = p.stage == QnStageReading ? "Reading page" + Num(p.done) + "of" + Num(p.total) + "...."
                       : p.stage == QnStageRecords ? std::string("Checking records ....")
                                                   : "Checking index " + p.name + " ....";
    Clear();
    con_.Write(text);
    shown_ = text.size();
  }

  void Clear() {
    if (shown_ == 0) return;
    con_.ToLineStart();
    con_.Write(std::string(shown_, ' '));
    con_.ToLineStart();
    shown_ = 0;
  }

 private:
  Console& con_;
  size_t shown_ = 0;
};

// What the programs that have the file open hold, or what programs that
// ended without closing it left; this run's own open is not counted.
void ListLockState(Console& con, const QnVerifyReport& report) {
  const bool others = report.openCount != 1 || report.busyFlag != 0 || report.lockedRecords != 0 ||
                      !report.indexesInUse.empty();
  if (!others) return;
  con.Line("Lock state (held by programs that have the file open, or left by programs that ended");
  con.Line("without closing it; -RESet clears it when no other program uses the file):");
  con.TabTo(5);
  con.Line("Open count" + Num(report.openCount) + "(this run included)");
  if (report.busyFlag != 0) {
    con.TabTo(5);
    con.Line("Busy flag set");
  }
  if (report.lockedRecords != 0) {
    con.TabTo(5);
    con.Line("Records locked:" + Num(report.lockedRecords));
  }
  for (const QnIndexUse& use : report.indexesInUse) {
    con.TabTo(5);
    con.Line("Index " + use.name + " in use" + Num(use.useCount) + "times");
  }
}

void ListProblems(Console& con, const QnVerifyReport& report) {
  const size_t count = report.problems.size();
  for (size_t i = 0; i < count && i < kMostProblemLines; ++i)
    con.Line(QnProblemLine(report.problems[i]));
  if (count > kMostProblemLines)
    con.Line("... and" + Num(static_cast<int64_t>(count - kMostProblemLines)) + "more problems.");
}

}  // namespace

void VerifyCommand(MaintRun& run) {
  Console& con = run.con;
  if (!OpenDatabase(run, run.databaseFile)) return;
  con.Line("Verifying database " + run.databaseFile + ".");
  QnVerifyReport report;
  int16_t err = 0;
  {
    ProgressLine progress(con);
    QnScanOptions options;
    options.progress = [&](const QnProgress& p) {
      if (CheckAbortKey(run)) return false;
      progress.Show(p);
      return true;
    };
    err = QnVerify(run.db, report, options);
  }
  if (run.Ended()) return;
  if (err != 0) {
    con.Line("Error" + Num(err) + "verifying database " + run.databaseFile + ".");
    run.End(1);
    return;
  }
  if (report.journalTakenBack)
    con.Line("A change that a program left unfinished was taken back from the journal.");
  ListProblems(con, report);
  ListLockState(con, report);
  const size_t count = report.problems.size();
  if (count == 0) {
    con.Line(run.databaseFile + " is sound.");
    return;
  }
  con.Line(std::to_string(count) + (count == 1 ? " problem" : " problems") +
           " found. Run -REBuild to recover the records.");
  run.End(1);
}

}  // namespace qnm
