#include "card_round.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "card_file.h"
#include "child_process.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

int64_t MonotonicMicros() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string Hex(const pal::Card& card) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : card) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

pal::Card FromHex(const std::string& hex) {
  pal::Card card{};
  for (size_t i = 0; i < card.size() && 2 * i + 1 < hex.size(); ++i)
    card[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return card;
}

// ---------------------------------------------------------------------------
// One program of the round.
// ---------------------------------------------------------------------------

class Program {
 public:
  Program(int number, const RoundOptions& options)
      : number_(number), options_(options), rng_(static_cast<unsigned>(number) * 7919u + 17u) {}

  // Opens the file, waits for the common start, works, reports.
  int Run(const std::string& path, const std::string& report, ChildProcess& self) {
    path_ = path;
    const int64_t deadline = QnTickCount() + static_cast<int64_t>(options_.secondsAllowed) * 182 / 10;
    QnSetCancelTest([deadline] { return QnTickCount() > deadline; });
    if (const int16_t kind = options_.fileSystem; kind >= 0)
      QnSetFileSystemProbe([kind](const std::string&) { return kind; });
    int16_t err = 0;
    QnOpen(path, handle_, err);
    self.SignalParent();
    self.WaitForParent();
    if (err != 0) {
      Tally("open", err);
      WriteReport(report);
      return 1;
    }
    QnResetIoCounters();
    started_ = MonotonicMicros();
    for (int op = 0; op < options_.operationsPerProgram; ++op) OneOperation();
    ended_ = MonotonicMicros();
    calls_ = QnGetIoCounters().Total();
    QnCloseAll();
    WriteReport(report);
    return 0;
  }

 private:
  void OneOperation() {
    const unsigned choice = rng_() % 20;
    const bool full = options_.cardsPerProgram > 0 &&
                      static_cast<int>(mine_.size()) >= options_.cardsPerProgram;
    if (choice < 8 && full) return Delete();
    if (choice < 8 || mine_.empty()) return Insert();
    if (choice < 13) return ChangeKeys();
    if (choice < 15) return Delete();
    if (choice < 16) return Reopen();
    Steps();
  }

  pal::Card NewCard(int serial, int version) { return RoundCard(number_, serial, version, rng_); }

  void Insert() {
    pal::Card card = NewCard(serial_++, 1);
    int16_t err = 0;
    QnInsert(handle_, card.data(), 0, err);
    ++operations_;
    if (err != 0) return Tally("insert", err);
    mine_[NameOf(card)] = card;
  }

  std::map<std::string, pal::Card>::iterator AnyOfMine() {
    auto it = mine_.begin();
    std::advance(it, static_cast<long>(rng_() % mine_.size()));
    return it;
  }

  // Makes the card of that name current through the name index.
  bool Seek(const std::string& name, const char* what) {
    int16_t err = 0;
    QnSetIndex(handle_, "rname", err);
    if (err == 0) QnSeekEqual(handle_, name.data(), err);
    if (err != 0) {
      Tally(what, err);
      return false;
    }
    if (QnEof(handle_) != 0) {
      Tally(what, QnErrNoRecord);
      return false;
    }
    return true;
  }

  // Reads one of this program's cards locked, as palomet does before a
  // change, and gives it new keys: city, state and zip always, the name
  // every third time.
  void ChangeKeys() {
    auto it = AnyOfMine();
    ++operations_;
    if (!Seek(it->first, "update seek")) return;
    pal::Card stored{};
    int16_t err = 0;
    QnGetRecord(handle_, stored.data(), 4, err);
    if (err != 0) return Tally("update read", err);
    if (stored != it->second) Mismatch("update read");
    const int version = std::stoi(pal::FieldText(it->second, pal::field::add2).substr(8)) + 1;
    const bool rename = rng_() % 3 == 0;
    pal::Card card = NewCard(rename ? serial_++ : SerialOf(it->second), version);
    QnUpdate(handle_, card.data(), 5, err);
    if (err != 0) {
      QnUnlockRecord(handle_);
      return Tally("update", err);
    }
    mine_.erase(it);
    mine_[NameOf(card)] = card;
  }

  static int SerialOf(const pal::Card& card) { return std::stoi(NameOf(card).substr(4)); }

  void Delete() {
    auto it = AnyOfMine();
    ++operations_;
    if (!Seek(it->first, "delete seek")) return;
    int16_t err = 0;
    QnDelete(handle_, err);
    if (err != 0) return Tally("delete", err);
    mine_.erase(it);
  }

  // Closes the card file and opens it again, as a user leaving the program
  // and starting it again does; on a network mount that also makes the
  // machine look the file up by its name again.
  void Reopen() {
    ++operations_;
    QnClose(handle_);
    int16_t err = 0;
    if (QnFileExists(path_) == 0) Tally("reopen exists", QnErrCannotOpen);
    QnOpen(path_, handle_, err);
    if (err != 0) Tally("reopen", err);
  }

  // A few steps in one index order from its start; cards of this program
  // met on the way must read as it wrote them. Another program may take the
  // key under the cursor away (-38) or delete the card the cursor has just
  // reached (-254): the walk ends there.
  void Steps() {
    const char* index = kCardIndexes[rng_() % 4];
    int16_t err = 0;
    ++operations_;
    QnSetIndex(handle_, index, err);
    if (err != 0) return Tally("steps", err);
    QnFirst(handle_, err);
    const int steps = static_cast<int>(rng_() % 8) + 1;
    pal::Card card{};
    for (int s = 0; s < steps && err == 0 && QnEof(handle_) == 0; ++s) {
      QnGetRecord(handle_, card.data(), 0, err);
      if (err != 0) break;
      const auto it = mine_.find(NameOf(card));
      if (it != mine_.end() && it->second != card) Mismatch("steps read");
      QnNext(handle_, err);
    }
    if (err != 0 && err != QnErrKeyGone && err != QnErrNoRecord) Tally("steps", err);
  }

  void Tally(const std::string& what, int16_t code) { ++errors_[what + " " + std::to_string(code)]; }
  // A card of this program read back other than it wrote it last.
  void Mismatch(const std::string& what) { ++errors_[what + " different card"]; }

  void WriteReport(const std::string& path) const {
    std::ostringstream out;
    out << "figures " << operations_ << " " << calls_ << " " << started_ << " " << ended_ << "\n";
    for (const auto& [what, count] : errors_) out << "error " << count << " " << what << "\n";
    for (const auto& [name, card] : mine_) out << "card " << Hex(card) << "\n";
    WriteWholeFile(path, out.str());
  }

  const int number_;
  const RoundOptions& options_;
  std::mt19937 rng_;
  std::string path_;
  int16_t handle_ = 0;
  int serial_ = 0;
  std::map<std::string, pal::Card> mine_;  // name -> the card as last written
  std::map<std::string, int64_t> errors_;
  int64_t operations_ = 0, calls_ = 0, started_ = 0, ended_ = 0;
};

// ---------------------------------------------------------------------------
// Reports and the checks after the round.
// ---------------------------------------------------------------------------

struct Kept {
  Cards cards;  // every program's surviving cards
  int64_t firstStart = INT64_MAX, lastEnd = 0;
};

void ReadReport(const std::string& path, RoundReport& report, Kept& kept) {
  std::istringstream lines(ReadWholeFile(path));
  std::string line, word;
  bool figures = false;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    in >> word;
    if (word == "figures") {
      int64_t ops = 0, calls = 0, start = 0, end = 0;
      in >> ops >> calls >> start >> end;
      report.operations += ops;
      report.systemCalls += calls;
      if (start > 0) kept.firstStart = std::min(kept.firstStart, start);
      kept.lastEnd = std::max(kept.lastEnd, end);
      figures = true;
    } else if (word == "error") {
      int64_t count = 0;
      in >> count >> std::ws;
      std::string what;
      std::getline(in, what);
      report.programErrors[what] += count;
    } else if (word == "card") {
      in >> word;
      const pal::Card card = FromHex(word);
      kept.cards[NameOf(card)] = card;
    }
  }
  if (!figures) ++report.programsFailed;
}

