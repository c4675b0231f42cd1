#include "killed_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#include <vector>

#include "card_file.h"
#include "child_process.h"
#include "os/io_faults.h"
#include "pager/journal_file.h"
#include "quarn/quarn.h"

using quarn::detail::IoFaultPlan;
using quarn::detail::JournalPathFor;
using quarn::detail::kCrashExitCode;
using quarn::detail::SetIoFaultPlan;

namespace {

enum class Kind { kInsert, kRename, kDelete };

// One change and the cards before and after it.
struct Change {
  Kind kind;
  std::string target;   // the card the change is made on (the current record); none for an insert
  pal::Card card{};     // the card an insert or update writes
  Cards before, after;
};

Change PlanChange(Kind kind, const Cards& cards, int& serial, std::mt19937& rng) {
  Change c{kind, "", {}, cards, cards};
  if (kind != Kind::kInsert) {
    auto it = cards.begin();
    std::advance(it, static_cast<long>(rng() % cards.size()));
    c.target = it->first;
    c.after.erase(c.target);
  }
  if (kind != Kind::kDelete) {
    c.card = RoundCard(0, serial++, kind == Kind::kInsert ? 1 : 2, rng);
    c.after[NameOf(c.card)] = c.card;
  }
  return c;
}

// The names whose cards tell the file before the change from the file after.
std::vector<std::string> NamesTouched(const Change& c) {
  std::vector<std::string> names;
  if (!c.target.empty()) names.push_back(c.target);
  if (c.kind != Kind::kDelete) names.push_back(NameOf(c.card));
  return names;
}

void TakePath(int16_t fileSystem) {
  if (fileSystem >= 0) QnSetFileSystemProbe([fileSystem](const std::string&) { return fileSystem; });
}

// Makes the change current on the target card and then makes it, with the
// program ending at the dieAt-th write of the change; the engine's code.
int16_t MakeChange(int16_t handle, const Change& c, int64_t dieAt) {
  int16_t err = 0;
  if (!c.target.empty()) {
    QnSetIndex(handle, "rname", err);
    if (err == 0) QnSeekEqual(handle, c.target.data(), err);
    if (err == 0 && QnEof(handle) != 0) err = QnErrNoRecord;
    if (err != 0) return err;
  }
  pal::Card card = c.card;
  SetIoFaultPlan({.crashAtWrite = dieAt});
  switch (c.kind) {
    case Kind::kInsert:
      QnInsert(handle, card.data(), 0, err);
      break;
    case Kind::kRename:
      QnUpdate(handle, card.data(), 0, err);
      break;
    case Kind::kDelete:
      QnDelete(handle, err);
      break;
  }
  SetIoFaultPlan(IoFaultPlan{});
  return err;
}

// The writer's program: 0 when it lived through its change, kCrashExitCode
// when it ended in it, 1 when the engine refused.
int Writer(const std::string& path, const Change& c, int64_t dieAt, int16_t fileSystem) {
  TakePath(fileSystem);
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  if (err == 0) err = MakeChange(handle, c, dieAt);
  QnCloseAll();
  return err == 0 ? 0 : 1;
}

enum Found { kBefore, kAfter, kNeither, kCannotOpen };

// Whether the cards of the given names read as in cards (present with their
// bytes, or absent).
bool ReadAs(int16_t handle, const std::vector<std::string>& names, const Cards& cards) {
  int16_t err = 0;
  QnSetIndex(handle, "rname", err);
  if (err != 0) return false;
  for (const std::string& name : names) {
    QnSeekEqual(handle, name.data(), err);
    pal::Card card{};
    const bool present = err == 0 && QnEof(handle) == 0;
    if (present) QnGetRecord(handle, card.data(), 0, err);
    const auto expected = cards.find(name);
    if (expected == cards.end() ? present : (!present || err != 0 || card != expected->second))
      return false;
  }
  return true;
}

// The program on the other machine: opens the file (taking back a change
// left unfinished) and tells which state the change's cards are in.
int Meet(const std::string& path, const Change& c, int16_t fileSystem) {
  TakePath(fileSystem);
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  if (err != 0) return kCannotOpen;
  const std::vector<std::string> names = NamesTouched(c);
  const Found found = ReadAs(handle, names, c.before)  ? kBefore
                      : ReadAs(handle, names, c.after) ? kAfter
                                                       : kNeither;
  QnCloseAll();
  return found;
}

Cards InsertCards(const std::string& path, int count, int& serial, std::mt19937& rng) {
  Cards cards;
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  for (int i = 0; i < count && err == 0; ++i) {
    pal::Card card = RoundCard(0, serial++, 1, rng);
    QnInsert(handle, card.data(), 0, err);
    if (err == 0) cards[NameOf(card)] = card;
  }
  QnCloseAll();
  return cards;
}

// Cuts the (empty) journal to nothing, as a change that journalled more
// than the journal keeps leaves it, and has the other machine look at it by
// its name, so that its client keeps that size for a while.
void CutJournal(const std::string& writerPath, const std::string& otherPath) {
  struct stat st{};
  if (truncate(JournalPathFor(writerPath).c_str(), 0) == 0) stat(JournalPathFor(otherPath).c_str(), &st);
}

// No change of the card file makes this many writes.
constexpr int64_t kMostWrites = 1000;

}  // namespace

std::string KilledWriterReport::Summary() const {
  std::ostringstream out;
  out << "writers killed " << writersKilled << ": change taken back " << changesTakenBack
      << ", kept " << changesKept << "; half changes " << halfChanges << ", writers failed "
      << writersFailed << "\n"
      << views.Summary();
  return out.str();
}

KilledWriterReport RunKilledWriterSweep(const KilledWriterOptions& options) {
  const std::string writerPath = CardFilePath(options.writerDirectory);
  const std::string otherPath = CardFilePath(options.otherDirectory);
  CreateCardFile(writerPath);
  std::mt19937 rng(1913);
  int serial = 0;
  Cards cards = InsertCards(writerPath, options.cards, serial, rng);
  KilledWriterReport report;
  for (const Kind kind : {Kind::kInsert, Kind::kRename, Kind::kDelete}) {
    const Change c = PlanChange(kind, cards, serial, rng);
    for (int64_t dieAt = 1;; dieAt += options.every) {
      if (dieAt % 2 == 0) CutJournal(writerPath, otherPath);
      const int writer = ChildProcess([&](ChildProcess&) {
                           return Writer(writerPath, c, dieAt, options.fileSystem);
                         }).Join();
      const int found = ChildProcess([&](ChildProcess&) {
                          return Meet(otherPath, c, options.fileSystem);
                        }).Join();
      const bool killed = writer == kCrashExitCode;
      if ((!killed && writer != 0) || dieAt > kMostWrites) ++report.writersFailed;
      if (found == kCannotOpen) ++report.views.viewErrors;
      // A change that the writer finished must be there.
      if (found == kNeither || (writer == 0 && found != kAfter)) ++report.halfChanges;
      if (found != kBefore && found != kAfter) return report;
      if (killed) {
        ++report.writersKilled;
        if (found == kBefore)
          ++report.changesTakenBack;
        else
          ++report.changesKept;
      }
      cards = found == kAfter ? c.after : c.before;
      CheckView(options.otherDirectory, cards, report.views);
      CheckView(options.writerDirectory, cards, report.views);
      if (found == kAfter || !killed || dieAt > kMostWrites) break;
    }
  }
  report.views.cardsKept = static_cast<int64_t>(cards.size());
  return report;
}
