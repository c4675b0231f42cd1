// Drives the maintenance utility through one fuzz input: its text readers
// (description lines and words, comma-delimited values, numbers, currency
// amounts, field values, the command line) on the input's texts, then a
// few of its commands on files made from the input.
//
// The input, as one byte string:
//   byte 0       the number of commands, 1 + its value mod 4
//   then         one byte per command: the command (value mod 13) and, in
//                bit 7, whether its optional argument is given
//   then         four texts, each ended by a NUL: the description file, the
//                import file, the field-name list and words for the command
//                line (index and field names, a counter, an ID text)
//   the rest     the database file the commands work on; when empty, the
//                commands start without one (as -CREate does)
//
// The files lie in one directory under fixed names; the words never name a
// file. Rules: a reader consumes its text (no reader loops on it), and
// every command ends. Crashes and reads outside a buffer are left to the
// sanitizers, a hang to the caller's alarm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Runs the input on files in dir (which must exist and whose name holds
// no blank).
void DriveMaintenance(const std::string& dir, const uint8_t* data, size_t size);

// Puts an input of that form together.
std::string JoinMaintInput(const std::string& commands, const std::string& description,
                           const std::string& importText, const std::string& fieldList,
                           const std::string& words, const std::string& database);

// The commands of an input, by number.
enum class MaintCommand : uint8_t {
  kCreate,
  kImport,
  kExport,
  kDescribe,
  kStatus,
  kIndex,
  kDrop,
  kRebuild,
  kClone,
  kReset,
  kAutoInc,
  kHeader,
  kVerify,
  kCount
};
inline constexpr uint8_t kWithOption = 0x80;

}  // namespace fuzz
