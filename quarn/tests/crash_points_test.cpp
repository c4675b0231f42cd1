// A program ends at a write of the database or its journal (whole or torn)
// or meets an I/O error: afterwards the file opens sound, holds every
// change that program completed, holds the change in flight entirely or
// not at all, and takes further changes.
#include <gtest/gtest.h>

#include <cerrno>

#include "crash_harness.h"
#include "pager/change.h"

namespace {

constexpr int kOps = 400;
constexpr unsigned kSeed = 1609;

// Crash points between two sampled ones; the full sweep samples every
// write.
int64_t Stride(int64_t dense) { return crash::FullSweepAsked() ? 1 : dense; }

TEST(CrashHarness, WorkloadRunsCleanWithoutFaults) {
  ScratchDir dir;
  crash::CrashHarness harness(dir, kOps, kSeed, false);
  EXPECT_GT(harness.TotalWrites(), 1000);
  // A crash past the last write ends nothing: the file holds everything.
  const crash::Outcome o = harness.CrashAt(harness.TotalWrites() + 1, false);
  EXPECT_TRUE(o.laterFailed) << "the working child cannot have crashed";
  EXPECT_FALSE(o.rejected || o.lost || o.halfApplied) << o.detail;
}

struct SweepCase {
  const char* name;
  bool torn;
  bool durable;
  // Page bytes a change holds before it writes them out early (0: the
  // engine's limit, which this workload never reaches).
  int64_t heldLimit;
  // Crash points between two sampled ones in the suite (the syncs of
  // durability on make a point dearer to run).
  int64_t stride;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class CrashPoints : public testing::TestWithParam<SweepCase> {
 protected:
  void TearDown() override { quarn::detail::SetHeldLimitForTests(0); }
};

TEST_P(CrashPoints, EveryCrashPointRecovers) {
  const SweepCase& c = GetParam();
  // Set before the harness forks its programs, which inherit it.
  quarn::detail::SetHeldLimitForTests(c.heldLimit);
  ScratchDir dir;
  crash::CrashHarness harness(dir, kOps, kSeed, c.durable);
  const crash::Figures f = harness.CrashSweep(Stride(c.stride), c.torn);
  std::cout << c.name << ": " << f.Summary();
  EXPECT_TRUE(f.Clean()) << f.Summary();
}

// Whole writes are what a killed program leaves; torn ones what a power
// loss may leave, which only durability on promises to mend (a program
// that is killed never tears a write, so durability off is held to them
// here too, more thinly).
INSTANTIATE_TEST_SUITE_P(
    Writes, CrashPoints,
    testing::Values(SweepCase{"Whole", false, false, 0, 5}, SweepCase{"TornDurable", true, true, 0, 9},
                    SweepCase{"TornDurableWrittenOutEarly", true, true, 2048, 31},
                    SweepCase{"WholeDurable", false, true, 0, 97},
                    SweepCase{"TornNotDurable", true, false, 0, 97}),
    [](const auto& info) { return info.param.name; });

struct FaultCase {
  const char* what;
  bool writes;
  int error;
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

class InjectedFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFaults, FailedChangeLeavesFileAsBefore) {
  ScratchDir dir;
  crash::CrashHarness harness(dir, kOps, kSeed, false);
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
