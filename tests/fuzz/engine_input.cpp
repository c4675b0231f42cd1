/*
 * Cuts a fuzz input into script and database image, and builds an input from the two. The split
 * copies nothing: both views point into the caller's bytes, which must outlive them.
 */
#include "engine_input.h"

#include <algorithm>

namespace fuzz {

EngineInput SplitEngineInput(const uint8_t* data, size_t size) {
  EngineInput input;
  if (size < kScriptLengthBytes) return input;
  const size_t declared = static_cast<size_t>(data[0] | data[1] << 8);
  const size_t length = std::min(declared, size - kScriptLengthBytes);
  const auto* text = reinterpret_cast<const char*>(data);
  input.script = std::string_view(text + kScriptLengthBytes, std::min(length, kMaxScript));
  // The image begins after the uncut length: a 3000-byte script is read to 1024 bytes, yet the
  // image starts at byte 3002.
  input.image = std::string_view(text + kScriptLengthBytes + length, size - kScriptLengthBytes - length);
  return input;
}

std::string JoinEngineInput(std::string_view script, std::string_view image) {
  const size_t length = std::min(script.size(), size_t{0xFFFF});
  std::string joined;
  joined.reserve(kScriptLengthBytes + length + image.size());
  joined.push_back(static_cast<char>(length & 0xFF));
  joined.push_back(static_cast<char>(length >> 8));
  joined.append(script.substr(0, length));
  joined.append(image);
  return joined;
}

}  // namespace fuzz
