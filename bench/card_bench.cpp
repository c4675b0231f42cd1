// The card workload, on quarn and on SQLite in the same run.
//
//   card_bench [N] [directory] [runs]
//
// N cards of the palomet schema (nine text fields, 692 bytes, indexes rname,
// city+rname, state+rname, zip+rname) go through five phases:
//   insert      insert every card
//   look up     find each card by name (seek-equal) and read it
//   city order  step through all cards in city order, reading each (next +
//               read); SQLite reads the same order in one statement
//   update      find each card by name, read it locked, change its zip code
//   delete      find each card by name and delete it
// SQLite runs the same work twice, one statement per operation in autocommit
// mode: with a rollback journal and synchronous=OFF (the settings that are
// safe for a file on a shared network drive without a server, and safe
// against a crash of the program), and in WAL mode with synchronous=NORMAL
// (faster, but only on one machine: WAL needs shared memory).
//
// Each engine runs the workload `runs` times (3 by default); the table shows
// the median time of each phase as operations per second, quarn's ratio to
// each SQLite mode (above 1: quarn is faster) and quarn's system calls per
// operation, counted by its service layer. quarn runs with durability off
// there: like SQLite with synchronous=OFF, it keeps its rollback journal but
// syncs nothing.
//
// A second table shows what syncing every change costs: N / 50 cards through
// the same phases, quarn with durability off and on, SQLite's rollback
// journal with synchronous=OFF and FULL, all four taking turns `runs` times;
// for insert, update and delete the median rates, each engine's cost of
// syncing (its rate without over its rate with) and quarn on over SQLite
// FULL.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "card_workload.h"
#include "quarn/quarn.h"

namespace {

using bench::Fail;
using cards::Card;
using cards::kName;
using cards::kZip;

// One measured phase: operations, seconds and (quarn only) system calls and
// reads copied out of memory maps.
struct Phase {
  const char* name;
  long ops = 0;
  double seconds = 0;
  int64_t syscalls = 0;
  int64_t mapped = 0;
};

template <typename Body>
Phase Measure(const char* name, long ops, Body body) {
  Phase p{name, ops};
  const QnIoCounters before = QnGetIoCounters();
  const auto start = std::chrono::steady_clock::now();
  body();
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  p.syscalls = QnGetIoCounters().Total() - before.Total();
  p.mapped = QnGetIoCounters().mapped - before.mapped;
  return p;
}

// ---------------------------------------------------------------------------
// quarn
// ---------------------------------------------------------------------------
class QuarnCards {
 public:
  explicit QuarnCards(const std::string& path) {
    int16_t err = 0;
    cards::CreateCardFile(path, handle_, err);
    Check("create", err);
  }
  ~QuarnCards() { QnClose(handle_); }

