#include "fuzz_workdir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

namespace {

// The directory's name for the removal at exit, which may run after the
// static strings are gone.
char removeAtExit[4096];

std::string MakeWorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarn-fuzz-XXXXXX";
  if (pattern.size() >= sizeof removeAtExit) std::abort();
  std::memcpy(removeAtExit, pattern.c_str(), pattern.size() + 1);
  if (mkdtemp(removeAtExit) == nullptr) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removeAtExit, ignored);
  });
  return removeAtExit;
}

}  // namespace

const std::string& WorkDir() {
  static const std::string dir = MakeWorkDir();
  return dir;
}

void EnsureTimeoutFlag(int* argc, char*** argv, int seconds) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-timeout=", 9) == 0) return;
  // The new argument vector lives as long as the process.
  static std::vector<char*> args;
  static std::string flag;
  flag = "-timeout=" + std::to_string(seconds);
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag.data());
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
}

}  // namespace fuzz
