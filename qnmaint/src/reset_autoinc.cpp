// -RESet and -AUToInc: the lock state a crashed program left, and the
// counters of auto-increment fields.
#include <limits>

#include "commands.h"
#include "engine_access.h"
#include "numbers.h"
#include "quarn/quarn.h"

namespace qnm {

void ResetCommand(MaintRun& run) {
  Console& con = run.con;
  if (const int16_t rc = QnSelectDatabase(run.db, "", false, false); rc != 0) {
    con.Line("Error" + Num(rc) + "initializing RESET.");
    return;
  }
  if (const int16_t rc = QnReset(); rc != 0)
    con.Line("Error" + Num(rc) + "resetting database record semaphores.");
  else
    con.Line("Database successfully reset.");
}

namespace {

// The field the command works on: the one named, else the first QnAuto
// field; nullptr when there is none.
const QnFieldDef* TakeField(const MaintRun& run, const std::string& given) {
  for (const QnFieldDef& field : run.schema.fields) {
    if (given.empty() ? field.type == QnAuto : NameKey(field.name) == given) return &field;
  }
  return nullptr;
}

}  // namespace

void AutoIncCommand(MaintRun& run) {
  Console& con = run.con;
  const std::string given = run.Word(3);
  const std::string valueWord = run.Word(4);
  const QnFieldDef* field = TakeField(run, given);
  if (field == nullptr) {
    con.Line(given.empty() ? "There are no auto increment fields defined in this database."
                           : given + "is not a valid field in this database.");
    return;
  }
  if (field->type != QnAuto) {
    con.Line(given + " is not an auto increment field!");
    return;
  }
  const std::string name = NameKey(field->name);
  int16_t rc = QnSelectDatabase(run.db, "", true, true);
  if (rc == 0 && !valueWord.empty()) {
    // The counter holds the value before the next one, so the lowest
    // 32-bit number cannot be set.
    const auto value = ReadWhole(valueWord, std::numeric_limits<int32_t>::min() + int64_t{1},
                                 std::numeric_limits<int32_t>::max());
    if (!value) {
      con.Line("Value '" + valueWord + "' is out of range for field \"" + name + "\".");
      return;
    }
    con.Line("Setting field \"" + name + "\" to a value of" + Num(*value));
    rc = QnSetAutoValue(name, CounterBefore(static_cast<int32_t>(*value)));
  } else if (rc == 0) {
    int32_t next = 0;
    rc = PeekAutoValue(run.db, name, next);
    if (rc == 0) con.Line("Current auto increment value for \"" + name + "\" is" + Num(next));
  }
  if (rc != 0) con.Line("Error" + Num(rc) + "occurred.");
}

}  // namespace qnm
