// A text file the utility writes (description and export files): lines end
// with CR LF, and columns are counted as on the console.
#pragma once

#include <fstream>
#include <string>

#include "console.h"

namespace qnm {

class TextFileWriter : public ColumnText {
 public:
  // Creates or replaces the file; Ok() tells whether that worked.
  explicit TextFileWriter(const std::string& fileName)
      : out_(fileName, std::ios::binary | std::ios::trunc) {}
  // False once the file could not be created or a write failed.
  bool Ok() const { return out_.good(); }
  // Writes what is buffered; false when the file is not complete.
  bool Close() {
    out_.close();
    return !out_.fail();
  }

 protected:
  void Emit(std::string_view bytes) override {
    if (bytes.empty()) return;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string_view LineEndBytes() const override { return "\r\n"; }

 private:
  std::ofstream out_;
};

}  // namespace qnm
