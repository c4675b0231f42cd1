/*
 * Makes the shared card file, the cards written into it and the check of it after a round.
 * CheckView opens one machine's view, walks each index, seeks every name, closes the file and then
 * runs the structural checker. Its findings are added to the report and never reset, so one report
 * can gather several directories, and a card lost from the whole file is counted once per index
 * and once more by the seeks.
 */
#include "card_file.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "dbcheck.h"
#include "quarn/quarn.h"

std::string CardFilePath(const std::string& directory) { return directory + "/cards.dat"; }

std::string NameOf(const pal::Card& card) { return pal::FieldText(card, pal::field::rName); }

namespace {

// Walks one index from its first key to its end and counts every card met.
void CheckIndex(int16_t handle, const char* index, const Cards& cards, RoundReport& report) {
  int16_t err = 0;
  QnSetIndex(handle, index, err);
  if (err == 0) QnFirst(handle, err);
  std::map<std::string, int> seen;
  pal::Card card{};
  // Stops a walk that never reaches the end, as in an index that leads back into itself. With 50
  // cards it ends after 200 records. Reaching the limit cannot pass unnoticed: more records than
  // cards means strangers or duplicates.
  const int64_t limit = static_cast<int64_t>(cards.size()) * 2 + 100;
  for (int64_t n = 0; err == 0 && QnEof(handle) == 0 && n < limit; ++n) {
    QnGetRecord(handle, card.data(), 0, err);
    if (err != 0) break;
    const std::string name = NameOf(card);
    ++seen[name];
    const auto it = cards.find(name);
    if (it == cards.end())
      ++report.strangers;
    else if (it->second != card)
      ++report.changed;
    QnNext(handle, err);
  }
  if (err != 0) ++report.viewErrors;
  // Runs after an error too, so the cards that the broken walk did not reach count as missing
  // besides the one view error.
  for (const auto& [name, card] : cards) {
    const auto it = seen.find(name);
    if (it == seen.end())
      ++report.missing;
    else if (it->second > 1)
      report.duplicated += it->second - 1;
  }
}

// Finds every kept card by its name.
void CheckSeeks(int16_t handle, const Cards& cards, RoundReport& report) {
  int16_t err = 0;
  QnSetIndex(handle, "rname", err);
  if (err != 0) return void(++report.viewErrors);
  pal::Card card{};
  for (const auto& [name, expected] : cards) {
    QnSeekEqual(handle, name.data(), err);
    if (err == 0 && QnEof(handle) == 0) QnGetRecord(handle, card.data(), 0, err);
    // A card that is not found is only missing; any other error counts both as a view error and as
    // a missing card.
    if (err != 0 && err != QnErrNoRecord) ++report.viewErrors;
    if (err != 0 || QnEof(handle) != 0)
      ++report.missing;
    else if (card != expected)
      ++report.changed;
  }
}

}  // namespace

void CreateCardFile(const std::string& path) {
  std::vector<QnFieldDef> fields;
  for (const char* item : pal::kFieldItems) {
    const std::vector<std::string> parts = pal::SplitItem(item);
    fields.push_back({parts[0], static_cast<int16_t>(std::stoi(parts[1])), std::stoi(parts[2]), 0});
  }
  int32_t pageSize = -1, preAllocation = 0;
  int16_t handle = 0, err = 0;
  QnCreate(path, pageSize, preAllocation, fields, static_cast<int16_t>(pal::kIndexItems.size()),
           handle, err);
  for (const char* item : pal::kIndexItems) {
    const std::vector<std::string> parts = pal::SplitItem(item);
    // An index item holds name, flags, segment count and then the segments, so a count of 2 takes
    // parts 3 and 4.
    const std::vector<std::string> segments(parts.begin() + 3, parts.begin() + 3 + std::stoi(parts[2]));
    if (err == 0) QnCreateIndex(handle, parts[0], static_cast<int16_t>(std::stoi(parts[1])), segments, err);
  }
  // Closes every handle of the process, and does so before the throw, so a failed creation leaves
  // none open.
  QnCloseAll();
  if (err != 0) throw std::runtime_error("cannot create " + path + ": " + std::to_string(err));
}

pal::Card RoundCard(int program, int serial, int version, std::mt19937& rng) {
  static const char* kCities[] = {"SPRINGFIELD", "RIVERTON", "FAIRVIEW", "MADISON",
                                  "GEORGETOWN", "CLINTON", "SALEM", "FRANKLIN"};
  static const char* kStates[] = {"IL", "WY", "OR", "WI", "TX", "NY"};
  pal::Card card{};
  // Cards are compared whole, byte for byte, so the bytes that no field text covers need a fixed
  // value.
  card.fill(' ');
  char text[64];
  // Program 3 and serial 42 give P03-000042. The round reads the serial back from the fifth
  // character on, and the version from add2 after the eight characters of "VERSION ", so both
  // layouts must stay as they are.
  std::snprintf(text, sizeof text, "P%02d-%06d", program, serial);
  pal::SetField(card, pal::field::rName, text);
  pal::SetField(card, pal::field::add1, std::to_string(rng() % 9000 + 1) + " MAIN STREET");
  pal::SetField(card, pal::field::add2, "VERSION " + std::to_string(version));
  pal::SetField(card, pal::field::city, kCities[rng() % 8]);
  pal::SetField(card, pal::field::state, kStates[rng() % 6]);
  std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(rng() % 100000));
  pal::SetField(card, pal::field::zip, text);
  pal::SetField(card, pal::field::commodities, pal::PackCommodities({"BOLTS", "NAILS"}));
  pal::SetField(card, pal::field::phone, "(555) " + std::to_string(rng() % 10000));
  std::snprintf(text, sizeof text, "card %d of program %d, version %d", serial, program, version);
  pal::SetField(card, pal::field::info, text);
  return card;
}

void CheckView(const std::string& directory, const Cards& cards, RoundReport& report) {
  const std::string path = CardFilePath(directory);
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  if (err != 0) {
    ++report.viewErrors;
    report.structure.push_back(path + ": open " + std::to_string(err));
    return;
  }
  // Compares the engine's own count, which can be wrong even when every walk below finds the right
  // cards.
  if (QnRecordCount(handle) != static_cast<int32_t>(cards.size())) ++report.countsWrong;
  for (const char* index : kCardIndexes) CheckIndex(handle, index, cards, report);
  CheckSeeks(handle, cards, report);
  // The file is closed before the checker reads it by its path.
  QnCloseAll();
  for (const std::string& problem : CheckDatabaseFile(path).problems)
    report.structure.push_back(path + ": " + problem);
}
