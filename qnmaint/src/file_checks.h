// The checks on the files a command names, done before the command runs.
#pragma once

#include <string>

#include "run.h"

namespace qnm {

// Checks one file. A new file that exists is replaced only when the user
// answers Y; an existing file must be there; with examine the file is
// opened into run.db and its schema read into run.schema. False when the
// run has ended (exit code 1).
bool CheckFile(MaintRun& run, const std::string& name, bool isNew, bool examine);

// Opens the database file into run.db. False when it cannot be opened: the
// open error is printed and the run ends (exit code 1).
bool OpenDatabase(MaintRun& run, const std::string& name);

// argument when it is not empty; otherwise the database name with its
// extension replaced by (or, without one, followed by) "." and extension.
// Only the file-name part after the last "/" can hold the extension.
std::string DefaultFileName(const std::string& databaseFile, const std::string& argument,
                            const std::string& extension);

// True when both names lead to one and the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace qnm
