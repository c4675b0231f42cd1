// The utility's commands. Each runs after its file checks, on the files and
// the schema snapshot in the run, and reports everything on the console.
#pragma once

#include "run.h"

namespace qnm {

void CreateCommand(MaintRun& run);    // -CREate: a database from a description file
void DescribeCommand(MaintRun& run);  // -DEScrip: a description file of a database
void IndexCommand(MaintRun& run);     // -INDex: add an index
void DropCommand(MaintRun& run);      // -DROp: remove an index
void HeaderCommand(MaintRun& run);    // -HEAder: replace the database ID text
void StatusCommand(MaintRun& run);    // -STAtus: list the schema and header
void ExportCommand(MaintRun& run);    // -EXPort: records to comma-delimited text
void ImportCommand(MaintRun& run);    // -IMPort: comma-delimited text to records
void CloneCommand(MaintRun& run);     // -CLOne: an empty copy
void RebuildCommand(MaintRun& run);   // -REBuild: a copy of every readable record
void ResetCommand(MaintRun& run);     // -RESet: clear the lock state of a crashed program
void AutoIncCommand(MaintRun& run);   // -AUToInc: show or set a counter
void VerifyCommand(MaintRun& run);    // -VERify: check every structure of the file

}  // namespace qnm
