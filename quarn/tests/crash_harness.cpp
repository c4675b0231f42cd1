/*
 * Replays a fixed workload in child processes, disturbs it at one chosen read or write, and
 * compares what the file then holds with a model. The constructor records the expected contents
 * around every op and makes one undisturbed run, which yields the snapshots and I/O counts that
 * later calls depend on. CrashAt and FaultAt each restore a snapshot, run a child on it, let Judge
 * examine the file in a second child and have Classify turn the findings into an Outcome. The
 * sweeps repeat this over many points and add the outcomes up in Figures. All points share one
 * work file, so they must run one after another.
 */
#include "crash_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "dbcheck.h"
#include "os/io_faults.h"
#include "quarn/quarn.h"

using namespace quarn::detail;

namespace crash {
namespace {

// Exit codes of the working child besides 0 and kCrashExitCode.
constexpr int kOpenFailed = 2;
// Means that an op returned something other than its expected code, which need not be success.
constexpr int kWrongResult = 3;
// A checking child that hangs on a file is ended after this many seconds.
constexpr unsigned kJudgeSeconds = 120;
constexpr int kLaterChanges = 8;
constexpr int32_t kLaterNumbers = 900000;

void CopyFile(const std::string& from, const std::string& to) {
  WriteWholeFile(to, ReadWholeFile(from));
}

// The pipe through which a working child names each change it completed.
class ReportPipe {
 public:
  ReportPipe() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  // Closes the ends still open; Completed marks the one it closed with -1 so that it is not closed
  // twice.
  ~ReportPipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  // In the child.
  void Report(int32_t op) const {
    // Written straight to the pipe with no buffer in between, so a child that ends abruptly at a
    // later write cannot lose a report already made.
    while (write(fds_[1], &op, sizeof op) < 0) {
    }
  }
  // In the parent, once the child has ended: how many it reported. The
  // reports of one segment fit in the pipe, so the child never waits.
  int Completed() {
    // The parent's own copy of the write end has to go first: while it is open, read would wait
    // for more after the last report instead of seeing the end.
    close(fds_[1]);
    fds_[1] = -1;
    // Only the number of reports matters, because ops are reported in order from the segment's
    // first.
    int n = 0;
    int32_t op = 0;
    while (read(fds_[0], &op, sizeof op) == static_cast<ssize_t>(sizeof op)) ++n;
    return n;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The first thing wrong in the order open, read, structure; empty when there is none.
std::string FirstWords(const Observed& o) {
  if (o.openError != 0) return "open gives " + std::to_string(o.openError);
  if (o.readError != 0) return "reading gives " + std::to_string(o.readError);
  if (!o.problems.empty()) return o.problems.front();
  return {};
}

}  // namespace

bool FullSweepAsked() {
  const char* sweep = std::getenv("QUARN_CRASH_SWEEP");
  return sweep != nullptr && std::string(sweep) == "full";
}

// One point can count under several headings. The sweeps themselves fill in writes and
// failedChanges.
void Figures::Add(const Outcome& o, const std::string& where) {
  ++points;
  rejected += o.rejected;
  lost += o.lost;
  halfApplied += o.halfApplied;
  notAsBefore += o.notAsBefore;
  bytesChanged += o.bytesChanged;
  laterFailed += o.laterFailed;
  if (!o.Clean() && examples.size() < 8) examples.push_back(where + ": " + o.detail);
}

// failedChanges is left out on purpose: a change that returns an error is the expected answer to
// an injected fault.
bool Figures::Clean() const {
  return rejected == 0 && lost == 0 && halfApplied == 0 && notAsBefore == 0 && bytesChanged == 0 &&
         laterFailed == 0;
}

std::string Figures::Summary() const {
  std::ostringstream out;
  out << points << " points";
  if (writes > 0) out << " of " << writes << " writes";
  out << ": rejected by the checker " << rejected << ", completed changes lost " << lost
      << ", change in flight half applied " << halfApplied;
  if (failedChanges > 0)
    out << ", failed changes " << failedChanges << " (left a difference " << notAsBefore
        << ", changed bytes " << bytesChanged << ")";
  out << ", later changes failed " << laterFailed << "\n";
  for (const auto& e : examples) out << "  " << e << "\n";
  return out.str();
}

// models_ gets one entry more than there are ops: models_[i] is the contents before op i and
// models_[i + 1] those after it. ReferenceRun comes last because it replays ops_.
CrashHarness::CrashHarness(const ScratchDir& dir, int ops, unsigned seed, bool durable, int segmentLength)
    : dir_(dir.path()), work_(dir.File("work.dat")), durable_(durable), segmentLength_(segmentLength) {
  Model model;
  ops_ = MakeWorkload(model, ops, seed);
  for (const Op& op : ops_) {
    models_.push_back(model.contents());
    model.Apply(op);
  }
  models_.push_back(model.contents());
  ReferenceRun();
}

void CrashHarness::UseDurability() const { QnSetDurability(durable_ ? -1 : 0); }

// Snapshot(s) is the file before segment s, so the one after the last segment exists too.
std::string CrashHarness::Snapshot(int segment) const {
  return dir_ + "/segment" + std::to_string(segment) + ".dat";
}

// Runs the workload without faults, a segment per child, and keeps the
// file at each segment's start and the reads and writes of each op.
void CrashHarness::ReferenceRun() {
  ChildProcess([&](ChildProcess&) {
    UseDurability();
    return CreateDatabase(Snapshot(0)) == 0 ? 0 : 1;
  }).Join();
  const std::string counts = dir_ + "/counts.txt";
  // Rounds up so that a short last segment counts: 45 ops in segments of 20 give 64 / 20 = 3.
  const int segments = (static_cast<int>(ops_.size()) + segmentLength_ - 1) / segmentLength_;
  for (int s = 0; s < segments; ++s) {
    const int first = s * segmentLength_;
    const int end = std::min<int>(first + segmentLength_, static_cast<int>(ops_.size()));
    CopyFile(Snapshot(s), work_);
    ChildProcess([&](ChildProcess&) {
      UseDurability();
      std::ofstream out(counts, std::ios::trunc);
      // Set before the open, as in CrashAt, so that writes made while opening are numbered alike
      // in both runs.
      SetIoFaultPlan({});
      int16_t h = 0;
      if (OpenForWork(work_, h) != 0) return kOpenFailed;
      for (int i = first; i < end; ++i) {
        const int64_t reads = FaultPlanReads(), writes = FaultPlanWrites();
        if (RunOp(h, ops_[i]) != ops_[i].expected) return kWrongResult;
        out << FaultPlanReads() - reads << ' ' << FaultPlanWrites() - writes << '\n';
      }
      QnClose(h);
      // Taken after the close, so a segment's total also covers the writes of opening and closing,
      // which belong to no op.
      out << FaultPlanWrites() << '\n';
      return 0;
    }).Join();
    std::ifstream in(counts);
    for (int i = first; i < end; ++i) {
      int64_t r = 0, w = 0;
      in >> r >> w;
      opReads_.push_back(r);
      opWrites_.push_back(w);
    }
    int64_t segmentWrites = 0;
    in >> segmentWrites;
    // Pushed before the total grows: segments of 50 and 60 writes give the starts 0 and 50, and
    // the final entry after the loop is 110.
    segmentStart_.push_back(totalWrites_);
    totalWrites_ += segmentWrites;
    CopyFile(work_, Snapshot(s + 1));
  }
  segmentStart_.push_back(totalWrites_);
}

Judged CrashHarness::Judge(unsigned seed) {
  const std::string found = dir_ + "/found.txt";
  // Otherwise a child that dies before saving would leave the previous point's findings to be read
  // as its own.
  std::remove(found.c_str());
  Judged j;
  j.laterCode = ChildProcess([&](ChildProcess&) {
                  alarm(kJudgeSeconds);
                  UseDurability();
                  int16_t h = 0;
                  const Observed o = ObserveOpen(work_, h);
                  // Saved before the further changes, so the findings survive if those go wrong.
                  SaveObserved(o, found);
                  if (!o.Readable()) return 1;
                  int failed = 0;
                  // The further changes start from what the file really holds, not from what it
                  // should hold, so their expected codes fit even after a loss.
                  for (const Op& op :
                       MakeWorkload(Model(o.contents), kLaterChanges, seed, kLaterNumbers))
                    failed += RunOp(h, op) != op.expected;
                  QnClose(h);
                  return failed == 0 && CheckDatabaseFile(work_).sound() ? 0 : 1;
                }).Join();
  j.found = LoadObserved(found);
  return j;
}

namespace {

// The outcome of a file that should hold one of two contents (the same
// twice when only one is right); touched names what the change in flight
// may have changed.
Outcome Classify(const Judged& j, const Contents& before, const Contents& after,
                 const Op* touched) {
  Outcome out;
  const Observed& o = j.found;
  out.rejected = !o.Sound();
  out.laterFailed = j.laterCode != 0;
  // With the touched part set aside, any remaining difference from before means a completed change
  // suffered; otherwise only the change in flight is incomplete. With no change in flight, every
  // difference is a loss.
  if (o.contents != before && o.contents != after) {
    out.lost = touched == nullptr ||
               Model::Untouched(o.contents, *touched) != Model::Untouched(before, *touched);
    out.halfApplied = !out.lost;
  }
  out.detail = FirstWords(o);
  if (out.detail.empty())
    out.detail = out.lost          ? "a completed change is lost"
                 : out.halfApplied ? "the change in flight is half applied"
                 : out.laterFailed ? "later changes failed"
                                   : "";
  return out;
}

}  // namespace

// With starts 0, 50, 110, write 50 is the last of segment 0 and write 51 the first of segment 1;
// write 111 stays in segment 1.
int CrashHarness::SegmentOfWrite(int64_t k) const {
  int s = 0;
  while (s + 2 < static_cast<int>(segmentStart_.size()) && segmentStart_[s + 1] < k) ++s;
  return s;
}

Outcome CrashHarness::CrashAt(int64_t k, bool torn) {
  const int s = SegmentOfWrite(k);
  const int first = s * segmentLength_;
  const int end = std::min<int>(first + segmentLength_, static_cast<int>(ops_.size()));
  CopyFile(Snapshot(s), work_);
  // Created before the child, which has to inherit both ends.
  ReportPipe reports;
  ChildProcess child([&](ChildProcess&) {
    UseDurability();
    // The plan counts within the segment: global write 51 with a segment start of 50 becomes write
    // 1.
    SetIoFaultPlan({.crashAtWrite = k - segmentStart_[s], .torn = torn});
    int16_t h = 0;
    if (OpenForWork(work_, h) != 0) return kOpenFailed;
    for (int i = first; i < end; ++i) {
      if (RunOp(h, ops_[i]) != ops_[i].expected) return kWrongResult;
      // Reached only once the op has returned as expected, so an interrupted op is not counted as
      // completed.
      reports.Report(i);
    }
    QnClose(h);
    return 0;
  });
  const int code = child.Join();
  const int inflight = first + reports.Completed();
  // If all ops completed and the crash came during the close, inflight equals n: both models are
  // then the final one and nothing is in flight.
  const int n = static_cast<int>(ops_.size());
  Outcome out = Classify(Judge(static_cast<unsigned>(k)), models_[inflight],
                         models_[std::min(inflight + 1, n)],
                         inflight < n ? &ops_[inflight] : nullptr);
  // A child that did not end at the planned write makes the point count as failed, whatever the
  // file looks like.
  if (code != kCrashExitCode) {
    out.laterFailed = true;
    out.detail = "the working child ended with " + std::to_string(code) + "; " + out.detail;
  }
  return out;
}

Figures CrashHarness::CrashSweep(int64_t stride, bool torn) {
  Figures f;
  f.writes = totalWrites_;
  // Starts about half a stride in: stride 5 takes writes 3, 8, 13, and stride 1 takes every write
  // from 1.
  for (int64_t k = 1 + stride / 2; k <= totalWrites_; k += stride) {
    f.Add(CrashAt(k, torn),
          "write " + std::to_string(k) + " (segment " + std::to_string(SegmentOfWrite(k)) + ")");
  }
  return f;
}

Outcome CrashHarness::FaultAt(int i, bool write, int64_t k, int error, bool* failed) {
  const int s = SegmentOf(i);
  CopyFile(Snapshot(s), work_);
  const std::string result = dir_ + "/result.txt";
  ChildProcess child([&](ChildProcess&) {
    UseDurability();
    int16_t h = 0;
    if (OpenForWork(work_, h) != 0) return kOpenFailed;
    for (int j = s * segmentLength_; j < i; ++j)
      if (RunOp(h, ops_[j]) != ops_[j].expected) return kWrongResult;
    const std::string bytesBefore = ReadWholeFile(work_);
    // Armed only after the earlier ops have run cleanly, and cleared right after op i, so that the
    // comparison and the close do not meet the fault.
    SetIoFaultPlan({.failAtRead = write ? 0 : k, .failAtWrite = write ? k : 0, .error = error});
    const int16_t rc = RunOp(h, ops_[i]);
    SetIoFaultPlan({});
    std::ofstream(result, std::ios::trunc) << rc << ' ' << (ReadWholeFile(work_) == bytesBefore);
    QnClose(h);
    return 0;
  });
  const int code = child.Join();
  int rc = 0, same = 0;
  std::ifstream(result) >> rc >> same;
  const bool didFail = rc != ops_[i].expected;
  if (failed != nullptr) *failed = didFail;
  // A failed change must leave the file as before it; a change that got
  // through despite the fault must be whole.
  const Contents& wanted = models_[didFail ? i : i + 1];
  // Only one content is right here, so it is passed as both before and after.
  Outcome out = Classify(Judge(static_cast<unsigned>(i * 1000 + k)), wanted, wanted, &ops_[i]);
  // For a failed change, any difference in contents counts as notAsBefore instead of lost or half
  // applied.
  if (didFail) {
    out.notAsBefore = out.lost || out.halfApplied;
    out.lost = out.halfApplied = false;
    out.bytesChanged = same == 0;
  }
  if (code != 0) {
    out.laterFailed = true;
    out.detail = "the working child ended with " + std::to_string(code) + "; " + out.detail;
  }
  // Classify knows nothing of the byte comparison, so a point marked only by bytesChanged has no
  // text yet.
  if (didFail && out.detail.empty() && !out.Clean())
    out.detail = "returned " + std::to_string(rc) + " and left the file changed";
  return out;
}

Figures CrashHarness::FaultSweep(int opStride, bool writes, int error) {
  Figures f;
  for (int i = 0; i < static_cast<int>(ops_.size()); i += opStride) {
    // Counts from the undisturbed run; an op that made no such reads or writes adds no point.
    const int64_t n = writes ? WritesOf(i) : ReadsOf(i);
    for (int64_t k = 1; k <= n; ++k) {
      bool failed = false;
      const Outcome o = FaultAt(i, writes, k, error, &failed);
      f.failedChanges += failed;
      f.Add(o, Describe(ops_[i]) + ", " + (writes ? "write " : "read ") + std::to_string(k));
    }
  }
  return f;
}

}  // namespace crash
