// The fault plan of the file services: a program ends at the chosen write,
// whole or torn, and a chosen read or write fails with the chosen error
// while the transfers around it work.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "child_process.h"
#include "os/io_faults.h"
#include "quarn/quarn.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

constexpr int32_t kBlock = 512;

// Writes blocks of 'a', 'b', 'c', 'd' one after another under plan; the
// results of the four writes go to results.
int WriteFourBlocks(const std::string& path, const IoFaultPlan& plan, int16_t (&results)[4]) {
  int16_t h = 0;
  if (QnFileOpen(path, 0, h) != 0) return 1;
  SetIoFaultPlan(plan);
  for (int i = 0; i < 4; ++i) {
    const std::string block(kBlock, static_cast<char>('a' + i));
    int32_t count = kBlock;
    QnFileSeek(h, int64_t{i} * kBlock);
    results[i] = QnFileWrite(h, block.data(), count);
  }
  SetIoFaultPlan({});
  QnFileClose(h);
  return 0;
}

TEST(IoFaults, CrashEndsTheProgramAtTheChosenWrite) {
  struct Case {
    bool torn;
    std::string left;
  } cases[] = {{false, std::string(kBlock, 'a') + std::string(kBlock, 'b')},
               {true, std::string(kBlock, 'a') + std::string(kBlock, 'b') +
                          std::string(kBlock / 2, 'c')}};
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("f");
    ChildProcess child([&](ChildProcess&) {
      int16_t results[4];
      WriteFourBlocks(path, {.crashAtWrite = 3, .torn = c.torn}, results);
      return 0;
    });
    EXPECT_EQ(child.Join(), kCrashExitCode);
    EXPECT_EQ(ReadWholeFile(path), c.left) << "torn " << c.torn;
  }
}

TEST(IoFaults, OneChosenWriteFailsWithItsError) {
  struct Case {
    int error;
    int16_t code;
  } cases[] = {{ENOSPC, QnErrTableFull}, {EIO, QnCritGeneralFailure}};
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("f");
    int16_t results[4];
    ASSERT_EQ(WriteFourBlocks(path, {.failAtWrite = 2, .error = c.error}, results), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], c.code);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], 0);
    EXPECT_EQ(ReadWholeFile(path).substr(kBlock, kBlock), std::string(kBlock, '\0'));
  }
}

TEST(IoFaults, OneChosenReadFailsAndCountsGoOn) {
  ScratchDir dir;
  const std::string path = dir.File("f");
  WriteWholeFile(path, std::string(2 * kBlock, 'x'));
  int16_t h = 0;
  ASSERT_EQ(QnFileOpen(path, 0, h), 0);
  SetIoFaultPlan({.failAtRead = 1, .error = EIO});
  std::string buffer(kBlock, ' ');
  int32_t count = kBlock;
  EXPECT_EQ(QnFileRead(h, buffer.data(), count), QnCritGeneralFailure);
  EXPECT_EQ(count, 0);
  count = kBlock;
  EXPECT_EQ(QnFileRead(h, buffer.data(), count), 0);
  EXPECT_EQ(buffer, std::string(kBlock, 'x'));
  EXPECT_EQ(FaultPlanReads(), 2);
  EXPECT_EQ(FaultPlanWrites(), 0);
  SetIoFaultPlan({});
  QnFileClose(h);
}

}  // namespace
