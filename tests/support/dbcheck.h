// The structural checker of database files: reads a file byte by byte, on
// its own (it shares no code with the engine beyond the layout constants),
// and reports every broken rule of the format: header values, the page
// chains and their counts, data pages, slots and free-slot lists, record
// CRCs, heap pages and pieces, index definitions, and every B+-tree
// invariant including that each record is under its key in every index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DbCheckReport {
  std::vector<std::string> problems;  // empty: the file is sound
  int64_t pages = 0;
  int64_t records = 0;                // records found in data pages
  int64_t indexes = 0;
  bool sound() const { return problems.empty(); }
  std::string Summary() const;        // the problems, one a line
};

// Checks the database file at path. A file that cannot be read at all is
// one problem, never an exception.
DbCheckReport CheckDatabaseFile(const std::string& path);

// For tests: EXPECT_DATABASE_SOUND(path) fails the test with the problems.
#define EXPECT_DATABASE_SOUND(path)                                      \
  do {                                                                   \
    const DbCheckReport quarn_check_report_ = CheckDatabaseFile(path);   \
    EXPECT_TRUE(quarn_check_report_.sound()) << quarn_check_report_.Summary(); \
  } while (0)
