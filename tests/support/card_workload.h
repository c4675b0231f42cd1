// The card workload shared by the benchmarks and the tests of operation
// costs: palomet's card layout (nine text fields, 692 bytes), its four
// indexes, and deterministic cards whose names are unique while cities,
// states and zip codes repeat, so that the secondary indexes carry
// duplicate lists of several sizes.
//
// Header only, on the public engine interface alone, so that a benchmark
// can use it without the test framework.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace cards {

struct Column {
  const char* name;
  int32_t offset;
  int32_t length;
};
inline constexpr Column kColumns[] = {
    {"rName", 0, 25},  {"add1", 25, 25},  {"add2", 50, 25},
    {"city", 75, 25},  {"state", 100, 2}, {"zip", 102, 10},
    {"commodities", 112, 43}, {"phone", 155, 25}, {"info", 180, 512},
};
inline constexpr int kColumnCount = 9;
inline constexpr int32_t kRecordLength = 692;
inline constexpr int kName = 0, kCity = 3, kState = 4, kZip = 5;
// 4096-byte pages, SQLite's size too (5 cards a page). At the smallest size
// for this record (1536, 2 cards a page) 100,000 cards and their indexes
// would not fit in the 65535 pages a file can have.
inline constexpr int32_t kPageSize = 4096;

struct Index {
  const char* name;
  std::vector<std::string> fields;
};
inline const std::vector<Index>& Indexes() {
  static const std::vector<Index> kIndexes = {
      {"rname", {"rname"}},
      {"city", {"city", "rname"}},
      {"state", {"state", "rname"}},
      {"zip", {"zip", "rname"}},
  };
  return kIndexes;
}

// A card as its nine blank-padded texts.
using Card = std::vector<std::string>;

inline std::string Pad(const std::string& text, int32_t length) {
  std::string t = text.substr(0, static_cast<size_t>(length));
  t.resize(static_cast<size_t>(length), ' ');
  return t;
}

inline Card MakeCard(int i) {
  static const char* kCities[] = {"SPRINGFIELD", "RIVERTON", "FAIRVIEW", "MADISON",
                                  "GEORGETOWN",  "CLINTON",  "SALEM",    "FRANKLIN"};
  static const char* kStates[] = {"IL", "WY", "OR", "WI", "TX", "NY", "MA", "TN", "OH"};
  char name[32], zip[16], phone[32];
  std::snprintf(name, sizeof name, "VENDOR %08d",
                static_cast<int>((static_cast<uint32_t>(i) * 2654435761u) % 100000000u));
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

inline void ToRecord(const Card& c, std::vector<uint8_t>& record) {
  record.assign(kRecordLength, ' ');
  for (size_t f = 0; f < c.size(); ++f)
    std::memcpy(record.data() + kColumns[f].offset, c[f].data(), c[f].size());
}

// Creates the card file at path with its four indexes; err is the first
// failure (0 when all went well) and handle the open database.
inline void CreateCardFile(const std::string& path, int16_t& handle, int16_t& err) {
  std::vector<QnFieldDef> fields;
  for (const Column& c : kColumns) fields.push_back({c.name, QnString, c.length, 0});
  int32_t pageSize = kPageSize, prealloc = 0;
  QnCreate(path, pageSize, prealloc, fields, static_cast<int16_t>(Indexes().size()), handle, err);
  for (const Index& ix : Indexes()) {
    if (err != 0) return;
    QnCreateIndex(handle, ix.name, 0, ix.fields, err);
  }
}

}  // namespace cards
