#include "program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "scratch.h"

std::string Body(const std::string& output) {
  size_t at = 0;
  for (int line = 0; line < 6 && at != std::string::npos; ++line) {
    at = output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : output.substr(at);
}

void CreateFromDescription(const std::string& directory, const std::string& database,
                           const std::string& descName, const std::string& description) {
  WriteWholeFile(directory + "/" + descName, description);
  const ProgramResult created = RunQnmaint(directory, {"-CRE", database, descName});
  ASSERT_EQ(created.exitCode, 0) << created.output;
  ASSERT_EQ(created.output.find("Error"), std::string::npos) << created.output;
  ASSERT_EQ(created.output.find("Invalid"), std::string::npos) << created.output;
}

ProgramResult RunQnmaint(const std::string& directory, const std::vector<std::string>& args,
                         const std::string& input) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    close(toChild[1]);
    close(fromChild[0]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QNMAINT_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QNMAINT_BINARY, argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  // The input is small: it fits the pipe, so writing it first cannot block.
  // A program that ends without reading its input closes the pipe first:
  // the write must then fail with EPIPE instead of killing the test.
  if (!input.empty()) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    [[maybe_unused]] const ssize_t written = write(toChild[1], input.data(), input.size());
    sigaction(SIGPIPE, &previous, nullptr);
  }
  close(toChild[1]);
  ProgramResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(fromChild[0], buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, static_cast<size_t>(n));
  close(fromChild[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
