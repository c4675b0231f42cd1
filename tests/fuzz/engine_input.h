// The input of the engine's fuzz target: a script of operations and the
// database file they run on, in one byte string:
//
//   bytes 0-1   script length n (16 bits, little-endian)
//   bytes 2..   the script, n bytes (fewer when the input ends early)
//   the rest    the database file from page 0 on
//
// The file comes last so that its pages keep their alignment whatever the
// script's length; the mutator changes the script and the file's fields
// without moving one into the other.
//
// A script is a run of operations, each an operation byte followed by the
// argument bytes that operation takes; a script that ends in the middle of
// an operation reads zeros for the missing arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr size_t kScriptLengthBytes = 2;
// The longest script worth running: longer ones are cut.
inline constexpr size_t kMaxScript = 1024;

struct EngineInput {
  std::string_view script;
  std::string_view image;
};

EngineInput SplitEngineInput(const uint8_t* data, size_t size);
std::string JoinEngineInput(std::string_view script, std::string_view image);

// The operations of a script. The operation byte is taken modulo kOpCount,
// so every byte names one.
enum class Op : uint8_t {
  kSetIndex,      // index
  kFirst,         // handle
  kLast,          // handle
  kStep,          // handle, steps (bit 7: backward)
  kSeek,          // handle, mode, key source, key byte
  kRead,          // handle, lock mode
  kReadAt,        // handle, lock mode, address delta (4 bytes)
  kUpdate,        // handle, lock mode, position (2 bytes), byte
  kDeleteRun,     // handle, count
  kInsertRun,     // handle, count, key spread, lock mode
  kGetVar,        // handle, lock mode
  kPutVar,        // handle, lock mode, length (2 bytes), byte
  kCreateIndex,   // unique flag, first field, second field
  kDropIndex,     // index
  kReset,         // handle
  kGoTo,          // handle, address delta (4 bytes)
  kUnlock,        // handle, all flag
  kAutoValue,     // field, set flag, value (4 bytes)
  kWalk,          // handle, index, backward flag
  kReopen,        // handle
  kSecondHandle,  // open flag
  kQueries,       // handle
  kCount
};
inline constexpr uint8_t kOpCount = static_cast<uint8_t>(Op::kCount);

// Reads a script byte by byte; past its end every byte is 0.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view script) : script_(script) {}
  bool AtEnd() const { return at_ >= script_.size(); }
  uint8_t Byte() { return at_ < script_.size() ? static_cast<uint8_t>(script_[at_++]) : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  int32_t Long() { return static_cast<int32_t>(Word() | static_cast<uint32_t>(Word()) << 16); }

 private:
  std::string_view script_;
  size_t at_ = 0;
};

// Writes a script, for the seeds built by code.
class ScriptWriter {
 public:
  ScriptWriter& Do(Op op) {
    text_.push_back(static_cast<char>(op));
    return *this;
  }
  ScriptWriter& Byte(uint8_t b) {
    text_.push_back(static_cast<char>(b));
    return *this;
  }
  ScriptWriter& Word(uint16_t w) { return Byte(static_cast<uint8_t>(w)).Byte(static_cast<uint8_t>(w >> 8)); }
  ScriptWriter& Long(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return Word(static_cast<uint16_t>(u)).Word(static_cast<uint16_t>(u >> 16));
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace fuzz
