// The fuzz drivers in the ordinary suite: the seeds (sound files, which
// must stay sound through every script) and every file of the corpus of
// damaged inputs the fuzzers found, each run in a child process with an
// alarm, so that a finding, a crash or a hang fails the test and names the
// file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "child_process.h"
#include "engine_driver.h"
#include "maint_driver.h"
#include "scratch.h"
#include "seed_inputs.h"

namespace {

// Far more than any input takes; a run that does not end by then hangs.
constexpr unsigned kAlarmSeconds = 60;

// Exit codes of a child that did not end normally.
std::string Explain(int code) {
  if (code == 128 + SIGABRT) return "a finding or a sanitizer report (see its message above)";
  if (code == 128 + SIGALRM) return "it did not end within the alarm";
  return "exit code " + std::to_string(code);
}

std::string ReadInput(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs a driver in a child process: its exit code.
int InChild(const std::function<void()>& drive) {
  ChildProcess child([&](ChildProcess&) {
    alarm(kAlarmSeconds);
    drive();
    return 0;
  });
  return child.Join();
}

int DriveEngineInChild(const std::string& path, const std::string& input) {
  return InChild(
      [&] { fuzz::DriveEngine(path, reinterpret_cast<const uint8_t*>(input.data()), input.size()); });
}

int DriveMaintenanceInChild(const std::string& dir, const std::string& input) {
  return InChild(
      [&] { fuzz::DriveMaintenance(dir, reinterpret_cast<const uint8_t*>(input.data()), input.size()); });
}

// Every file of a corpus directory through a driver.
void DriveCorpus(const std::string& target, const std::function<int(const std::string&)>& drive) {
  const std::filesystem::path corpus = std::filesystem::path(FUZZ_CORPUS_DIR) / target;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const int code = drive(ReadInput(entry.path()));
    EXPECT_EQ(code, 0) << target << "/" << entry.path().filename().string() << ": " << Explain(code);
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

TEST(FuzzSeeds, SoundFilesStaySoundThroughEveryScript) {
  ScratchDir dir;
  const std::vector<fuzz::SeedInput> seeds = fuzz::BuildSeedInputs(dir.path());
  ASSERT_FALSE(seeds.empty());
  for (const fuzz::SeedInput& seed : seeds) {
    const std::string path = dir.File("run.dat");
    fuzz::DriveReport report;
    ChildProcess child([&](ChildProcess&) {
      alarm(kAlarmSeconds);
      report =
          fuzz::DriveEngine(path, reinterpret_cast<const uint8_t*>(seed.bytes.data()), seed.bytes.size());
      // The seed must start sound and open, or it finds nothing.
      return report.soundBefore && report.openCode == 0 ? 0 : 1;
    });
    const int code = child.Join();
    EXPECT_EQ(code, 0) << seed.name << ": " << (code == 1 ? "not a sound, openable file" : Explain(code));
  }
}

TEST(FuzzSeeds, TheUtilitysSeedsRunToTheirEnd) {
  ScratchDir dir;
  const std::vector<fuzz::SeedInput> seeds = fuzz::BuildMaintSeedInputs(dir.path());
  ASSERT_FALSE(seeds.empty());
  for (const fuzz::SeedInput& seed : seeds) {
    ScratchDir run;
    const int code = DriveMaintenanceInChild(run.path(), seed.bytes);
    EXPECT_EQ(code, 0) << seed.name << ": " << Explain(code);
  }
}

TEST(FuzzCorpus, EveryDamagedEngineInputGivesOnlyCodes) {
  ScratchDir dir;
  DriveCorpus("engine",
              [&](const std::string& input) { return DriveEngineInChild(dir.File("run.dat"), input); });
}

TEST(FuzzCorpus, EveryUtilityInputEnds) {
  DriveCorpus("maint", [&](const std::string& input) {
    ScratchDir run;
    return DriveMaintenanceInChild(run.path(), input);
  });
}

}  // namespace
