// The generator behind journal salts and nonces: children of one program
// never draw what their siblings or their parent draw.
#include "os/random_draw.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <vector>

namespace quarn::detail {
namespace {

constexpr int kDraws = 8;
using Draws = std::array<uint32_t, kDraws>;

Draws DrawSome() {
  Draws d{};
  for (uint32_t& v : d) v = DrawRandom();
  return d;
}

// The first draws of a forked child, read through a pipe.
Draws DrawInChild() {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const Draws d = DrawSome();
    const bool sent = write(ends[1], d.data(), sizeof d) == static_cast<ssize_t>(sizeof d);
    _exit(sent ? 0 : 1);
  }
  close(ends[1]);
  Draws d{};
  EXPECT_EQ(read(ends[0], d.data(), sizeof d), static_cast<ssize_t>(sizeof d));
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return d;
}

TEST(RandomDraw, ForkedChildrenDrawApartFromTheirParentAndEachOther) {
  static_cast<void>(DrawRandom());  // the parent's generator is seeded before it forks
  std::vector<Draws> all = {DrawInChild(), DrawInChild(), DrawSome()};
  std::set<std::vector<uint32_t>> distinct;
  for (const Draws& d : all) distinct.insert(std::vector<uint32_t>(d.begin(), d.end()));
  EXPECT_EQ(distinct.size(), all.size());
}

}  // namespace
}  // namespace quarn::detail
