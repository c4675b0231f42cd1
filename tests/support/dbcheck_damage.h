// Damaged copies of one small card database, for the tests of the verifier
// and of the rebuild. Each case breaks one structure the way a crash, a
// torn write or a faulty program would, and leaves the slot of every
// record intact: a salvage must find every card again.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace damage {

// One card as stored: the record's bytes and its variable-length portion.
struct Card {
  std::string record;
  std::string portion;
  bool operator<(const Card& o) const { return record < o.record; }
  bool operator==(const Card& o) const { return record == o.record && portion == o.portion; }
};

// The card file: NAME (QnString 12, unique index NAME), CITY (QnString 10,
// index CITY that allows duplicates), NUM (QnLong) and NOTES (QnVariable),
// on pages as small as the engine allows for them, so that the cards fill
// several data pages, each tree has several leaves, CITY has duplicate
// lists, and portions take one piece or two.
inline constexpr int kCards = 200;

// Creates the card file at path and closes it; returns the cards stored.
// preAllocation reserves that many bytes of free pages behind them.
std::vector<Card> MakeCardFile(const std::string& path, int32_t preAllocation = 0);

// A card of the file's layout that no card of MakeCardFile equals.
std::string NewCard(int number);

// The body of another program (a ChildProcess): opens the card file,
// signals its parent, inserts count new cards (every second one with a
// portion) with a pause of a millisecond after each, as a program that a
// person uses leaves the file to others between its changes, and keeps the
// file open until the file stop exists. Its exit code: 0, or 1 when a step
// failed.
int InsertCards(const std::string& path, int count, const std::string& stop, ChildProcess& self);

// The body of a program that crashes while it uses the card file: it
// opens it, makes CITY its current index, locks the first card and ends
// without closing. Its exit code: 0, or the code of the step that failed.
int CrashHoldingACard(const std::string& path);

// The header's count of records of a database file.
int32_t RecordCount(const std::string& path);

// The page size and the number of whole pages of a database file.
int32_t PageSize(const std::string& path);
int32_t PageCount(const std::string& path);

// Every record of a database with its portion, sorted, read through the
// engine in physical order.
std::vector<Card> ReadCards(const std::string& path);

struct Case {
  const char* name;
  int16_t kind;  // the kind of problem the verifier reports for it
  // Damages the file's bytes; returns the record whose portion the damage
  // cuts off (empty when every portion stays whole).
  std::string (*apply)(std::string& bytes);
};

const std::vector<Case>& Cases();

// A test name made of a case's name.
std::string CaseName(const Case& c);

// Prints a case as its test name, so the test list shows the same text in
// every build instead of the bytes of the case.
inline void PrintTo(const Case& c, std::ostream* out) { *out << CaseName(c); }

// Applies a case to the file at path; returns what apply returned.
std::string Damage(const std::string& path, const Case& c);

// The cards a salvage must find in a file damaged by a case: all of them,
// the one whose portion was cut off without its portion.
std::vector<Card> Salvageable(std::vector<Card> cards, const std::string& cutRecord);

}  // namespace damage
