// Runs the built qnmaint program in a directory, with the given arguments
// and standard input, and collects its exit code and standard output.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;
  std::string output;
};

ProgramResult RunQnmaint(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& input = "");
