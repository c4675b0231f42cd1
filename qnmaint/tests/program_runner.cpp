#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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
  ProgramOptions options;
  options.input = input;
  return RunQnmaint(directory, args, options);
}

ProgramResult RunQnmaint(const std::string& directory, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
  // The input is there before the program starts, as keys typed ahead: a
  // program that looks at its keyboard now and then cannot miss them by
  // running ahead of the writer.
  RunningProgram program(directory, args, options, options.input);
  return program.Finish();
}

namespace {

// The child's side: its pipes as standard input and output, the signals
// as a freshly started program has them, and the file-size limit.
[[noreturn]] void StartProgram(const std::string& directory, const std::vector<std::string>& args,
                               const ProgramOptions& options, int input, int output) {
  dup2(input, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  if (options.fileSizeLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                       static_cast<rlim_t>(options.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (chdir(directory.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(QNMAINT_BINARY));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(QNMAINT_BINARY, argv.data());
  _exit(127);
}

}  // namespace

RunningProgram::RunningProgram(const std::string& directory, const std::vector<std::string>& args,
                               const ProgramOptions& options, const std::string& typedAhead) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0) return;
  // Small: it fits the pipe, so writing it before anybody reads cannot block.
  if (!typedAhead.empty() &&
      write(toChild[1], typedAhead.data(), typedAhead.size()) != static_cast<ssize_t>(typedAhead.size())) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  // An output nobody reads: the read end is gone before the program starts.
  if (options.outputUnread) {
    close(fromChild[0]);
    fromChild[0] = -1;
  }
  pid_ = fork();
  if (pid_ == 0) StartProgram(directory, args, options, toChild[0], fromChild[1]);
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_fd_ = fromChild[0];
}

RunningProgram::~RunningProgram() {
  if (input_ >= 0) close(input_);
  if (output_fd_ >= 0) close(output_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool RunningProgram::ReadSome() {
  if (output_fd_ < 0) return false;
  pollfd in{output_fd_, POLLIN, 0};
  if (poll(&in, 1, 60 * 1000) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(output_fd_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool RunningProgram::WaitForOutput(const std::string& text) {
  while (output_.find(text) == std::string::npos)
    if (!ReadSome()) return false;
  return true;
}

void RunningProgram::Type(const std::string& keys) {
  if (keys.empty() || input_ < 0) return;
  // A program that ends without reading its input closes the pipe first:
  // the write must then fail with EPIPE instead of killing the test.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  [[maybe_unused]] const ssize_t written = write(input_, keys.data(), keys.size());
  sigaction(SIGPIPE, &previous, nullptr);
}

void RunningProgram::CloseOutput() {
  if (output_fd_ >= 0) close(output_fd_);
  output_fd_ = -1;
}

void RunningProgram::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ProgramResult RunningProgram::Finish() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  while (ReadSome()) {
  }
  CloseOutput();
  ProgramResult result;
  result.output = output_;
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  pid_ = -1;
  return result;
}
