// The crash and I/O-error harness. A deterministic workload runs in forked
// child programs that report every change they completed through a pipe;
// the child ends (_exit) at a chosen write of the database or journal file,
// or one chosen read or write fails with an injected error. A second child
// then opens the file (recovery runs there), checks its structure, compares
// what it reads with the model (every completed change present exactly,
// the change in flight entirely there or entirely absent) and goes on
// changing the file.
//
// The workload is cut into segments; a snapshot of the file at the start of
// each segment lets a crash point replay only its own segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crash_workload.h"
#include "scratch.h"

namespace crash {

// Whether the long run was asked for (QUARN_CRASH_SWEEP=full in the
// environment of the test program): every crash point, ten times the
// rounds. The suite runs dense samples.
bool FullSweepAsked();

// What one crash point or injected fault left.
struct Outcome {
  bool rejected = false;        // unreadable, or the structural checker objects
  bool lost = false;            // a completed change is missing or altered
  bool halfApplied = false;     // the change in flight is partly there
  bool notAsBefore = false;     // a failed change left a difference behind
  bool bytesChanged = false;    // a failed change left the file's bytes changed
  bool laterFailed = false;     // later changes on the file failed or damaged it
  std::string detail;           // what went wrong first, for the report
  bool Clean() const {
    return !rejected && !lost && !halfApplied && !notAsBefore && !bytesChanged && !laterFailed;
  }
};

// Counts over many points, with the first few failing points described.
struct Figures {
  int points = 0;
  int rejected = 0;
  int lost = 0;
  int halfApplied = 0;
  int notAsBefore = 0;
  int bytesChanged = 0;
  int laterFailed = 0;
  int failedChanges = 0;  // fault points whose change returned an error
  int64_t writes = 0;     // writes of the whole workload
  std::vector<std::string> examples;
  void Add(const Outcome& o, const std::string& where);
  bool Clean() const;
  std::string Summary() const;
};

// What a checking child found in a file, and whether the changes it then
// made all worked and left the file sound (code 0).
struct Judged {
  Observed found;
  int laterCode = 0;
};

class CrashHarness {
 public:
  // ops changes from seed, snapshots every segmentLength changes; every
  // program of the harness runs with durability on or off.
  CrashHarness(const ScratchDir& dir, int ops, unsigned seed, bool durable, int segmentLength = 20);

  int64_t TotalWrites() const { return totalWrites_; }
  const std::vector<Op>& ops() const { return ops_; }
  // The reads and writes the op at index i makes on its own.
  int64_t ReadsOf(int i) const { return opReads_[i]; }
  int64_t WritesOf(int i) const { return opWrites_[i]; }

  // Ends a child at write k (1-based over the whole workload), half
  // written when torn.
  Outcome CrashAt(int64_t k, bool torn);
  // Every stride-th write (stride 1: all), from a first point that varies
  // with the stride so that samples of two strides differ.
  Figures CrashSweep(int64_t stride, bool torn);

  // Lets the k-th read (or write) of op i fail with error.
  Outcome FaultAt(int i, bool write, int64_t k, int error, bool* failed = nullptr);
  // Every read and write of every opStride-th op, with error.
  Figures FaultSweep(int opStride, bool writes, int error);

 private:
  void ReferenceRun();
  std::string Snapshot(int segment) const;
  int SegmentOf(int op) const { return op / segmentLength_; }
  // The segment in which write k (global) falls; the last one for k past
  // the end.
  int SegmentOfWrite(int64_t k) const;
  // Checks the work file in a child and goes on changing it there.
  Judged Judge(unsigned seed);

  // Sets the durability of the program that runs it (each child).
  void UseDurability() const;

  std::string dir_;
  std::string work_;
  bool durable_;
  int segmentLength_;
  std::vector<Op> ops_;
  std::vector<Contents> models_;      // before each op; models_[ops] after all
  std::vector<int64_t> segmentStart_; // global write number before each segment
  std::vector<int64_t> opReads_, opWrites_;
  int64_t totalWrites_ = 0;
};

}  // namespace crash
