// qnmaint's bulk commands on a card file, beside SQLite doing the same work.
//
//   maint_bench [N] [directory] [runs]
//
// A card file of N cards (the card workload of card_bench) goes through:
//   export   qnmaint -EXPort to comma-delimited text; SQLite writes the
//            same rows as quoted comma-separated text from one SELECT
//   clone    qnmaint -CLOne: an empty copy with the four indexes
//   import   qnmaint -IMPort of that text into the clone; SQLite reads its
//            text and inserts every row into a table with the same four
//            indexes in one transaction (what its shell's .import does)
//   rebuild  qnmaint -REBuild into a new file; SQLite's VACUUM INTO
//   index    qnmaint -INDex of a fifth index (city and name) on the card
//            file; SQLite's CREATE INDEX of the same on its table
// SQLite uses a rollback journal and synchronous=OFF. qnmaint runs in this
// process through its command library (a console that shows nothing), so
// that the engine's system calls can be counted.
//
// Each side runs `runs` times (3 by default); the table shows median
// seconds, quarn's time as a multiple of SQLite's (below 1: quarn is
// faster) and quarn's system calls per card; a second table shows the
// processor time of the same runs (which a loaded machine disturbs less)
// and quarn's calls by kind.
#include <sqlite3.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "card_workload.h"
#include "console.h"
#include "dispatch.h"
#include "quarn/quarn.h"

namespace {

using bench::Fail;
using bench::RemoveFiles;

// qnmaint's console for an unattended run: output goes nowhere, no key is
// ever pressed, and it is no screen (so no listing waits for a key).
class QuietConsole : public qnm::Console {
 public:
  void SetColour(int) override {}
  int ReadKey(bool) override { return qnm::kNoKey; }
  bool IsConsole() const override { return false; }
  qnm::DateTime Now() const override { return {}; }
  bool StopRequested() const override { return false; }

 protected:
  void Emit(std::string_view) override {}
};

struct Timing {
  double seconds = 0;
  double cpuSeconds = 0;  // the process's processor time (user and system)
  QnIoCounters calls;     // quarn's system calls during the work, by kind
};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Body>
Timing Measure(Body body) {
  const QnIoCounters before = QnGetIoCounters();
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  body();
  Timing t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpuSeconds = CpuSeconds() - cpuStart;
  const QnIoCounters after = QnGetIoCounters();
  t.calls.reads = after.reads - before.reads;
  t.calls.writes = after.writes - before.writes;
  t.calls.locks = after.locks - before.locks;
  t.calls.sizes = after.sizes - before.sizes;
  t.calls.syncs = after.syncs - before.syncs;
  t.calls.opens = after.opens - before.opens;
  t.calls.caches = after.caches - before.caches;
  return t;
}

// ---------------------------------------------------------------------------
// quarn and qnmaint
// ---------------------------------------------------------------------------
// The card file the commands work on; its making is not measured, and
// syncs nothing (qnmaint runs its bulk commands that way too).
void BuildQuarnFile(const std::string& path, const std::vector<cards::Card>& deck) {
  RemoveFiles(path);
  QnSetDurability(0);
  int16_t handle = 0, err = 0;
  cards::CreateCardFile(path, handle, err);
  if (err != 0) Fail("quarn create", err);
  std::vector<uint8_t> record;
  for (const cards::Card& c : deck) {
    cards::ToRecord(c, record);
    QnInsert(handle, record.data(), 0, err);
    if (err != 0) Fail("quarn insert", err);
  }
  QnClose(handle);
}

void Qnmaint(const std::vector<std::string>& args) {
  QuietConsole console;
  if (const int exitCode = qnm::RunMaintenance(console, args); exitCode != 0)
    Fail("qnmaint " + args.front(), exitCode);
}

int32_t QuarnCount(const std::string& path) {
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  if (err != 0) Fail("quarn open " + path, err);
  const int32_t count = QnRecordCount(handle);
  QnClose(handle);
  return count;
}

// ---------------------------------------------------------------------------
// SQLite
// ---------------------------------------------------------------------------
class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("sqlite open", 0);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
  }
  ~Sqlite() { sqlite3_close(db_); }

  void CreateCardTable() {
    for (const std::string& sql : bench::CardTableSql()) Exec(sql);
  }

  // Inserts the rows in one transaction; each row is its nine texts.
  template <typename NextRow>
  void InsertAll(NextRow nextRow) {
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO cards VALUES(?,?,?,?,?,?,?,?,?)");
    std::vector<std::string> row;
    while (nextRow(row)) {
      for (int f = 0; f < cards::kColumnCount; ++f) {
        const std::string& text = f < static_cast<int>(row.size()) ? row[f] : std::string();
        sqlite3_bind_text(insert, f + 1, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert", sqlite3_errcode(db_));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  // Every row as a line of quoted values without trailing blanks, after a
  // line of column names, as the quarn export writes its cards.
  void ExportCsv(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "rname,add1,add2,city,state,zip,commodities,phone,info\r\n";
    sqlite3_stmt* all = Prepare("SELECT * FROM cards");
    std::string line;
    while (sqlite3_step(all) == SQLITE_ROW) {
      line.clear();
      for (int col = 0; col < cards::kColumnCount; ++col) {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(all, col));
        std::string value(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(all, col)));
        value.erase(value.find_last_not_of(' ') + 1);
        if (col > 0) line += ',';
        line += '"' + value + '"';
      }
      out << line << "\r\n";
    }
    sqlite3_finalize(all);
  }

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail("sqlite " + sql, sqlite3_errcode(db_));
  }

  long Count() {
    sqlite3_stmt* count = Prepare("SELECT count(*) FROM cards");
    long n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return n;
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail("sqlite prepare", 0);
    return s;
  }
  sqlite3* db_ = nullptr;
};

