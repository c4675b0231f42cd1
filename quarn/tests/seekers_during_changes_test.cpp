// Programs that seek through an index hold only that index's lock, while
// other programs change the tree under the header-page lock. A change is
// held in memory until it is complete and then written out while every
// index lock is held, so a seeker meets each tree as it was before a change
// or after it, never in between: a card that no writer touches is found at
// its place by every seek, however the writers split, merge and re-key the
// leaves around it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "quarn/quarn.h"
#include "record_db.h"
#include "scratch.h"

using testdb::Database;

namespace {

constexpr int kStable = 60;
constexpr int kWriters = 2;
constexpr int kCardsPerWriter = 150;

// Keys interleave: the stable cards are every tenth number, each writer's
// cards lie between them.
std::string KeyName(int number) {
  char name[8];
  std::snprintf(name, sizeof name, "k%05d", number);
  return name;
}
int StableNumber(int i) { return 10 * i; }
int WriterNumber(int writer, int i) { return 10 * (i % kStable) + 1 + writer + kWriters * (i / kStable); }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One writer's work: its cards inserted in a random order, a third of them
// re-keyed, then all deleted; each its own change. 0, or the step that
// failed.
int Write(const Database& db, int writer) {
  int16_t h = 0, err = 0;
  QnOpen(db.path(), h, err);
  if (err == 0) QnSetIndex(h, "name", err);
  if (err != 0) return 1;
  std::vector<int> numbers;
  for (int i = 0; i < kCardsPerWriter; ++i) numbers.push_back(WriterNumber(writer, i));
  std::mt19937 rng(static_cast<unsigned>(writer) + 17);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::map<int, int32_t> placed;  // number -> address
  for (const int n : numbers) {
    std::vector<uint8_t> record = db.Bytes({KeyName(n), n, 0});
    QnInsert(h, record.data(), 0, err);
    if (err != 0) return 2;
    placed[n] = QnGetCurrentAddress(h);
  }
  // A re-keyed card takes the number of a card deleted just before.
  for (int i = 0; i + 1 < kCardsPerWriter / 3 * 2; i += 2) {
    QnGoToRecord(h, placed[numbers[i]], err);
    if (err == 0) QnDelete(h, err);
    if (err != 0) return 3;
    QnGoToRecord(h, placed[numbers[i + 1]], err);
    if (err != 0) return 4;
    std::vector<uint8_t> record = db.Bytes({KeyName(numbers[i]), numbers[i], 0});
    QnUpdate(h, record.data(), 0, err);
    if (err != 0) return 5;
    placed[numbers[i]] = placed[numbers[i + 1]];
    placed.erase(numbers[i + 1]);
  }
  for (const auto& [n, address] : placed) {
    QnGoToRecord(h, address, err);
    if (err == 0) QnDelete(h, err);
    if (err != 0) return 6;
  }
  QnClose(h);
  return 0;
}

TEST(SeekersDuringChanges, FindEveryUntouchedCardAtItsPlace) {
  ScratchDir dir;
  Database db(dir);  // the smallest pages: splits and merges all the time
  db.Index("name", {"name"});
  std::map<std::string, int32_t> stable;
  for (int i = 0; i < kStable; ++i)
    stable[KeyName(StableNumber(i))] = db.Insert({KeyName(StableNumber(i)), StableNumber(i), 0});
  const std::string done = dir.File("done");
  const std::string missed = dir.File("missed");

  // The seeker's exit code: 0, 1 it could not start, 2 a seek missed a card
  // (named in the file missed), 3 it finished no pass while the writers
  // worked.
  ChildProcess seeker([&](ChildProcess& self) {
    int16_t h = 0, err = 0;
    QnOpen(db.path(), h, err);
    if (err == 0) QnSetIndex(h, "name", err);
    if (err != 0) return 1;
    self.SignalParent();
    int passes = 0;
    while (!Exists(done)) {
      for (const auto& [name, address] : stable) {
        const std::vector<uint8_t> key = testdb::NameKey(name);
        QnSeekEqual(h, key.data(), err);
        if (err != 0 || QnGetCurrentAddress(h) != address) {
          WriteWholeFile(missed, name + " code " + std::to_string(err) + " at pass " +
                                     std::to_string(passes));
          return 2;
        }
      }
      ++passes;
    }
    QnClose(h);
    return passes > 1 ? 0 : 3;
  });
  ASSERT_TRUE(seeker.WaitForChild());
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<ChildProcess>([&, w](ChildProcess&) { return Write(db, w); }));
  for (auto& writer : writers) EXPECT_EQ(writer->Join(), 0);
  WriteWholeFile(done, "");
  const int seen = seeker.Join();
  EXPECT_EQ(seen, 0) << (Exists(missed) ? ReadWholeFile(missed) : "");
  EXPECT_EQ(QnRecordCount(db.handle()), kStable);
}

}  // namespace
