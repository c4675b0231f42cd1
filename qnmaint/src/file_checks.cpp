#include "file_checks.h"

#include <sys/stat.h>

#include "numbers.h"
#include "quarn/quarn.h"
#include "schema_snapshot.h"

namespace qnm {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string DefaultFileName(const std::string& databaseFile, const std::string& argument,
                            const std::string& extension) {
  if (!argument.empty()) return argument;
  const size_t slash = databaseFile.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot names a hidden file; it does not start an extension.
  const size_t dot = databaseFile.find('.', nameStart + 1);
  return databaseFile.substr(0, dot) + "." + extension;
}

namespace {

// Asks before a file is replaced; false when the answer is not Y. A stop
// request instead of an answer ends the run as an abort.
bool MayOverwrite(MaintRun& run, const std::string& name) {
  Console& con = run.con;
  con.Write(name + " already exists. Overwrite (N/y)? ");
  const int key = UpperKey(con.ReadKey(true));
  if (key > ' ' && key < 127) con.Write(std::string(1, static_cast<char>(key)));
  con.LineEnd();
  con.LineEnd();
  if (key == kInterruptKey) run.End(2);
  return key == 'Y';
}

bool Examine(MaintRun& run, const std::string& name) {
  Console& con = run.con;
  if (!OpenDatabase(run, name)) return false;
  con.Line("Examining file: " + name);
  if (const int16_t rc = ReadSchema(run.db, run.schema); rc != 0) {
    con.Line("Error " + Num(rc) + "occurred reading database header!");
    run.End(1);
    return false;
  }
  return true;
}

}  // namespace

bool OpenDatabase(MaintRun& run, const std::string& name) {
  int16_t err = 0;
  QnOpen(name, run.db, err);
  if (err == 0) return true;
  run.con.Line("Open Error:" + std::string(err < 0 ? "" : " ") + std::to_string(err) +
               ". Are you sure " + name + " is an Quarn file?");
  run.End(1);
  return false;
}

bool CheckFile(MaintRun& run, const std::string& name, bool isNew, bool examine) {
  Console& con = run.con;
  const bool exists = QnFileExists(name) != 0;
  if (exists && isNew) {
    // Replacing the open database would delete it under the command.
    if (run.db != 0 && SameFile(name, run.databaseFile)) {
      con.Line(name + " is the database file itself and cannot be the output file.");
      run.End(1);
      return false;
    }
    if (!MayOverwrite(run, name)) {
      run.End(1);
      return false;
    }
    QnFileDelete(name);
  }
  if (!exists && !isNew) {
    con.Line("Cannot find file: " + name);
    run.End(1);
    return false;
  }
  return !examine || Examine(run, name);
}

}  // namespace qnm