// The values of one line of quoted comma-separated text.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> values;
  std::string value;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      values.push_back(value);
      value.clear();
    } else if (c != '\r') {
      value += c;
    }
  }
  values.push_back(value);
  return values;
}

void ImportCsv(Sqlite& db, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);  // the column names
  db.InsertAll([&](std::vector<std::string>& row) {
    if (!std::getline(in, line)) return false;
    row = SplitCsvLine(line);
    return true;
  });
}

// ---------------------------------------------------------------------------
// The runs
// ---------------------------------------------------------------------------
struct Run {
  Timing exportText, clone, import, rebuild, index;
};

Run RunQuarn(const std::string& dir, const std::vector<cards::Card>& deck) {
  const std::string source = dir + "/maint_bench.dat", text = dir + "/maint_bench.exp",
                    clone = dir + "/maint_bench.clo", rebuilt = dir + "/maint_bench.reb";
  BuildQuarnFile(source, deck);
  for (const std::string& f : {text, clone, rebuilt}) RemoveFiles(f);
  Run r;
  r.exportText = Measure([&] { Qnmaint({"-EXPort", source, text}); });
  r.clone = Measure([&] { Qnmaint({"-CLOne", source, clone}); });
  r.import = Measure([&] { Qnmaint({"-IMPort", clone, text}); });
  r.rebuild = Measure([&] { Qnmaint({"-REBuild", source, rebuilt}); });
  r.index = Measure([&] { Qnmaint({"-INDex", source, "cityname", "city", "rname"}); });
  const long n = static_cast<long>(deck.size());
  if (QuarnCount(clone) != n) Fail("quarn import count", QuarnCount(clone));
  if (QuarnCount(rebuilt) != n) Fail("quarn rebuild count", QuarnCount(rebuilt));
  for (const std::string& f : {source, text, clone, rebuilt}) RemoveFiles(f);
  return r;
}

