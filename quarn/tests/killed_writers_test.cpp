// Four to eight programs change one file at once, each its own cards, and
// are killed (SIGKILL) at random points; round after round on the same
// file. After each round the file opens sound and every program's cards
// are exactly what it completed, its change in flight whole or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <sstream>

#include "child_process.h"
#include "crash_harness.h"
#include "crash_workload.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

constexpr int kChangesPerRound = 60;
constexpr int32_t kNumbersPerWriter = 100000;
constexpr int kMostWriters = 8;

int Rounds(int dense) { return crash::FullSweepAsked() ? 10 * dense : dense; }

struct Report {
  int32_t writer = 0;
  int32_t op = 0;
};

// One writer's cards as the parent knows them, and the changes it is given
// for the round.
struct Writer {
  crash::Contents cards;  // only cards; indexes and counter stay empty
  std::vector<crash::Op> ops;
  int completed = 0;
  int32_t FirstNum(int w) const { return 1 + w * kNumbersPerWriter; }
};

struct RoundFigures {
  int rounds = 0;
  int damaged = 0;
  int killed = 0;
  std::vector<std::string> examples;
};

class KilledWriters {
 public:
  explicit KilledWriters(unsigned seed)
      : rng_(seed), path_(dir_.File("shared.dat")), good_(dir_.File("good.dat")) {
    ChildProcess([&](ChildProcess&) { return crash::CreateDatabase(path_); }).Join();
    writers_.resize(kMostWriters);
    CopyWhole(path_, good_);
    goodWriters_ = writers_;
  }

  // One round: n writers, each killed after a random number of reported
  // changes (some finish first). Returns whether the file came out right.
  bool Round(int n, bool killSome, RoundFigures& f) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    std::vector<int> killAfter(static_cast<size_t>(n));
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int w = 0; w < n; ++w) {
      Writer& wr = writers_[w];
      crash::Model model(wr.cards);
      wr.ops = crash::MakeWorkload(model, kChangesPerRound, rng_(), wr.FirstNum(w),
                                   {.schema = false, .autoNumbers = false});
      wr.completed = 0;
      killAfter[w] = killSome ? static_cast<int>(rng_() % (n * kChangesPerRound)) : -1;
      children.push_back(std::make_unique<ChildProcess>([&, w](ChildProcess&) {
        close(pipeFds[0]);
        int16_t h = 0;
        if (crash::OpenForWork(path_, h) != 0) return 2;
        for (int i = 0; i < kChangesPerRound; ++i) {
          if (crash::RunOp(h, writers_[w].ops[i]) != writers_[w].ops[i].expected) return 3;
          const Report r{w, i};
          while (write(pipeFds[1], &r, sizeof r) < 0) {
          }
        }
        QnClose(h);
        return 0;
      }));
    }
    close(pipeFds[1]);
    int reports = 0;
    Report r;
    while (read(pipeFds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
      ++writers_[r.writer].completed;
      ++reports;
      for (int w = 0; w < n; ++w)
        if (killAfter[w] == reports) {
          // Somewhere inside the writer's next change, or between two.
          usleep(static_cast<useconds_t>(rng_() % 400));
          kill(children[w]->pid(), SIGKILL);
        }
    }
    close(pipeFds[0]);
    bool workedOn = true;
    for (int w = 0; w < n; ++w) {
      const int code = children[w]->Join();
      if (code == 128 + SIGKILL) ++f.killed;
      else if (code != 0) workedOn = false;
    }
    return Check(n, f) && workedOn;
  }

 private:
  // Opens the file in a child, then holds every writer to its reports.
  bool Check(int n, RoundFigures& f) {
    const std::string found = dir_.File("found.txt");
    ChildProcess([&](ChildProcess&) {
      alarm(120);
      int16_t h = 0;
      crash::SaveObserved(crash::ObserveOpen(path_, h), found);
      if (h > 0) QnClose(h);
      return 0;
    }).Join();
    const crash::Observed o = crash::LoadObserved(found);
    ++f.rounds;
    std::ostringstream why;
    if (!o.Sound())
      why << "unsound: " << (o.problems.empty() ? "unreadable" : o.problems.front()) << "; ";
    for (int w = 0; w < n; ++w) {
      Writer& wr = writers_[w];
      crash::Model model(wr.cards);
      for (int i = 0; i < wr.completed; ++i) model.Apply(wr.ops[i]);
      const crash::Contents done = model.contents();
      if (wr.completed < kChangesPerRound) model.Apply(wr.ops[wr.completed]);
      const auto seen = crash::CardsFrom(o.contents, wr.FirstNum(w));
      if (seen != done.cards && seen != model.contents().cards)
        why << "writer " << w << " after " << wr.completed << " changes, in "
            << (wr.completed < kChangesPerRound ? crash::Describe(wr.ops[wr.completed]) : "none")
            << "; ";
      // Later rounds go on from what the file holds.
      wr.cards.cards = seen;
    }
    if (why.str().empty()) {
      CopyWhole(path_, good_);
      goodWriters_ = writers_;
      return true;
    }
    // The next round starts again from the last sound file, so that each
    // round's figure is its own damage.
    CopyWhole(good_, path_);
    writers_ = goodWriters_;
    ++f.damaged;
    if (f.examples.size() < 6)
      f.examples.push_back("round " + std::to_string(f.rounds) + ": " + why.str());
    return false;
  }

  static void CopyWhole(const std::string& from, const std::string& to) {
    WriteWholeFile(to, ReadWholeFile(from));
  }

  std::mt19937 rng_;
  ScratchDir dir_;
  std::string path_;
  std::string good_;  // the file after the last round that left it right
  std::vector<Writer> writers_;
  std::vector<Writer> goodWriters_;
};

std::string Summary(const RoundFigures& f) {
  std::ostringstream out;
  out << f.rounds << " rounds, " << f.killed << " programs killed, " << f.damaged
      << " rounds left damage\n";
  for (const auto& e : f.examples) out << "  " << e << "\n";
  return out.str();
}

TEST(KilledWriters, WritersThatFinishLeaveEveryCard) {
  KilledWriters run(71);
  RoundFigures f;
  for (int round = 0; round < 3; ++round) EXPECT_TRUE(run.Round(4 + 2 * round, false, f));
  EXPECT_EQ(f.damaged, 0) << Summary(f);
}

TEST(KilledWriters, KilledWritersLeaveNoDamage) {
  KilledWriters run(4111);
  std::mt19937 rng(5);
  RoundFigures f;
  const int rounds = Rounds(30);
  for (int round = 0; round < rounds; ++round) run.Round(4 + static_cast<int>(rng() % 5), true, f);
  std::cout << Summary(f);
  EXPECT_GT(f.killed, 0);
  EXPECT_EQ(f.damaged, 0) << Summary(f);
}

}  // namespace
