// Damaged databases through every operation a program uses: valid files
// with indexes, duplicate keys and portions of every size get a few bytes
// changed (often into links that look plausible: page numbers inside the
// file, offsets inside a page), then go through open, every move in every
// index and in physical order, every seek, every read and portion read,
// inserts, updates, deletes, portion writes, index creation and removal.
// Only result codes may come back: no crash, no access outside a buffer
// (the suite also runs under the sanitizers), and no endless loop (an alarm
// names the seed of any operation that does not return).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <unistd.h>

#include "format/bytes.h"
#include "lock_probe.h"
#include "engine_codes.h"
#include "engine_fixture.h"
#include "format/layout.h"
#include "record_db.h"

using namespace quarn::detail;

namespace {

using testdb::Database;
using testdb::Rec;

// The seed under test, for the alarm's message.
volatile sig_atomic_t currentSeed = 0;

void OnAlarm(int) {
  char message[80];
  int length = 0;
  const char prefix[] = "damaged input: an operation did not return, seed ";
  std::memcpy(message, prefix, sizeof prefix - 1);
  length = sizeof prefix - 1;
  char digits[12];
  int n = 0;
  for (long v = currentSeed; n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) message[length++] = digits[--n];
  message[length++] = '\n';
  if (write(2, message, static_cast<size_t>(length)) < 0) {}
  _exit(3);
}

// Records of three shapes of database: names with many duplicates, numbers
// for a unique index, portions of no, short, page-filling and multi-page
// length, and a few deletions so that free slots and freed heap entries
// exist.
struct Shape {
  const char* name;
  testdb::Options options;
  int records;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"portions at the smallest page size", {0, true, -1}, 120},
      {"small nodes with internal levels", {300, true, -1}, 150},
      {"portions at a large page size", {0, true, 4096}, 80},
  };
  return shapes;
}

std::string MakeValid(const ScratchDir& dir, const Shape& shape) {
  Database db(dir, shape.options, "valid.dat");
  db.Index("name", {"name"});
  db.Index("num", {"num"}, true);
  if (shape.options.filler > 0) db.Index("filler", {"filler", "name"});
  int16_t err = 0;
  for (int i = 0; i < shape.records; ++i) {
    std::vector<uint8_t> record = db.Bytes({"N" + std::to_string(i % 4), i * 3, 0});
    if (shape.options.filler > 0) {
      const std::string filler = "F" + std::to_string(i % 9);
      std::memcpy(record.data() + testdb::kBaseLength, filler.data(), filler.size());
    }
    QnInsert(db.handle(), record.data(), 0, err);
    EXPECT_EQ(err, 0);
    static const size_t lengths[] = {0, 40, 700, 3000, 9000};
    const size_t length = lengths[i % 5];
    if (length > 0) QnPutVar(db.handle(), std::string(length, static_cast<char>('a' + i % 26)), 0, err);
    EXPECT_EQ(err, 0);
    if (i % 7 == 3) QnDelete(db.handle(), err);
    EXPECT_EQ(err, 0);
  }
  db.Close();
  return ReadWholeFile(db.path());
}

void PutLong(std::string& file, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

// A few changes: plausible page numbers and offsets, extremes where sums
// overflow, and random bytes, mostly in the first bytes of pages and in
// heap directories, where the links live.
std::string Damage(std::string file, std::mt19937& random) {
  const int32_t pageSize = bytes::GetLong(reinterpret_cast<const uint8_t*>(file.data()), layout::hdr::kPageSize);
  const size_t pages = file.size() / static_cast<size_t>(pageSize);
  const int changes = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < changes; ++i) {
    const size_t page = random() % 8 == 0 ? 0 : random() % pages;
    size_t at = page * static_cast<size_t>(pageSize);
    switch (random() % 4) {
      case 0: at += random() % 48; break;                                    // page fields
      case 1: at += layout::heap::kDirectory + random() % (32 * 12); break;  // heap directory, slots
      case 2: at += 100 + random() % 100; break;                             // header fields
      default: at += random() % static_cast<size_t>(pageSize);
    }
    if (at + 4 > file.size()) continue;
    switch (random() % 5) {
      case 0: PutLong(file, at, static_cast<int32_t>(random() % pages)); break;
      case 1: PutLong(file, at, layout::MakeAddress(static_cast<int32_t>(random() % pages),
                                                    static_cast<int32_t>(random() % static_cast<uint32_t>(pageSize))));
        break;
      case 2: {
        static const int32_t extremes[] = {INT32_MAX, INT32_MIN, -1, 0, 0x10000, 65535, 32767, -32768};
        PutLong(file, at, extremes[random() % 8]);
        break;
      }
      default: file[at] = static_cast<char>(random());
    }
  }
  return file;
}


