// Work files of a fuzz target: one private directory per process, under
// TMPDIR (or /tmp), removed with its files when the process ends.
#pragma once

#include <string>

namespace fuzz {

// The directory, made on first use.
const std::string& WorkDir();

// Adds -timeout=N (seconds) to the fuzzer's arguments unless one is given,
// so that an input that does not end within N seconds is a finding (the
// fuzzer's alarm) and is kept.
void EnsureTimeoutFlag(int* argc, char*** argv, int seconds);

}  // namespace fuzz