  void Insert(const Card& c) {
    cards::ToRecord(c, record_);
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
    const std::string zip = cards::Pad(std::to_string(i), 10);
    std::copy(zip.begin(), zip.end(), record_.begin() + cards::kColumns[kZip].offset);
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
struct SqliteMode {
  const char* label;
  const char* journal;
  const char* synchronous;
};
const SqliteMode kRollback{"rollback", "DELETE", "OFF"};
const SqliteMode kRollbackFull{"rollback FULL", "DELETE", "FULL"};
const SqliteMode kWal{"WAL", "WAL", "NORMAL"};

class SqliteCards {
 public:
  SqliteCards(const std::string& path, const SqliteMode& mode) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("sqlite open", 0);
    Exec(std::string("PRAGMA journal_mode=") + mode.journal);
    Exec(std::string("PRAGMA synchronous=") + mode.synchronous);
    for (const std::string& sql : bench::CardTableSql()) Exec(sql);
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
    Bind(update_, 1, cards::Pad(std::to_string(i), 10));
    Bind(update_, 2, c[kName]);
    Done(update_, "update");
  }

  void Delete(const Card& c) {
    Bind(delete_, 1, c[kName]);
    Done(delete_, "delete");
  }

 private:
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail("sqlite " + sql, sqlite3_errcode(db_));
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
    for (int col = 0; col < cards::kColumnCount; ++col) {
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
  bench::RemoveFiles(path);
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

std::vector<Phase> RunSqlite(const std::string& path, const SqliteMode& mode,
                             const std::vector<Card>& cards) {
  bench::RemoveFiles(path);
  SqliteCards s(path, mode);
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

// Phase by phase, the run of median time among several runs of one engine.
std::vector<Phase> Medians(const std::vector<std::vector<Phase>>& runs) {
  std::vector<Phase> median = runs.front();
  for (size_t p = 0; p < median.size(); ++p) {
    std::vector<Phase> each;
    for (const auto& run : runs) each.push_back(run[p]);
    std::sort(each.begin(), each.end(),
              [](const Phase& a, const Phase& b) { return a.seconds < b.seconds; });
    median[p] = each[each.size() / 2];
  }
  return median;
}

double PerSecond(const Phase& p) { return p.seconds > 0 ? p.ops / p.seconds : 0; }
double Ratio(const Phase& a, const Phase& b) {
  return PerSecond(b) > 0 ? PerSecond(a) / PerSecond(b) : 0;
}

using Runs = std::vector<std::vector<Phase>>;

// The cost of syncing every change: insert, update and delete with and
// without it, on both engines.
void PrintSyncCost(long n, int runs, const Runs& quarnOff, const Runs& quarnOn, const Runs& sqliteOff,
                   const Runs& sqliteFull) {
  const std::vector<Phase> qOff = Medians(quarnOff), qOn = Medians(quarnOn);
  const std::vector<Phase> sOff = Medians(sqliteOff), sFull = Medians(sqliteFull);
  std::printf("\nchanges synced or not, N = %ld, median of %d runs\n", n, runs);
  std::printf("%-8s %10s %10s %11s %12s %11s %12s %10s\n", "phase", "quarn off", "quarn on",
              "rollback OFF", "rollback FULL", "quarn cost", "SQLite cost", "on / FULL");
  for (size_t i = 0; i < qOff.size(); ++i) {
    const std::string name = qOff[i].name;
    if (name != "insert" && name != "update" && name != "delete") continue;
    std::printf("%-8s %10.0f %10.0f %11.0f %12.0f %11.2f %12.2f %10.2f\n", name.c_str(),
                PerSecond(qOff[i]), PerSecond(qOn[i]), PerSecond(sOff[i]), PerSecond(sFull[i]),
                Ratio(qOff[i], qOn[i]), Ratio(sOff[i], sFull[i]), Ratio(qOn[i], sFull[i]));
  }
  std::printf("(cost = ops/s without syncing over ops/s with it; on / FULL above 1 means quarn\n"
              " syncing every change is faster than SQLite doing so)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args = bench::ParseArguments(argc, argv);
  const long n = args.cards;
  const std::string quarnPath = args.directory + "/card_bench.dat";
  const std::string sqlitePath = args.directory + "/card_bench.sqlite";
  const std::vector<Card> deck = bench::Deck(n);

  // The engines take turns, so that a change in the machine's load during
  // the runs falls on all three alike.
  std::vector<std::vector<Phase>> q, rollback, wal;
  for (int r = 0; r < args.runs; ++r) {
    q.push_back(RunQuarn(quarnPath, deck, false));
    rollback.push_back(RunSqlite(sqlitePath, kRollback, deck));
    wal.push_back(RunSqlite(sqlitePath, kWal, deck));
  }
  const std::vector<Phase> mq = Medians(q), mr = Medians(rollback), mw = Medians(wal);

  std::printf("card workload, N = %ld, median of %d runs\n", n, args.runs);
  std::printf("%-12s %12s %14s %7s %12s %7s %10s %10s\n", "phase", "quarn ops/s", "rollback ops/s",
              "ratio", "WAL ops/s", "ratio", "calls/op", "mapped/op");
  for (size_t i = 0; i < mq.size(); ++i) {
    const auto ops = static_cast<double>(mq[i].ops);
    std::printf("%-12s %12.0f %14.0f %7.2f %12.0f %7.2f %10.1f %10.1f\n", mq[i].name,
                PerSecond(mq[i]), PerSecond(mr[i]), Ratio(mq[i], mr[i]), PerSecond(mw[i]),
                Ratio(mq[i], mw[i]), static_cast<double>(mq[i].syscalls) / ops,
                static_cast<double>(mq[i].mapped) / ops);
  }
  std::printf("(ratio = quarn / SQLite; above 1 means quarn is faster; calls/op = quarn's "
              "system calls per operation;\n mapped/op = its reads copied out of memory maps)\n");

  const std::vector<Card> some = bench::Deck(std::max(1L, n / 50));
  Runs quarnOff, quarnOn, sqliteOff, sqliteFull;
  for (int r = 0; r < args.runs; ++r) {
    quarnOff.push_back(RunQuarn(quarnPath, some, false));
    quarnOn.push_back(RunQuarn(quarnPath, some, true));
    sqliteOff.push_back(RunSqlite(sqlitePath, kRollback, some));
    sqliteFull.push_back(RunSqlite(sqlitePath, kRollbackFull, some));
  }
  PrintSyncCost(static_cast<long>(some.size()), args.runs, quarnOff, quarnOn, sqliteOff, sqliteFull);
  bench::RemoveFiles(quarnPath);
  bench::RemoveFiles(sqlitePath);
  return 0;
}