class DamagedInput : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override {
    QnCloseAll();
    QnSetCancelTest({});
    alarm(0);
    signal(SIGALRM, SIG_DFL);
  }

  // Records a code; false when it is none of the known ones.
  void Check(int16_t code, const char* what) {
    EXPECT_TRUE(DocumentedEngineCode(code)) << what << ", seed " << currentSeed << ": " << code;
  }

  // Reads the current record and its portion.
  void ReadCurrent(int16_t h, std::vector<uint8_t>& record) {
    int16_t err = 0;
    QnGetRecord(h, record.data(), 0, err);
    Check(err, "read");
    std::string text;
    QnGetVar(h, text, 0, err);
    Check(err, "portion read");
  }

  // Walks from one end to the other with every step checked; a walk that
  // takes more steps than the file could hold records goes round a cycle.
  void Walk(int16_t h, bool backward, size_t limit, std::vector<uint8_t>& record,
            std::vector<int32_t>& seen) {
    int16_t err = 0;
    if (backward) QnLast(h, err); else QnFirst(h, err);
    Check(err, backward ? "last" : "first");
    size_t steps = 0;
    for (; err == 0 && QnGetCurrentAddress(h) != 0 && steps < limit; ++steps) {
      if (seen.size() < 400) seen.push_back(QnGetCurrentAddress(h));
      ReadCurrent(h, record);
      if (backward) QnPrev(h, err); else QnNext(h, err);
      Check(err, backward ? "prev" : "next");
      QnEof(h);
      QnBof(h);
    }
    EXPECT_LT(steps, limit) << "a walk did not end, seed " << currentSeed;
  }

  void Seeks(int16_t h, std::mt19937& random, int32_t keyRoom) {
    using Seek = void (*)(int16_t, const void*, int16_t&);
    static const Seek seeks[] = {QnSeekEqual, QnSeekGreaterOrEqual, QnSeekGreater, QnSeekLessOrEqual,
                                 QnSeekLess};
    std::vector<uint8_t> key(static_cast<size_t>(keyRoom), ' ');
    for (int i = 0; i < 4; ++i) {
      const std::string name = "N" + std::to_string(random() % 5);
      std::memcpy(key.data(), name.data(), name.size());
      bytes::PutLong(key.data(), 0, static_cast<int32_t>(random() % 500) - 10);
      if (i == 3) std::memcpy(key.data(), name.data(), name.size());
      for (Seek seek : seeks) {
        int16_t err = 0;
        seek(h, key.data(), err);
        Check(err, "seek");
      }
    }
  }

  void Changes(int16_t h, std::mt19937& random, std::vector<uint8_t>& record,
               const std::vector<int32_t>& seen) {
    int16_t err = 0;
    for (size_t i = 0; i < seen.size() && i < 12; ++i) {
      const int32_t address = seen[random() % seen.size()];
      QnGoToRecord(h, address, err);
      Check(err, "move to a record");
      if (err != 0) continue;
      QnGetRecord(h, record.data(), 0, err);
      Check(err, "read before a change");
      switch (random() % 3) {
        case 0:
          bytes::PutLong(record.data(), testdb::kNumOffset, 100000 + static_cast<int32_t>(random() % 1000));
          QnUpdate(h, record.data(), 0, err);
          Check(err, "update");
          break;
        case 1:
          QnDelete(h, err);
          Check(err, "delete");
          break;
        default:
          QnPutVar(h, std::string(random() % 4000, 'z'), 0, err);
          Check(err, "portion write");
      }
    }
    std::fill(record.begin(), record.end(), ' ');
    bytes::PutLong(record.data(), testdb::kNumOffset, 200000 + static_cast<int32_t>(random() % 1000));
    bytes::PutLong(record.data(), testdb::kIdOffset, 0);
    QnInsert(h, record.data(), 0, err);
    Check(err, "insert");
    if (err == 0) {
      QnPutVar(h, std::string(2000, 'i'), 0, err);
      Check(err, "portion of the new record");
    }
  }

  // True when the damaged file opened.
  bool RunSeed(const std::string& path, const std::string& valid, uint32_t seed) {
    currentSeed = static_cast<sig_atomic_t>(seed);
    alarm(60);
    std::mt19937 random(seed);
    const std::string damaged = Damage(valid, random);
    WriteWholeFile(path, damaged);
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    Check(err, "open");
    if (err != 0) return false;
    const int32_t recordLength = QnGetRecordLength(h);
    std::vector<uint8_t> record(static_cast<size_t>(recordLength > 0 ? recordLength : 1));
    // No walk of a sound file can take more steps than there are slots.
    const size_t limit = ReadWholeFile(path).size() / 36 + 10;
    std::vector<int32_t> seen;
    for (const char* index : {"", "name", "num", "filler", "id"}) {
      QnSetIndex(h, index, err);
      Check(err, "select an index");
      if (err != 0) continue;
      QnRecordCount(h);
      Walk(h, false, limit, record, seen);
      Walk(h, true, limit, record, seen);
      if (*index != '\0') Seeks(h, random, recordLength > 0 ? recordLength : 1);
    }
    QnSetIndex(h, random() % 2 ? "name" : "", err);
    Changes(h, random, record, seen);
    QnCreateIndex(h, "again", 0, {"num", "name"}, err);
    Check(err, "index creation");
    QnSetIndex(h, "", err);
    QnDropIndex(h, random() % 2 ? "again" : "name", err);
    Check(err, "index removal");
    QnSetIndex(h, "num", err);
    if (err == 0) Walk(h, false, limit, record, seen);
    EXPECT_TRUE(NoLockLeft(path)) << "a lock was left behind, seed " << currentSeed;
    QnClose(h);
    std::vector<int32_t> header(25);
    std::vector<std::string> texts;
    Check(QnGetHeader(path, header, texts), "header");
    alarm(0);
    return true;
  }
};

TEST_P(DamagedInput, EveryOperationAnswersWithACode) {
  signal(SIGALRM, OnAlarm);
  const Shape& shape = Shapes()[GetParam()];
  ScratchDir dir;
  const std::string valid = MakeValid(dir, shape);
  // Every lock wait ends at once: the file is ours alone, so a wait could
  // only be for a lock the engine forgot to give back.
  QnSetCancelTest([] { return true; });
  const std::string path = dir.File("damaged.dat");
  constexpr uint32_t kSeeds = 200;
  uint32_t opened = 0;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed)
    if (RunSeed(path, valid, static_cast<uint32_t>(GetParam()) * 1000 + seed)) ++opened;
  // Most damage leaves a file that still opens, so that the later
  // operations meet the damage.
  EXPECT_GT(opened, kSeeds / 2) << shape.name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DamagedInput, ::testing::Range(size_t{0}, Shapes().size()));

}  // namespace
