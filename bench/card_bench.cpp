// The card workload, on quarn and on SQLite in the same run.
//
//   card_bench [N] [directory] [M]
//
// N cards of the palomet schema (nine text fields, 692 bytes, indexes rname,
// city+rname, state+rname, zip+rname) go through five phases:
//   insert      insert every card
//   look up     find each card by name (seek-equal) and read it
//   city order  step through all cards in city order, reading each
//   update      find each card by name, read it locked, change its zip code
//   delete      find each card by name and delete it
// SQLite gets the same columns and indexes, one statement per operation in
// autocommit mode and a rollback journal (journal_mode=DELETE).
//
// First table: N cards, quarn with durability off beside SQLite with
// synchronous=OFF, the settings that make neither sync the disk.
// Second table: M cards (default N / 50), the changes with and without
// syncing: quarn with durability off and on, SQLite with synchronous=OFF and
// FULL, and what syncing costs each (the rate without over the rate with).
// Each engine keeps its rollback journal in both settings; the second
// table is what making every change durable costs. A sync's time depends on
// everything else the disk is doing, so the four runs take turns, three
// rounds of them, and each rate is the median of its rounds.
//
// The program prints operations per second, the ratios and quarn's system
// calls per operation (counted by its service layer).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace {

// The card layout: field name, offset, length.
struct Column {
  const char* name;
  int32_t offset;
  int32_t length;
};
constexpr Column kColumns[] = {
    {"rName", 0, 25},  {"add1", 25, 25},  {"add2", 50, 25},
    {"city", 75, 25},  {"state", 100, 2}, {"zip", 102, 10},
    {"commodities", 112, 43}, {"phone", 155, 25}, {"info", 180, 512},
};
constexpr int32_t kRecordLength = 692;
constexpr int kName = 0, kCity = 3, kState = 4, kZip = 5;

struct Index {
  const char* name;
  std::vector<std::string> fields;
};
const std::vector<Index> kIndexes = {
    {"rname", {"rname"}},
    {"city", {"city", "rname"}},
    {"state", {"state", "rname"}},
    {"zip", {"zip", "rname"}},
};

// A card as its nine blank-padded texts.
using Card = std::vector<std::string>;

std::string Pad(const std::string& text, int32_t length) {
  std::string t = text.substr(0, static_cast<size_t>(length));
  t.resize(static_cast<size_t>(length), ' ');
  return t;
}

// Deterministic cards: names unique, cities, states and zips repeating so
// that the secondary indexes carry duplicate lists of several sizes.
Card MakeCard(int i) {
  static const char* kCities[] = {"SPRINGFIELD", "RIVERTON", "FAIRVIEW", "MADISON",
                                  "GEORGETOWN",  "CLINTON",  "SALEM",    "FRANKLIN"};
  static const char* kStates[] = {"IL", "WY", "OR", "WI", "TX", "NY", "MA", "TN", "OH"};
  char name[32], zip[16], phone[32];
  std::snprintf(name, sizeof name, "VENDOR %08d", static_cast<int>((i * 2654435761u) % 100000000u));
  std::snprintf(zip, sizeof zip, "%05d", (i * 7919) % 99991);
  std::snprintf(phone, sizeof phone, "(555) %03d-%04d", i % 1000, i % 10000);
  Card c = {name,
            std::to_string(100 + i % 9000) + " MAIN STREET",
            "SUITE " + std::to_string(i % 300),
            kCities[i % 8],
            kStates[i % 9],
            zip,
            std::string("BOLTS") + '\0' + "NAILS" + '\0',
            phone,
            "Card " + std::to_string(i) + " of the benchmark."};
  for (size_t f = 0; f < c.size(); ++f) c[f] = Pad(c[f], kColumns[f].length);
  return c;
}

void ToRecord(const Card& c, std::vector<uint8_t>& record) {
  record.assign(kRecordLength, ' ');
  for (size_t f = 0; f < c.size(); ++f)
    std::memcpy(record.data() + kColumns[f].offset, c[f].data(), c[f].size());
}

[[noreturn]] void Fail(const std::string& what, long code) {
  std::fprintf(stderr, "card_bench: %s failed (%ld)\n", what.c_str(), code);
  std::exit(2);
}

// One measured phase: operations, seconds and (quarn only) system calls.
struct Phase {
  const char* name;
  long ops = 0;
  double seconds = 0;
  int64_t syscalls = 0;
};

template <typename Body>
Phase Measure(const char* name, long ops, Body body) {
  Phase p{name, ops};
  const QnIoCounters before = QnGetIoCounters();
  const auto start = std::chrono::steady_clock::now();
  body();
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  p.syscalls = QnGetIoCounters().Total() - before.Total();
  return p;
}

// ---------------------------------------------------------------------------
// quarn
// ---------------------------------------------------------------------------
class QuarnCards {
 public:
  explicit QuarnCards(const std::string& path) {
    std::vector<QnFieldDef> fields;
    for (const Column& c : kColumns) fields.push_back({c.name, QnString, c.length, 0});
    // 4096-byte pages, SQLite's size too (5 cards a page). At the smallest
    // size for this record (1536, 2 cards a page) 100,000 cards and their
    // indexes would not fit in the 65535 pages a file can have.
    int32_t pageSize = 4096, prealloc = 0;
    int16_t err = 0;
    QnCreate(path, pageSize, prealloc, fields, static_cast<int16_t>(kIndexes.size()), handle_, err);
    Check("create", err);
    for (const Index& ix : kIndexes) {
      QnCreateIndex(handle_, ix.name, 0, ix.fields, err);
      Check(std::string("index ") + ix.name, err);
    }
  }
  ~QuarnCards() { QnClose(handle_); }

  void Insert(const Card& c) {
    ToRecord(c, record_);
    int16_t err = 0;
    QnInsert(handle_, record_.data(), 0, err);
    Check("insert", err);
  }

  // Seek-equal on the name index; the card is current afterwards.
  void FindByName(const Card& c) {
    int16_t err = 0;
    QnSeekEqual(handle_, c[kName].data(), err);
    Check("seek", err);
    if (QnEof(handle_)) Fail("seek found no card", 0);
  }

  void Read(int16_t lockMode) {
    int16_t err = 0;
    QnGetRecord(handle_, record_.data(), lockMode, err);
    Check("read", err);
  }

  void Use(const char* index) {
    int16_t err = 0;
    QnSetIndex(handle_, index, err);
    Check("set index", err);
  }

  long StepInCityOrder() {
    Use("city");
    long seen = 0;
    int16_t err = 0;
    while (!QnEof(handle_)) {
      Read(0);
      ++seen;
      QnNext(handle_, err);
      Check("next", err);
    }
    return seen;
  }

  void ChangeZip(const Card& c, int i) {
    FindByName(c);
    Read(4);
    std::memcpy(record_.data() + kColumns[kZip].offset, Pad(std::to_string(i), 10).data(), 10);
    int16_t err = 0;
    QnUpdate(handle_, record_.data(), 5, err);
    Check("update", err);
  }

  void Delete(const Card& c) {
    FindByName(c);
    int16_t err = 0;
    QnDelete(handle_, err);
    Check("delete", err);
  }

  int32_t Count() { return QnRecordCount(handle_); }

 private:
  static void Check(const std::string& what, int16_t err) {
    if (err != 0) Fail("quarn " + what, err);
  }
  int16_t handle_ = 0;
  std::vector<uint8_t> record_;
};

