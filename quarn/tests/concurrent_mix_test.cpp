// Several programs changing one card file at once: each inserts, re-keys
// and deletes its own cards while stepping through everybody's cards in
// city order. Afterwards every program's cards are there exactly as it left
// them, the record count adds up and the file is sound.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "child_process.h"
#include "dbcheck.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

constexpr int32_t kNameLength = 20;
constexpr int32_t kCityLength = 20;
constexpr int32_t kRecordLength = kNameLength + kCityLength;
constexpr int kPrograms = 4;
constexpr int kOperations = 400;

std::string Card(const std::string& name, const std::string& city) {
  std::string card(kRecordLength, ' ');
  card.replace(0, name.size(), name);
  card.replace(kNameLength, city.size(), city);
  return card;
}

// What a program reports through its exit code.
enum Failure { kNone, kOpen, kInsert, kReread, kUpdate, kDelete, kStep, kSelect };

// One program's work: kNone, or the kind of step that failed. Its
// surviving cards go to the report file, one "address card" a line.
int Program(const std::string& path, int number, const std::string& report) {
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err != 0) return kOpen;
  std::mt19937 rng(static_cast<unsigned>(number) * 7919u);
  std::map<int32_t, std::string> mine;  // address -> card
  int serial = 0;
  std::string buffer(kRecordLength, ' ');
  for (int op = 0; op < kOperations; ++op) {
    const unsigned choice = rng() % 10;
    if (choice < 4 || mine.empty()) {
      std::string card = Card("P" + std::to_string(number) + "-" + std::to_string(serial++),
                              "CITY" + std::to_string(rng() % 30));
      QnInsert(h, card.data(), 0, err);
      if (err != 0) return kInsert;
      mine[QnGetCurrentAddress(h)] = card;
    } else if (choice < 6) {
      auto it = mine.begin();
      std::advance(it, static_cast<long>(rng() % mine.size()));
      QnGetRecordAt(h, it->first, buffer.data(), 0, err);
      if (err != 0 || buffer != it->second) return kReread;
      std::string card = Card(it->second.substr(0, kNameLength), "CITY" + std::to_string(rng() % 30));
      QnUpdate(h, card.data(), 0, err);
      if (err != 0) return kUpdate;
      it->second = card;
    } else if (choice < 7) {
      auto it = mine.begin();
      std::advance(it, static_cast<long>(rng() % mine.size()));
      QnGoToRecord(h, it->first, err);
      if (err == 0) QnDelete(h, err);
      if (err != 0) return kDelete;
      mine.erase(it);
    } else {
      // A few steps through everybody's cards; another program's change
      // may move the key under the cursor (-38): start again then.
      QnSetIndex(h, "CITY", err);
      if (err == 0) QnFirst(h, err);
      for (int step = 0; step < 5 && err == 0 && QnEof(h) == 0; ++step) QnNext(h, err);
      if (err != 0 && err != QnErrKeyGone) return kStep;
      QnSetIndex(h, "", err);
      if (err != 0) return kSelect;
    }
  }
  std::string lines;
  for (const auto& [address, card] : mine) lines += std::to_string(address) + " " + card + "\n";
  WriteWholeFile(report, lines);
  QnCloseAll();
  return kNone;
}

TEST(ConcurrentPrograms, ChangingOneCardFileLoseNothing) {
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  {
    std::vector<QnFieldDef> fields = {{"NAME", QnString, kNameLength, 0}, {"CITY", QnString, kCityLength, 0}};
    int32_t pageSize = 1024, prealloc = 0;
    int16_t h = 0, err = 0;
    QnCreate(path, pageSize, prealloc, fields, 2, h, err);
    ASSERT_EQ(err, 0);
    QnCreateIndex(h, "NAME", -1, {"NAME"}, err);
    ASSERT_EQ(err, 0);
    QnCreateIndex(h, "CITY", 0, {"CITY", "NAME"}, err);
    ASSERT_EQ(err, 0);
    QnCloseAll();
  }
  std::vector<std::unique_ptr<ChildProcess>> programs;
  for (int p = 0; p < kPrograms; ++p) {
    const std::string report = dir.File("program" + std::to_string(p));
    programs.push_back(std::make_unique<ChildProcess>(
        [=](ChildProcess&) { return Program(path, p, report); }));
  }
  for (int p = 0; p < kPrograms; ++p) EXPECT_EQ(programs[p]->Join(), kNone) << "program " << p;

  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  ASSERT_EQ(err, 0);
  int32_t expected = 0;
  std::string buffer(kRecordLength, ' ');
  for (int p = 0; p < kPrograms; ++p) {
    std::istringstream lines(ReadWholeFile(dir.File("program" + std::to_string(p))));
    std::string line;
    while (std::getline(lines, line)) {
      const auto space = line.find(' ');
      const int32_t address = std::stoi(line.substr(0, space));
      QnGetRecordAt(h, address, buffer.data(), 0, err);
      EXPECT_EQ(err, 0);
      EXPECT_EQ(buffer, line.substr(space + 1));
      ++expected;
    }
  }
  EXPECT_GT(expected, 0);
  EXPECT_EQ(QnRecordCount(h), expected);
  QnCloseAll();
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace
