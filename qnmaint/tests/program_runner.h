// Runs the built qnmaint program in a directory, with the given arguments
// and standard input, and collects its exit code and standard output.
// RunningProgram keeps the program running while a test talks to it: reads
// its output as it comes, types keys, sends signals, or goes away as the
// reader of its output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProgramResult {
  int exitCode = -1;   // -1 when a signal ended the program
  int signal = 0;      // the signal that ended it, else 0
  std::string output;
};

struct ProgramOptions {
  std::string input;            // written to standard input, which is then closed
  int64_t fileSizeLimit = -1;   // the program's RLIMIT_FSIZE in bytes; -1: none
  bool outputUnread = false;    // standard output is a pipe that nobody reads
};

// The output without the banner's six lines.
std::string Body(const std::string& output);

// Runs -CREate on a description written to descName; asserts that it worked.
void CreateFromDescription(const std::string& directory, const std::string& database,
                           const std::string& descName, const std::string& description);

ProgramResult RunQnmaint(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& input = "");
ProgramResult RunQnmaint(const std::string& directory, const std::vector<std::string>& args,
                         const ProgramOptions& options);

class RunningProgram {
 public:
  // Starts the program with pipes for standard input and output, typedAhead
  // already in its input (options' input is not written: Type it).
  RunningProgram(const std::string& directory, const std::vector<std::string>& args,
                 const ProgramOptions& options = {}, const std::string& typedAhead = "");
  ~RunningProgram();  // a program still running is killed
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads the output until it holds text; false when the output ended
  // first (or nothing came for a minute).
  bool WaitForOutput(const std::string& text);
  void Type(const std::string& keys);
  // The reader of the output goes away: the pipe is closed unread.
  void CloseOutput();
  void Signal(int signal);
  // Closes the input, reads the rest of the output and waits for the end.
  ProgramResult Finish();
  const std::string& output() const { return output_; }

 private:
  // Reads what is there, waiting up to a minute; false at the end.
  bool ReadSome();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  std::string output_;
};