// Looks the file up by its name every few milliseconds, as a file manager
// or a backup program on the same machine does, until the stop file exists.
int Watch(const std::string& path, const std::string& stopFile) {
  struct stat st{};
  while (stat(stopFile.c_str(), &st) != 0) {
    stat(path.c_str(), &st);
    usleep(5000);
  }
  return 0;
}

}  // namespace

bool RoundReport::sound() const {
  return programErrors.empty() && programsFailed == 0 && missing == 0 && changed == 0 &&
         duplicated == 0 && strangers == 0 && countsWrong == 0 && viewErrors == 0 &&
         structure.empty();
}

std::string RoundReport::Summary() const {
  std::ostringstream out;
  out << "cards kept " << cardsKept << ", operations " << operations << ", system calls "
      << systemCalls << "\n";
  if (seconds > 0 && operations > 0)
    out << "figures: " << static_cast<int64_t>(static_cast<double>(operations) / seconds)
        << " operations/s over " << seconds << " s, "
        << static_cast<double>(systemCalls) / static_cast<double>(operations)
        << " system calls/operation\n";
  out << "missing " << missing << ", changed " << changed << ", duplicated " << duplicated
      << ", strangers " << strangers << ", counts wrong " << countsWrong << ", check errors "
      << viewErrors << ", programs failed " << programsFailed << "\n";
  for (const auto& [what, count] : programErrors) out << "program error " << what << ": " << count << "\n";
  const size_t shown = std::min<size_t>(structure.size(), 20);
  for (size_t i = 0; i < shown; ++i) out << "structure: " << structure[i] << "\n";
  if (structure.size() > shown) out << "structure: ... " << structure.size() - shown << " more\n";
  return out.str();
}

