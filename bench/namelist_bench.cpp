// palomet's name list on a large card file.
//
//   namelist_bench [N] [directory]
//
// Creates pal.dat the way palomet does, stores N cards, then builds the
// name list through palomet's forms logic (headless forms) as the NAME LIST
// button does, and prints how long the build took and the engine's system
// calls per card. The screen program adds one event-loop round every 25 ms
// to this (so that ABORT answers) and draws the bar.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "headless_ui.h"
#include "pal.h"
#include "quarn/quarn.h"

int main(int argc, char* argv[]) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string directory = argc > 2 ? argv[2] : "";
  if (directory.empty()) {
    char pattern[] = "/tmp/namelist-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    directory = pattern;
  }
  if (chdir(directory.c_str()) != 0) return 1;
  std::remove(pal::kDatabaseFile);
  FILE* path = std::fopen(pal::kDataPathFile, "wb");
  std::fputs("./                       ", path);
  std::fclose(path);

  pal::HeadlessUi ui;
  pal::Palomet app(ui);
  if (!app.Start()) return 1;
  using Clock = std::chrono::steady_clock;
  const auto insertStart = Clock::now();
  for (int i = 0; i < count; ++i) {
    pal::Card card{};
    card.fill(' ');
    pal::SetField(card, pal::field::rName, "CARD " + std::to_string((i * 7919) % count));
    pal::SetField(card, pal::field::city, "CITY " + std::to_string(i % 97));
    int16_t err = 0;
    QnInsert(app.handle, card.data(), QnLockModeFailBusy, err);
    if (err != 0) {
      std::printf("insert failed: %d\n", err);
      return 1;
    }
  }
  const double insertSeconds = std::chrono::duration<double>(Clock::now() - insertStart).count();

  QnResetIoCounters();
  const auto buildStart = Clock::now();
  ui.Click(pal::FormId::Palomet, "Command7");
  const double buildSeconds = std::chrono::duration<double>(Clock::now() - buildStart).count();
  const int listed = ui.GetForm(pal::FormId::Namelist)["NAMES"].ItemCount();
  const QnIoCounters io = QnGetIoCounters();

  std::printf("cards stored:          %d in %.2f s\n", count, insertSeconds);
  std::printf("name list built:       %d names in %.3f s (%.1f us a card)\n", listed, buildSeconds,
              1e6 * buildSeconds / (listed ? listed : 1));
  std::printf("system calls a card:   %.1f\n", double(io.Total()) / (listed ? listed : 1));
  ui.Click(pal::FormId::Palomet, "Command5");
  return listed == count ? 0 : 1;
}
