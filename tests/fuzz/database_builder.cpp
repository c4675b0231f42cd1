/*
 * Builds a database file step by step through the engine and hands its bytes back. The constructor
 * works out where each field starts and opens the file. Index, Insert, Portion and Delete then act
 * on that one handle, and Finish closes it before reading the file. Each engine step passes its
 * code to Expect, which remembers a failure but does not stop the build, so ok() is worth asking
 * once after the last step.
 */
#include "database_builder.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "format/bytes.h"
#include "format/layout.h"

namespace fuzz {

namespace layout = quarn::detail::layout;
namespace bytes = quarn::detail::bytes;

namespace {

// The header page of a new database with the fields (at most as many as
// the page holds), written as database creation writes it.
std::string HeaderPage(const std::vector<QnFieldDef>& fields, int32_t pageSize, int32_t recordLength) {
  namespace h = layout::hdr;
  namespace fd = layout::fielddef;
  std::string page(static_cast<size_t>(pageSize), '\0');
  auto* raw = reinterpret_cast<uint8_t*>(page.data());
  bytes::PutLong(raw, h::kPageSize, pageSize);
  // The ID replaces as many zero bytes as it has characters, so the page keeps its size and no
  // later offset shifts.
  page.replace(h::kDatabaseId, std::string(QnDefaultDatabaseId).size(), QnDefaultDatabaseId);
  bytes::PutLong(raw, h::kRecordLength, recordLength);
  bytes::PutWord(raw, h::kFieldCount, static_cast<int16_t>(fields.size()));
  bytes::PutWord(raw, h::kVarFlag, !fields.empty() && fields.back().type == QnVariable ? -1 : 0);
  bytes::PutLong(raw, h::kHeapDirEntries, pageSize / h::kHeapDirDivisor);
  int32_t at = h::kFieldDefs;
  for (const QnFieldDef& f : fields) {
    page.replace(static_cast<size_t>(at), std::min<size_t>(f.name.size(), fd::kNameLen), f.name);
    bytes::PutLong(raw, at + fd::kLength, f.length);
    bytes::PutWord(raw, at + fd::kType, f.type);
    at += fd::kSize;
  }
  return page;
}

}  // namespace

// Adds up the field lengths: fields of 4, 10 and 20 bytes start at 0, 4 and 14 and give a record
// length of 34.
DatabaseBuilder::DatabaseBuilder(const std::string& path, std::vector<QnFieldDef> fields, int32_t pageSize)
    : path_(path) {
  std::remove(path.c_str());
  for (const QnFieldDef& f : fields) {
    offsets_.push_back(length_);
    length_ += f.length;
  }
  int16_t err = QnOk;
  if (pageSize > 0) {
    // Creation keeps every page large enough for index nodes of 64-byte
    // keys; smaller pages (nodes of a few keys) get their header by hand.
    std::ofstream(path, std::ios::binary) << HeaderPage(fields, pageSize, length_);
    // The temporary stream was closed at the end of its statement, so the engine finds the whole
    // page on disk.
    QnOpen(path, handle_, err);
  } else {
    int32_t prealloc = 0;
    QnCreate(path, pageSize, prealloc, fields, 4, handle_, err);
  }
  Expect(err, "create");
}

void DatabaseBuilder::Index(const std::string& name, const std::vector<std::string>& fields, bool unique) {
  int16_t err = QnOk;
  QnCreateIndex(handle_, name, unique ? -1 : 0, fields, err);
  Expect(err, "index " + name);
}

std::string DatabaseBuilder::Record(const std::vector<std::string>& values) const {
  std::string record(static_cast<size_t>(length_), ' ');
  // Values beyond the last field are ignored. A value has to fit its field, since it is written at
  // its full size.
  for (size_t i = 0; i < values.size() && i < offsets_.size(); ++i)
    record.replace(static_cast<size_t>(offsets_[i]), values[i].size(), values[i]);
  return record;
}

std::string DatabaseBuilder::Long(int32_t value) {
  std::string bytes(4, '\0');
  // Lowest byte first: 258 becomes 02 01 00 00. The unsigned cast makes the shift well defined for
  // negative numbers.
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  return bytes;
}

std::string DatabaseBuilder::Padded(const std::string& text, size_t length) {
  std::string padded = text.substr(0, length);
  padded.resize(length, ' ');
  return padded;
}

int32_t DatabaseBuilder::Insert(std::string record) {
  int16_t err = QnOk;
  QnInsert(handle_, record.data(), 0, err);
  Expect(err, "insert");
  return QnGetCurrentAddress(handle_);
}

void DatabaseBuilder::Portion(int32_t address, size_t length) {
  int16_t err = QnOk;
  QnGoToRecord(handle_, address, err);
  std::string text(length, ' ');
  // The start depends on the length and each letter lies 7 after the last, so portions of
  // different lengths tend to differ: length 3 gives DKR.
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + (i * 7 + length) % 26);
  if (err == QnOk) QnPutVar(handle_, text, 0, err);
  Expect(err, "portion");
}

void DatabaseBuilder::Delete(int32_t address) {
  int16_t err = QnOk;
  QnSetIndex(handle_, "", err);
  // Each call runs only if the one before succeeded, so a failed move cannot delete whichever
  // record happened to be current.
  if (err == QnOk) QnGoToRecord(handle_, address, err);
  if (err == QnOk) QnDelete(handle_, err);
  Expect(err, "delete");
}

std::string DatabaseBuilder::Finish() {
  QnClose(handle_);
  handle_ = 0;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void DatabaseBuilder::Expect(int16_t err, const std::string& what) {
  if (err == QnOk) return;
  std::fprintf(stderr, "building %s: %s failed with %d\n", path_.c_str(), what.c_str(), err);
  ok_ = false;
}

}  // namespace fuzz
