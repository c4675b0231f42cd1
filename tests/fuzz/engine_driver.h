// Drives the engine through one fuzz input (engine_input.h): the image is
// written to a file, opened, and the script's operations run on it through
// the engine's public operations, on one or two handles.
//
// Rules every run must keep, whatever the file holds:
//   - every operation answers with a code the engine documents;
//   - a walk from the first (or last) record ends, with the end flag or a
//     code, before it has met more records than the file has slots;
//   - the file never grows past the largest file of the format (65536
//     pages of 65024 bytes): a larger one was written far outside its pages;
//   - a file the structural checker finds sound before the run is still
//     sound after it (all handles closed).
// A broken rule is a finding: its message goes to the finding hook, which
// by default writes it to stderr and aborts, so that the fuzzer keeps the
// input and a test's child process dies with it. Crashes, reads and writes
// outside a buffer are left to the sanitizers; a hang to the caller's alarm.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace fuzz {

struct DriveReport {
  int16_t openCode = 0;
  bool soundBefore = false;
  int operations = 0;
  // How often each code came back from the script's operations.
  std::map<int16_t, int> codes;
  // The longest walk, in records met after the first one.
  int64_t longestWalk = 0;
};

using FindingHook = void (*)(const std::string& message);
void SetFindingHook(FindingHook hook);

// Runs the input on a file at path (created or replaced; left behind).
DriveReport DriveEngine(const std::string& path, const uint8_t* data, size_t size);

}  // namespace fuzz
