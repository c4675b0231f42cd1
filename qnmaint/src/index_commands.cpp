// -INDex and -DROp: adding an index to the examined database and removing one.
#include <algorithm>

#include "commands.h"
#include "numbers.h"
#include "quarn/quarn.h"

namespace qnm {

namespace {

const SchemaIndex* FindIndex(const Schema& schema, const std::string& name) {
  for (const SchemaIndex& index : schema.indexes)
    if (NameKey(index.name) == NameKey(name)) return &index;
  return nullptr;
}

bool IsField(const Schema& schema, const std::string& name) {
  return std::any_of(schema.fields.begin(), schema.fields.end(),
                     [&](const QnFieldDef& f) { return NameKey(f.name) == NameKey(name); });
}

}  // namespace

// Checks the name, an existing index and each field against run.schema, so that a refused command
// returns before QnCreateIndex is called.
void IndexCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string name = run.Word(3);
  if (name.empty()) {
    con.Line("Index name not specified.");
    return;
  }
  if (const SchemaIndex* existing = FindIndex(run.schema, name)) {
    con.Line("Index '" + existing->name + "' already exists in database.");
    return;
  }
  // The words after the name: [UNIQUE] field names; without field names the
  // index is on the field of its own name.
  size_t row = 4;
  // CUST UNIQUE LAST FIRST gives a unique index CUST on LAST and FIRST. A field called UNIQUE in
  // this place is taken as the keyword.
  const bool unique = run.Word(row) == "UNIQUE";
  if (unique) ++row;
  std::vector<std::string> fields;
  for (; row <= run.tokens.size(); ++row) fields.push_back(run.Word(row));
  // The default goes through the field check as well, so a bare index name that matches no field
  // is refused.
  if (fields.empty()) fields.push_back(name);
  for (const std::string& field : fields) {
    if (!IsField(run.schema, field)) {
      con.Line("Invalid field name '" + field + "'. Cannot create index.");
      return;
    }
  }
  con.Write("Creating index '" + name + "'. Please wait ...");
  int16_t err = 0;
  QnCreateIndex(run.db, name, unique ? -1 : 0, fields, err);
  if (err == 0) {
    con.Line("Ok!");
    return;
  }
  con.LineEnd();
  if (err == QnErrDuplicate)
    con.Line("Duplicate key found for unique index. Index NOT created.");
  else
    con.Line("Error" + Num(err) + "building index '" + name + "'.");
}

void DropCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string name = run.Word(3);
  if (name.empty()) {
    con.Line("No index name specified!");
    return;
  }
  // Checked against run.schema first, so that an unknown name gets its own message and QnDropIndex
  // is not called.
  if (FindIndex(run.schema, name) == nullptr) {
    con.Line("Index '" + name + "' not active in database.");
    return;
  }
  con.Write("Deleting index '" + name + "'. Please wait...");
  int16_t err = 0;
  QnDropIndex(run.db, name, err);
  if (err == 0) {
    con.Line("Ok!");
    return;
  }
  con.LineEnd();
  con.Line("Error" + Num(err) + "occurred deleting index!");
}

}  // namespace qnm
