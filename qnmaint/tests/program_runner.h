// Runs the built qnmaint program in a directory, with the given arguments
// and standard input, and collects its exit code and standard output.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;
  std::string output;
};

// The output without the banner's six lines.
std::string Body(const std::string& output);

// Runs -CREate on a description written to descName; asserts that it worked.
void CreateFromDescription(const std::string& directory, const std::string& database,
                           const std::string& descName, const std::string& description);

ProgramResult RunQnmaint(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& input = "");
