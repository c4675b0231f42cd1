// What the benchmarks share: their command line (N cards, a directory for
// the files, the number of runs), a deck of N cards, failing loudly, and
// removing a database with the files the engines keep beside it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "card_workload.h"

namespace bench {

[[noreturn]] inline void Fail(const std::string& what, long code) {
  std::fprintf(stderr, "benchmark: %s failed (%ld)\n", what.c_str(), code);
  std::exit(2);
}

// program [N] [directory] [runs]: by default 100,000 cards in the current
// directory, 3 runs.
struct Arguments {
  long cards = 100000;
  std::string directory = ".";
  int runs = 3;
};

inline Arguments ParseArguments(int argc, char** argv) {
  Arguments a;
  if (argc > 1) a.cards = std::atol(argv[1]);
  if (argc > 2) a.directory = argv[2];
  if (argc > 3) a.runs = std::atoi(argv[3]);
  if (a.cards < 1) Fail("argument N", a.cards);
  if (a.runs < 1) Fail("argument runs", a.runs);
  return a;
}

inline std::vector<cards::Card> Deck(long n) {
  std::vector<cards::Card> deck;
  deck.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) deck.push_back(cards::MakeCard(static_cast<int>(i)));
  return deck;
}

// The card table of SQLite: the same columns and the same four indexes.
inline const std::vector<std::string>& CardTableSql() {
  static const std::vector<std::string> kSql = {
      "CREATE TABLE cards(rname TEXT, add1 TEXT, add2 TEXT, city TEXT, state TEXT, "
      "zip TEXT, commodities BLOB, phone TEXT, info TEXT)",
      "CREATE INDEX rname ON cards(rname)",
      "CREATE INDEX city ON cards(city, rname)",
      "CREATE INDEX state ON cards(state, rname)",
      "CREATE INDEX zip ON cards(zip, rname)",
  };
  return kSql;
}

// A database file with what the engines keep beside it: SQLite's journal
// and WAL files, and quarn's journal (the name with its extension replaced
// by .qnj).
inline void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    unlink((path.substr(0, dot) + ".qnj").c_str());
}

}  // namespace bench
