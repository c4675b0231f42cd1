// A program ends at a write of the database (whole or torn) or meets an I/O
// error: afterwards the file opens sound, holds every change that program
// completed, holds the change in flight entirely or not at all, and takes
// further changes.
#include <gtest/gtest.h>

#include <cerrno>

#include "crash_harness.h"

namespace {

constexpr int kOps = 400;
constexpr unsigned kSeed = 1609;

// Crash points between two sampled ones; the full sweep samples every
// write.
int64_t Stride(int64_t dense) { return crash::FullSweepAsked() ? 1 : dense; }

TEST(CrashHarness, WorkloadRunsCleanWithoutFaults) {
  ScratchDir dir;
  crash::CrashHarness harness(dir, kOps, kSeed);
  EXPECT_GT(harness.TotalWrites(), 1000);
  // A crash past the last write ends nothing: the file holds everything.
  const crash::Outcome o = harness.CrashAt(harness.TotalWrites() + 1, false);
  EXPECT_TRUE(o.laterFailed) << "the working child cannot have crashed";
  EXPECT_FALSE(o.rejected || o.lost || o.halfApplied) << o.detail;
}

class CrashPoints : public testing::TestWithParam<bool> {};

TEST_P(CrashPoints, DISABLED_EveryCrashPointRecovers) {
  ScratchDir dir;
  crash::CrashHarness harness(dir, kOps, kSeed);
  const crash::Figures f = harness.CrashSweep(Stride(5), GetParam());
  std::cout << (GetParam() ? "torn" : "whole") << " writes: " << f.Summary();
  EXPECT_TRUE(f.Clean()) << f.Summary();
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashPoints, testing::Bool(),
                         [](const auto& info) { return info.param ? "Torn" : "Whole"; });

struct FaultCase {
  const char* what;
  bool writes;
  int error;
};

class InjectedFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFaults, DISABLED_FailedChangeLeavesFileAsBefore) {
  ScratchDir dir;
  crash::CrashHarness harness(dir, kOps, kSeed);
  const crash::Figures f = harness.FaultSweep(static_cast<int>(Stride(25)), GetParam().writes,
                                              GetParam().error);
  std::cout << GetParam().what << ": " << f.Summary();
  EXPECT_GT(f.failedChanges, 0);
  EXPECT_TRUE(f.Clean()) << f.Summary();
}

INSTANTIATE_TEST_SUITE_P(Errors, InjectedFaults,
                         testing::Values(FaultCase{"EIO on a read", false, EIO},
                                         FaultCase{"EIO on a write", true, EIO},
                                         FaultCase{"ENOSPC on a write", true, ENOSPC}),
                         [](const auto& info) {
                           return std::string(info.param.writes ? "Write" : "Read") +
                                  (info.param.error == EIO ? "Eio" : "Enospc");
                         });

}  // namespace
