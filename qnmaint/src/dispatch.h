// One run of the utility: banner, command line, file checks, one command.
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace qnm {

inline constexpr const char* kVersion = "1.18";

// Runs the command that args (the program's arguments) name and returns the
// program's exit code: 0 normal end, 1 a file or start-up failure, 2 abort.
int RunMaintenance(Console& con, const std::vector<std::string>& args);

}  // namespace qnm
