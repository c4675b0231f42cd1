// A console for tests: keeps everything written as text and answers key
// reads from a prepared list (an empty list is the end of the input).
#pragma once

#include <deque>
#include <string>

#include "console.h"

class RecordingConsole : public qnm::Console {
 public:
  std::string output;
  std::deque<int> keys;
  bool isConsole = false;
  bool stopRequested = false;
  // When set, colour changes appear in the output as <7> and <15>.
  bool markColours = false;
  qnm::DateTime now{2026, 12, 20, 9, 5, 7};

  void Keys(const std::string& typed) {
    for (unsigned char c : typed) keys.push_back(c);
  }
  void SetColour(int colour) override {
    if (markColours) output += "<" + std::to_string(colour) + ">";
  }
  int ReadKey(bool /*wait*/) override {
    if (keys.empty()) return qnm::kNoKey;
    const int key = keys.front();
    keys.pop_front();
    return key;
  }
  bool IsConsole() const override { return isConsole; }
  bool StopRequested() const override { return stopRequested; }
  qnm::DateTime Now() const override { return now; }

 protected:
  void Emit(std::string_view bytes) override { output.append(bytes); }
};