namespace {

// The card file with count cards of its own, made on a local disk (where it
// takes a moment) and copied to path. The cards are named after program 99.
Cards CreateFilledCardFile(const std::string& path, int count) {
  Cards cards;
  if (count == 0) {
    CreateCardFile(path);
    return cards;
  }
  ScratchDir local;
  const std::string made = CardFilePath(local.path());
  CreateCardFile(made);
  std::mt19937 rng(99);
  int16_t handle = 0, err = 0;
  QnOpen(made, handle, err);
  for (int serial = 0; serial < count && err == 0; ++serial) {
    pal::Card card = RoundCard(99, serial, 1, rng);
    QnInsert(handle, card.data(), 0, err);
    cards[NameOf(card)] = card;
  }
  QnCloseAll();
  if (err != 0) throw std::runtime_error("cannot fill " + made + ": " + std::to_string(err));
  WriteWholeFile(path, ReadWholeFile(made));
  return cards;
}

}  // namespace

RoundReport RunCardRound(const RoundOptions& options) {
  const Cards starting = CreateFilledCardFile(CardFilePath(options.directories.at(0)), options.startingCards);
  std::vector<std::unique_ptr<ChildProcess>> programs;
  std::vector<std::string> reports;
  int number = 0;
  for (const std::string& directory : options.directories) {
    for (int p = 0; p < options.programsPerDirectory; ++p, ++number) {
      const std::string report = options.reportDirectory + "/program" + std::to_string(number);
      const std::string path = CardFilePath(directory);
      reports.push_back(report);
      programs.push_back(std::make_unique<ChildProcess>([=, &options](ChildProcess& self) {
        return Program(number, options).Run(path, report, self);
      }));
    }
  }
  const std::string stopFile = options.reportDirectory + "/stop";
  std::vector<std::unique_ptr<ChildProcess>> watchers;
  for (const std::string& directory : options.directories) {
    if (!options.watchers) break;
    const std::string path = CardFilePath(directory);
    watchers.push_back(std::make_unique<ChildProcess>([=](ChildProcess&) { return Watch(path, stopFile); }));
  }
  // Every program has opened the file before any begins to change it.
  for (auto& program : programs) program->WaitForChild();
  for (auto& program : programs) program->SignalChild();
  for (auto& program : programs) program->Join();
  WriteWholeFile(stopFile, "");
  for (auto& watcher : watchers) watcher->Join();

  RoundReport report;
  Kept kept;
  kept.cards = starting;
  for (const std::string& path : reports) ReadReport(path, report, kept);
  report.cardsKept = static_cast<int64_t>(kept.cards.size());
  if (kept.lastEnd > kept.firstStart) report.seconds = static_cast<double>(kept.lastEnd - kept.firstStart) / 1e6;
  for (const std::string& directory : options.directories) CheckView(directory, kept.cards, report);
  return report;
}
