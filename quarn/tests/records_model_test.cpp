// Random inserts, updates, deletes, portions and moves in every index,
// checked against a model of the records after every batch, together with
// the structural checker (every record under its key in every index, every
// portion's pieces).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "record_db.h"

namespace {

using testdb::Database;
using testdb::Rec;

// What the file should hold for one record: the fixed fields and the bytes last put as its
// portion, empty until Portion() runs.
struct ModelRecord {
  Rec rec;
  std::string portion;
};

// Keeps a database and a map from record address to expected contents in step. Each operation runs
// against the database first and changes the map only once the engine reports success, so a
// refused operation must leave the file as it was.
class RecordsModel : public ::testing::TestWithParam<unsigned> {
 protected:
  // The parameter seeds every random choice. No filler is asked for, but the variable field is,
  // since Portion() needs it.
  RecordsModel() : rng(GetParam()), db(dir, {0, true}) {
    db.Index("num", {"num"});
    db.Index("name", {"name"}, true);
    db.Index("both", {"num", "name"});
  }

  std::string RandomName() { return "N" + std::to_string(std::uniform_int_distribution<int>(0, 400)(rng)); }
  int32_t RandomNum() { return std::uniform_int_distribution<int>(0, 25)(rng); }
  // Address 0 stands for no record, so the default excludes nothing.
  bool NameTaken(const std::string& name, int32_t except = 0) const {
    for (const auto& [address, m] : model)
      if (address != except && m.rec.name == name) return true;
    return false;
  }
  // Needs a non-empty model: with no records, size() - 1 would wrap around to a huge bound.
  int32_t RandomAddress() {
    auto it = model.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng));
    return it->first;
  }
  // Makes the record current, which is what the update, delete and portion calls then act on. A
  // failed ASSERT leaves only this helper, not its caller.
  void GoTo(int32_t address) {
    int16_t err = 0;
    std::vector<uint8_t> b(static_cast<size_t>(db.recordLength()));
    QnGetRecordAt(db.handle(), address, b.data(), 0, err);
    ASSERT_EQ(err, 0);
  }

  void Insert() {
    const Rec r{RandomName(), RandomNum(), 0};
    // Asked before the insert, because afterwards the model would already contain the name.
    const bool clash = NameTaken(r.name);
    const int32_t address = db.Insert(r);
    if (clash) {
      EXPECT_EQ(db.lastErr, QnErrDuplicate) << r.name;
      return;
    }
    ASSERT_EQ(db.lastErr, 0);
    model[address] = {db.lastInserted, ""};
  }

  void Update() {
    const int32_t address = RandomAddress();
    GoTo(address);
    // A copy, so that a refused update leaves the model untouched.
    Rec r = model[address].rec;
    if (std::bernoulli_distribution(0.5)(rng)) r.num = RandomNum();
    if (std::bernoulli_distribution(0.5)(rng)) r.name = RandomName();
    const std::vector<uint8_t> b = db.Bytes(r);
    int16_t err = 0;
    QnUpdate(db.handle(), b.data(), 0, err);
    // The record's own address is excepted: keeping its name, or drawing it again, is no
    // duplicate.
    if (NameTaken(r.name, address)) {
      EXPECT_EQ(err, QnErrDuplicate);
      return;
    }
    ASSERT_EQ(err, 0);
    // Only the fields are replaced; the portion is expected to survive an update.
    model[address].rec = r;
  }

  void Delete() {
    const int32_t address = RandomAddress();
    GoTo(address);
    int16_t err = 0;
    QnDelete(db.handle(), err);
    ASSERT_EQ(err, 0);
    model.erase(address);
  }

  void Portion() {
    const int32_t address = RandomAddress();
    GoTo(address);
    // Length 0 is included, and the bytes cover all 256 values, so zeros and blanks must come back
    // unchanged.
    const size_t length = std::uniform_int_distribution<size_t>(0, 4000)(rng);
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    int16_t err = 0;
    QnPutVar(db.handle(), text, 0, err);
    ASSERT_EQ(err, 0);
    model[address].portion = text;
  }

  // Every index walked in both directions gives the model's order: keys
  // ascending, and within one key (num) the same set of records.
  void CheckIndexes() {
    std::multimap<std::string, std::string> byName, byBoth;
    std::map<int32_t, std::multiset<std::string>> byNum;
    for (const auto& [address, m] : model) {
      char both[32];
      // Zero padding makes text order match numeric order: 7 becomes "0007" and sorts before
      // "0025", while a plain "7" would sort after "25".
      std::snprintf(both, sizeof both, "%04d|%s", m.rec.num, m.rec.name.c_str());
      byName.emplace(m.rec.name, m.rec.name);
      byBoth.emplace(both, m.rec.name);
      byNum[m.rec.num].insert(m.rec.name);
    }
    std::vector<std::string> expectName, expectBoth;
    for (const auto& [k, v] : byName) expectName.push_back(v);
    for (const auto& [k, v] : byBoth) expectBoth.push_back(v);
    EXPECT_EQ(db.Walk("name"), expectName);
    EXPECT_EQ(db.Walk("both"), expectBoth);
    std::vector<std::string> back = db.Walk("both", true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expectBoth);
    // Records sharing a num may come in either order, so names are compared as a group per number.
    // The multiset keeps repeats, so a record walked twice shows up as a difference.
    for (bool backward : {false, true}) {
      const std::vector<std::string> walked = db.Walk("num", backward);
      std::map<int32_t, std::multiset<std::string>> got;
      for (const std::string& name : walked) {
        for (const auto& [address, m] : model)
          if (m.rec.name == name) got[m.rec.num].insert(name);
      }
      EXPECT_EQ(got, byNum) << (backward ? "backward" : "forward");
    }
  }

  void CheckRecordsAndPortions() {
    int16_t err = 0;
    QnSetIndex(db.handle(), "", err);
    size_t seen = 0;
    while (QnGetCurrentAddress(db.handle()) != 0 && err == 0) {
      const int32_t address = QnGetCurrentAddress(db.handle());
      const auto it = model.find(address);
      ASSERT_NE(it, model.end());
      const Rec r = db.Current();
      EXPECT_EQ(r.name, it->second.rec.name);
      EXPECT_EQ(r.num, it->second.rec.num);
      std::string text;
      QnGetVar(db.handle(), text, 0, err);
      // Checked here because QnNext overwrites err below.
      EXPECT_EQ(err, 0);
      EXPECT_EQ(text, it->second.portion);
      ++seen;
      QnNext(db.handle(), err);
    }
    EXPECT_EQ(err, 0);
    EXPECT_EQ(seen, model.size());
    EXPECT_EQ(QnRecordCount(db.handle()), static_cast<int32_t>(model.size()));
  }

  ScratchDir dir;
  std::mt19937 rng;
  Database db;
  std::map<int32_t, ModelRecord> model;
};

TEST_P(RecordsModel, AgreesWithTheFileAfterEveryBatch) {
  constexpr int kBatches = 6;
  constexpr int kOpsPerBatch = 80;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int op = 0; op < kOpsPerBatch; ++op) {
      const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
      // Below five records every operation is an insert, which keeps RandomAddress() valid.
      // Otherwise picks 0-3 insert, 4-5 update, 6-7 delete and 8-9 write a portion.
      if (model.size() < 5 || pick < 4)
        Insert();
      else if (pick < 6)
        Update();
      else if (pick < 8)
        Delete();
      else
        Portion();
      // Catches fatal failures raised inside the helpers, which return only from themselves.
      if (HasFatalFailure()) return;
    }
    CheckIndexes();
    CheckRecordsAndPortions();
    EXPECT_DATABASE_SOUND(db.path());
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RecordsModel, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