Run RunSqlite(const std::string& dir, const std::vector<cards::Card>& deck) {
  const std::string source = dir + "/maint_bench.sqlite", text = dir + "/maint_bench.csv",
                    imported = dir + "/maint_bench_import.sqlite",
                    vacuumed = dir + "/maint_bench_vacuum.sqlite";
  for (const std::string& f : {source, text, imported, vacuumed}) RemoveFiles(f);
  Run r;
  {
    Sqlite db(source);
    db.CreateCardTable();
    size_t next = 0;
    db.InsertAll([&](std::vector<std::string>& row) {
      if (next == deck.size()) return false;
      row = deck[next++];
      return true;
    });
    r.exportText = Measure([&] { db.ExportCsv(text); });
    r.rebuild = Measure([&] { db.Exec("VACUUM INTO '" + vacuumed + "'"); });
    r.index = Measure([&] { db.Exec("CREATE INDEX cityname ON cards(city, rname)"); });
  }
  Sqlite target(imported);
  r.clone = Measure([&] { target.CreateCardTable(); });
  r.import = Measure([&] { ImportCsv(target, text); });
  if (target.Count() != static_cast<long>(deck.size())) Fail("sqlite import count", target.Count());
  for (const std::string& f : {source, text, imported, vacuumed}) RemoveFiles(f);
  return r;
}

Timing Median(std::vector<Timing> t) {
  std::sort(t.begin(), t.end(), [](const Timing& a, const Timing& b) { return a.seconds < b.seconds; });
  return t[t.size() / 2];
}

template <typename Field>
Timing MedianOf(const std::vector<Run>& runs, Field field) {
  std::vector<Timing> t;
  for (const Run& r : runs) t.push_back(r.*field);
  return Median(t);
}

double PerCard(int64_t calls, long cards) {
  return static_cast<double>(calls) / static_cast<double>(cards);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Arguments args = bench::ParseArguments(argc, argv);
  const long n = args.cards;
  const std::vector<cards::Card> deck = bench::Deck(n);
  std::vector<Run> q, s;
  for (int r = 0; r < args.runs; ++r) {
    q.push_back(RunQuarn(args.directory, deck));
    s.push_back(RunSqlite(args.directory, deck));
  }
  struct Row {
    const char* name;
    const char* sqliteWork;
    Timing Run::*field;
  };
  const Row rows[] = {{"export", "CSV from one SELECT", &Run::exportText},
                      {"clone", "CREATE TABLE + 4 indexes", &Run::clone},
                      {"import", "insert all, one transaction", &Run::import},
                      {"rebuild", "VACUUM INTO", &Run::rebuild},
                      {"index", "CREATE INDEX (city, rname)", &Run::index}};
  std::printf("qnmaint bulk commands, N = %ld cards, median of %d runs\n", n, args.runs);
  std::printf("%-8s %10s %10s %8s %11s   %s\n", "command", "quarn s", "SQLite s", "q/SQLite",
              "calls/card", "SQLite's work");
  for (const Row& row : rows) {
    const Timing tq = MedianOf(q, row.field), ts = MedianOf(s, row.field);
    std::printf("%-8s %10.3f %10.3f %8.2f %11.1f   %s\n", row.name, tq.seconds, ts.seconds,
                ts.seconds > 0 ? tq.seconds / ts.seconds : 0.0,
                PerCard(tq.calls.Total(), n), row.sqliteWork);
  }
  std::printf("(q/SQLite = quarn's time / SQLite's; below 1 means quarn is faster)\n");
  std::printf("\nthe same runs: processor seconds (user + system) and quarn's system calls per\n"
              "card by kind\n");
  std::printf("%-8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "command", "q cpu s", "S cpu s", "q/S cpu",
              "reads", "writes", "locks", "sizes", "other");
  for (const Row& row : rows) {
    const Timing tq = MedianOf(q, row.field), ts = MedianOf(s, row.field);
    const QnIoCounters& c = tq.calls;
    std::printf("%-8s %8.3f %8.3f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", row.name, tq.cpuSeconds,
                ts.cpuSeconds, ts.cpuSeconds > 0 ? tq.cpuSeconds / ts.cpuSeconds : 0.0,
                PerCard(c.reads, n), PerCard(c.writes, n), PerCard(c.locks, n), PerCard(c.sizes, n),
                PerCard(c.syncs + c.opens + c.caches, n));
  }
  return 0;
}
