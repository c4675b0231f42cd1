// libFuzzer target: the maintenance utility's readers and commands on
// texts and a database file from the input (maint_driver.h). Start it on a
// corpus that holds the seeds written by quarn_fuzz_seeds; run-fuzzers.sh
// does both.
#include <cstddef>
#include <cstdint>

#include "fuzz_workdir.h"
#include "maint_driver.h"

namespace {

// An input that runs longer than this is a hang.
constexpr int kTimeoutSeconds = 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::EnsureTimeoutFlag(argc, argv, kTimeoutSeconds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DriveMaintenance(fuzz::WorkDir(), data, size);
  return 0;
}
