// libFuzzer target: a database file driven through every operation of the
// engine (engine_driver.h), with the structure-aware mutator of
// image_mutator.h. Start it on a corpus that holds the seeds written by
// quarn_fuzz_seeds; run-fuzzers.sh does both.
#include <cstddef>
#include <cstdint>

#include "engine_driver.h"
#include "fuzz_workdir.h"
#include "image_mutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// An input that runs longer than this is a hang.
constexpr int kTimeoutSeconds = 10;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::EnsureTimeoutFlag(argc, argv, kTimeoutSeconds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::WorkDir() + "/engine.dat";
  fuzz::DriveEngine(path, data, size);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  return fuzz::MutateEngineInput(data, size, maxSize, seed, LLVMFuzzerMutate);
}
