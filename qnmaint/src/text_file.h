// A text file the utility writes (description and export files): lines end
// with CR LF, and columns are counted as on the console.
//
// The bytes go out through a buffer of its own with plain POSIX writes, so
// that the first failure (a full disk, a file-size limit, an I/O error) is
// known with its reason, and a file is complete only when every write and
// the close succeeded.
#pragma once

#include <string>

#include "console.h"

namespace qnm {

class TextFileWriter : public ColumnText {
 public:
  // Creates or replaces the file.
  explicit TextFileWriter(std::string fileName);
  ~TextFileWriter() override;
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // False once the file could not be created or a write failed.
  bool Ok() const { return error_ == 0; }
  // Writes what is buffered and closes the file; false when the file is
  // not complete.
  bool Close();
  // The message for a file that is not complete: it could not be created,
  // or it could not be written (with the reason).
  std::string Failure() const;

 protected:
  void Emit(std::string_view bytes) override;
  std::string_view LineEndBytes() const override { return "\r\n"; }

 private:
  void WriteBuffer();
  void Fail(int error);

  std::string fileName_;
  int fd_ = -1;
  int error_ = 0;          // errno of the first failure
  bool created_ = false;   // the open succeeded
  std::string buffer_;
};

}  // namespace qnm