// ---------------------------------------------------------------------------
// SQLite
// ---------------------------------------------------------------------------
class SqliteCards {
 public:
  // synchronous: "OFF" or "FULL".
  SqliteCards(const std::string& path, const std::string& synchronous) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("sqlite open", 0);
    Exec("PRAGMA journal_mode=DELETE");
    Exec(("PRAGMA synchronous=" + synchronous).c_str());
    Exec("CREATE TABLE cards(rname TEXT, add1 TEXT, add2 TEXT, city TEXT, state TEXT, "
         "zip TEXT, commodities BLOB, phone TEXT, info TEXT)");
    Exec("CREATE INDEX rname ON cards(rname)");
    Exec("CREATE INDEX city ON cards(city, rname)");
    Exec("CREATE INDEX state ON cards(state, rname)");
    Exec("CREATE INDEX zip ON cards(zip, rname)");
    insert_ = Prepare("INSERT INTO cards VALUES(?,?,?,?,?,?,?,?,?)");
    find_ = Prepare("SELECT * FROM cards WHERE rname = ?");
    byCity_ = Prepare("SELECT * FROM cards ORDER BY city, rname");
    update_ = Prepare("UPDATE cards SET zip = ? WHERE rname = ?");
    delete_ = Prepare("DELETE FROM cards WHERE rname = ?");
  }
  ~SqliteCards() {
    for (sqlite3_stmt* s : {insert_, find_, byCity_, update_, delete_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void Insert(const Card& c) {
    for (int f = 0; f < static_cast<int>(c.size()); ++f) Bind(insert_, f + 1, c[f]);
    Done(insert_, "insert");
  }

  void FindAndRead(const Card& c) {
    Bind(find_, 1, c[kName]);
    if (sqlite3_step(find_) != SQLITE_ROW) Fail("sqlite find", 0);
    ReadRow(find_);
    sqlite3_reset(find_);
  }

  long StepInCityOrder() {
    long seen = 0;
    while (sqlite3_step(byCity_) == SQLITE_ROW) {
      ReadRow(byCity_);
      ++seen;
    }
    sqlite3_reset(byCity_);
    return seen;
  }

  void ChangeZip(const Card& c, int i) {
    Bind(update_, 1, Pad(std::to_string(i), 10));
    Bind(update_, 2, c[kName]);
    Done(update_, "update");
  }

  void Delete(const Card& c) {
    Bind(delete_, 1, c[kName]);
    Done(delete_, "delete");
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(std::string("sqlite ") + sql, sqlite3_errcode(db_));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail("sqlite prepare", 0);
    return s;
  }
  static void Bind(sqlite3_stmt* s, int at, const std::string& text) {
    sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Done(sqlite3_stmt* s, const char* what) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail(std::string("sqlite ") + what, sqlite3_errcode(db_));
    sqlite3_reset(s);
  }
  // Copies the row out, as a program filling its card buffer would.
  void ReadRow(sqlite3_stmt* s) {
    row_.clear();
    for (int col = 0; col < 9; ++col) {
      const auto* text = static_cast<const char*>(sqlite3_column_blob(s, col));
      row_.append(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, col)));
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *find_ = nullptr, *byCity_ = nullptr, *update_ = nullptr,
               *delete_ = nullptr;
  std::string row_;
};

std::vector<Phase> RunQuarn(const std::string& path, const std::vector<Card>& cards, bool durable) {
  unlink(path.c_str());
  QnSetDurability(durable ? -1 : 0);
  QuarnCards q(path);
  const long n = static_cast<long>(cards.size());
  std::vector<Phase> phases;
  phases.push_back(Measure("insert", n, [&] {
    for (const Card& c : cards) q.Insert(c);
  }));
  phases.push_back(Measure("look up", n, [&] {
    q.Use("rname");
    for (const Card& c : cards) {
      q.FindByName(c);
      q.Read(0);
    }
  }));
  phases.push_back(Measure("city order", n, [&] {
    if (q.StepInCityOrder() != n) Fail("quarn city order count", 0);
  }));
  phases.push_back(Measure("update", n, [&] {
    q.Use("rname");
    for (long i = 0; i < n; ++i) q.ChangeZip(cards[static_cast<size_t>(i)], static_cast<int>(i));
  }));
  phases.push_back(Measure("delete", n, [&] {
    for (const Card& c : cards) q.Delete(c);
  }));
  if (q.Count() != 0) Fail("quarn cards left after delete", q.Count());
  return phases;
}

std::vector<Phase> RunSqlite(const std::string& path, const std::vector<Card>& cards,
                             const std::string& synchronous) {
  unlink(path.c_str());
  unlink((path + "-journal").c_str());
  SqliteCards s(path, synchronous);
  const long n = static_cast<long>(cards.size());
  std::vector<Phase> phases;
  phases.push_back(Measure("insert", n, [&] {
    for (const Card& c : cards) s.Insert(c);
  }));
  phases.push_back(Measure("look up", n, [&] {
    for (const Card& c : cards) s.FindAndRead(c);
  }));
  phases.push_back(Measure("city order", n, [&] {
    if (s.StepInCityOrder() != n) Fail("sqlite city order count", 0);
  }));
  phases.push_back(Measure("update", n, [&] {
    for (long i = 0; i < n; ++i) s.ChangeZip(cards[static_cast<size_t>(i)], static_cast<int>(i));
  }));
  phases.push_back(Measure("delete", n, [&] {
    for (const Card& c : cards) s.Delete(c);
  }));
  return phases;
}

double PerSecond(const Phase& p) { return p.seconds > 0 ? p.ops / p.seconds : 0; }

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

std::vector<Card> MakeCards(long n) {
  std::vector<Card> cards;
  cards.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) cards.push_back(MakeCard(static_cast<int>(i)));
  return cards;
}

void PrintSideBySide(long n, const std::vector<Phase>& q, const std::vector<Phase>& s) {
  std::printf("card workload, N = %ld: quarn durability off, SQLite synchronous=OFF\n", n);
  std::printf("%-12s %14s %14s %8s %16s\n", "phase", "quarn ops/s", "sqlite ops/s", "ratio",
              "quarn syscalls/op");
  for (size_t i = 0; i < q.size(); ++i) {
    const double qr = PerSecond(q[i]), sr = PerSecond(s[i]);
    std::printf("%-12s %14.0f %14.0f %8.2f %16.1f\n", q[i].name, qr, sr, Ratio(qr, sr),
                static_cast<double>(q[i].syscalls) / static_cast<double>(q[i].ops));
  }
  std::printf("(ratio = quarn / sqlite; above 1 means quarn is faster)\n\n");
}

// Runs of one engine and setting, one a round.
using Rounds = std::vector<std::vector<Phase>>;

double MedianRate(const Rounds& rounds, size_t phase) {
  std::vector<double> rates;
  for (const std::vector<Phase>& run : rounds) rates.push_back(PerSecond(run[phase]));
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

// The change phases with and without syncing.
void PrintDurability(long m, const Rounds (&q)[2], const Rounds (&s)[2]) {
  std::printf("changes, N = %ld: ops/s without and with syncing every change (median of %zu)\n", m,
              q[0].size());
  std::printf("%-8s %10s %10s %10s %11s %11s %11s %10s\n", "phase", "quarn off", "quarn on",
              "sqlite OFF", "sqlite FULL", "quarn cost", "sqlite cost", "on / FULL");
  for (size_t i = 0; i < q[0][0].size(); ++i) {
    const std::string name = q[0][0][i].name;
    if (name != "insert" && name != "update" && name != "delete") continue;
    const double qOff = MedianRate(q[0], i), qOn = MedianRate(q[1], i);
    const double sOff = MedianRate(s[0], i), sFull = MedianRate(s[1], i);
    std::printf("%-8s %10.0f %10.0f %10.0f %11.0f %11.2f %11.2f %10.2f\n", name.c_str(), qOff, qOn,
                sOff, sFull, Ratio(qOff, qOn), Ratio(sOff, sFull), Ratio(qOn, sFull));
  }
  std::printf("(cost = rate without syncing / rate with it; below the other engine's means\n"
              " syncing costs quarn less; on / FULL above 1 means quarn is faster)\n");
}

constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  if (n < 1) Fail("argument N", n);
  const std::string dir = argc > 2 ? argv[2] : ".";
  const long m = argc > 3 ? std::atol(argv[3]) : std::max(1L, n / 50);
  if (m < 1) Fail("argument M", m);
  const std::string quarnPath = dir + "/card_bench.dat";
  const std::string sqlitePath = dir + "/card_bench.sqlite";

  const std::vector<Card> cards = MakeCards(n);
  PrintSideBySide(n, RunQuarn(quarnPath, cards, false), RunSqlite(sqlitePath, cards, "OFF"));

  const std::vector<Card> some = MakeCards(m);
  Rounds q[2], s[2];
  for (int round = 0; round < kRounds; ++round) {
    q[0].push_back(RunQuarn(quarnPath, some, false));
    q[1].push_back(RunQuarn(quarnPath, some, true));
    s[0].push_back(RunSqlite(sqlitePath, some, "OFF"));
    s[1].push_back(RunSqlite(sqlitePath, some, "FULL"));
  }
  PrintDurability(m, q, s);
  unlink(quarnPath.c_str());
  unlink(sqlitePath.c_str());
  return 0;
}
