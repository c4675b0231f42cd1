// Sound databases made through the engine, for the fuzz seeds and the
// damaged-file tests: fields, indexes, records given as their field
// values, portions and deletes; Finish closes the file and returns its
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace fuzz {

class DatabaseBuilder {
 public:
  // Creates the file (replacing one that is there) with the fields (their
  // lengths given) and a page size: 0 or -1 as for QnCreate, or one chosen
  // outright (512 for nodes of a few keys).
  DatabaseBuilder(const std::string& path, std::vector<QnFieldDef> fields, int32_t pageSize);

  void Index(const std::string& name, const std::vector<std::string>& fields, bool unique = false);

  // A record of the values given in field order, each written from its
  // field's start (blanks where a value is shorter or missing).
  std::string Record(const std::vector<std::string>& values) const;
  // The 4 stored bytes of a number.
  static std::string Long(int32_t value);
  // The text cut or blank-padded to length.
  static std::string Padded(const std::string& text, size_t length);

  // Inserts the record; its address.
  int32_t Insert(std::string record);
  // Gives the record at address a portion of length bytes.
  void Portion(int32_t address, size_t length);
  void Delete(int32_t address);

  // Closes the database; the file's bytes.
  std::string Finish();

  int16_t handle() const { return handle_; }
  // False once any step failed (the failure was written to stderr).
  bool ok() const { return ok_; }

 private:
  void Expect(int16_t err, const std::string& what);

  std::string path_;
  int16_t handle_ = 0;
  int32_t length_ = 0;
  std::vector<int32_t> offsets_;
  bool ok_ = true;
};

}  // namespace fuzz
