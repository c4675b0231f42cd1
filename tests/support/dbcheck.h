// The structural checker of database files for tests: the product's
// verifier (QnVerify's checks) run over the bytes of a file read straight
// from disk, so that a test can check a file no program has open, and one
// that the engine would refuse to open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"

struct DbCheckReport {
  std::vector<std::string> problems;  // one line each; empty: the file is sound
  std::vector<QnProblem> details;     // the same problems as the verifier gives them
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
