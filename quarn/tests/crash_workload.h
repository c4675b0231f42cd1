// The workload of the crash and I/O-error harnesses: a card database of
// small pages (so that trees split and merge often), a deterministic list
// of every kind of change, a model of what the file must hold after each
// change, and a reader that takes everything a program can see out of a
// file (cards, portions, every index, the auto-increment counter) so that
// the two can be compared.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace crash {

// A card as the model knows it and as a program reads it back. A portion
// is kept as its length and CRC-32: both sides compute them the same way.
struct Card {
  std::string name;
  std::string city;
  int32_t id = 0;
  int32_t portionLength = 0;
  int32_t portionCrc = 0;
  bool operator==(const Card&) const = default;
};

// What a file holds, by the card's unique number.
struct Contents {
  std::map<int32_t, Card> cards;
  std::set<std::string> indexes;  // upper case, as stored
  int32_t autoCounter = 0;
  bool operator==(const Contents&) const = default;
};

enum class OpKind {
  kInsert,       // a new card (id 0: the engine numbers it)
  kUpdate,       // new name, city and number
  kDelete,
  kPutPortion,   // a new or a replacing portion
  kDropPortion,  // the empty portion: the card has none afterwards
  kCreateIndex,  // the city index
  kDropIndex,
  kSetAuto,
};

struct Op {
  OpKind kind = OpKind::kInsert;
  int32_t num = 0;        // the card it acts on (kInsert: the new card's)
  int32_t newNum = 0;     // kUpdate
  std::string name;       // kInsert, kUpdate
  std::string city;       // kInsert, kUpdate
  int32_t id = 0;         // kInsert: 0 or the caller's number; kSetAuto: the value
  int32_t portionLength = 0;  // kPutPortion
  int16_t expected = 0;   // the result a sound engine gives (0 or -33)
};

std::string Describe(const Op& op);

// The portion text of a kPutPortion (the same bytes on every run).
std::string PortionText(const Op& op);

// The model: applies ops as a sound engine would.
class Model {
 public:
  Model();
  explicit Model(Contents contents) : contents_(std::move(contents)) {}
  void Apply(const Op& op);
  const Contents& contents() const { return contents_; }
  // What an op may change: everything else must survive a crash inside it.
  static Contents Untouched(const Contents& contents, const Op& op);

 private:
  Contents contents_;
};

// Which kinds of change a workload draws.
struct Mix {
  bool schema = true;       // index creation and removal, setting the counter
  bool autoNumbers = true;  // inserts the engine numbers (else the caller does)
};

// count ops from one seed, all valid for the model at their place (a few
// are refused as duplicates on purpose). Numbers of new cards are drawn
// from [firstNum, firstNum + 100000); only cards of the model are changed.
std::vector<Op> MakeWorkload(const Model& start, int count, unsigned seed, int32_t firstNum = 1,
                             Mix mix = {});

// The cards numbered [firstNum, firstNum + 100000) of contents.
std::map<int32_t, Card> CardsFrom(const Contents& contents, int32_t firstNum);

// Creates the database at path (closed), holding what Model() holds.
int16_t CreateDatabase(const std::string& path);

// Runs one op on an open handle that has the number index selected; the
// engine's result.
int16_t RunOp(int16_t handle, const Op& op);

// Opens the database at path for RunOp.
int16_t OpenForWork(const std::string& path, int16_t& handle);

// Everything a program reads out of a file, with the structural check.
struct Observed {
  int16_t openError = 0;
  int16_t readError = 0;      // first error while reading cards or indexes
  std::vector<std::string> problems;  // of the structural checker
  Contents contents;
  bool Readable() const { return openError == 0 && readError == 0; }
  bool Sound() const { return Readable() && problems.empty(); }
};

// Opens path (which lets recovery run), checks it and reads it; the
// handle stays open in handle (0 when the open failed).
Observed ObserveOpen(const std::string& path, int16_t& handle);

// Writes o to a file and reads it back, so a checking child can hand its
// findings to the parent.
void SaveObserved(const Observed& o, const std::string& path);
Observed LoadObserved(const std::string& path);

}  // namespace crash
