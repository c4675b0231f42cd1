// A small database for the record, navigation and index tests: fields
// name (QnString 12), num (QnLong), id (QnAuto) and an optional filler that
// makes each record fill a data page on its own, created in a scratch
// directory and closed (then checked by the structural checker) at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbcheck.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace testdb {

namespace bytes = quarn::detail::bytes;
namespace layout = quarn::detail::layout;

inline constexpr int32_t kNameOffset = 0;
inline constexpr int32_t kNameLength = 12;
inline constexpr int32_t kNumOffset = 12;
inline constexpr int32_t kIdOffset = 16;
inline constexpr int32_t kBaseLength = 20;
// A filler this long leaves room for one slot per 1536-byte page.
inline constexpr int32_t kOneSlotFiller = 1000;

struct Options {
  int32_t filler = 0;       // bytes of an extra QnString field
  bool variable = false;    // a QnVariable field at the end
  int32_t pageSize = -1;    // as for QnCreate
};

// A record of the test layout.
struct Rec {
  std::string name;
  int32_t num = 0;
  int32_t id = 0;
};

class Database {
 public:
  explicit Database(const ScratchDir& dir, Options options = {}, const std::string& file = "test.dat")
      : path_(dir.File(file)), options_(options) {
    std::vector<QnFieldDef> fields = {{"name", QnString, kNameLength, 0},
                                      {"num", QnLong, 4, 0},
                                      {"id", QnAuto, 4, 0}};
    if (options.filler > 0) fields.push_back({"filler", QnString, options.filler, 0});
    if (options.variable) fields.push_back({"notes", QnVariable, 0, 0});
    int32_t pageSize = options.pageSize, prealloc = 0;
    int16_t err = 0;
    QnCreate(path_, pageSize, prealloc, fields, 4, handle_, err);
    EXPECT_EQ(err, 0) << "create";
    pageSize_ = pageSize;
  }
  ~Database() { Close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Closes the handle and checks the file's structure.
  void Close() {
    if (handle_ <= 0) return;
    QnClose(handle_);
    handle_ = 0;
    EXPECT_DATABASE_SOUND(path_);
  }

  int16_t handle() const { return handle_; }
  const std::string& path() const { return path_; }
  int32_t pageSize() const { return pageSize_; }
  int32_t recordLength() const { return kBaseLength + options_.filler; }

  std::vector<uint8_t> Bytes(const Rec& r) const {
    std::vector<uint8_t> b(static_cast<size_t>(recordLength()), ' ');
    std::memset(b.data(), ' ', b.size());
    std::memcpy(b.data() + kNameOffset, r.name.data(), std::min<size_t>(r.name.size(), kNameLength));
    bytes::PutLong(b.data(), kNumOffset, r.num);
    bytes::PutLong(b.data(), kIdOffset, r.id);
    return b;
  }
  static Rec FromBytes(const std::vector<uint8_t>& b) {
    Rec r;
    r.name = QnTrimText(std::string(reinterpret_cast<const char*>(b.data()) + kNameOffset, kNameLength));
    r.num = bytes::GetLong(b.data(), kNumOffset);
    r.id = bytes::GetLong(b.data(), kIdOffset);
    return r;
  }

  // Inserts a record; returns its address (0 on error, err in lastErr).
  int32_t Insert(const Rec& r, int16_t lockMode = 0) {
    std::vector<uint8_t> b = Bytes(r);
    QnInsert(handle_, b.data(), lockMode, lastErr);
    lastInserted = FromBytes(b);
    return lastErr == 0 ? QnGetCurrentAddress(handle_) : 0;
  }

  void Index(const std::string& name, const std::vector<std::string>& fields, bool unique = false) {
    int16_t err = 0;
    QnCreateIndex(handle_, name, unique ? -1 : 0, fields, err);
    ASSERT_EQ(err, 0) << "index " << name;
  }

  // The current record, read with lock mode 0.
  Rec Current(int16_t lockMode = 0) {
    std::vector<uint8_t> b(static_cast<size_t>(recordLength()));
    QnGetRecord(handle_, b.data(), lockMode, lastErr);
    return FromBytes(b);
  }

  // Every record of the index from QnFirst to the end (or from QnLast
  // backward), by name.
  std::vector<std::string> Walk(const std::string& index, bool backward = false) {
    int16_t err = 0;
    QnSetIndex(handle_, index, err);
    EXPECT_EQ(err, 0);
    if (backward) QnLast(handle_, err);
    EXPECT_EQ(err, 0);
    std::vector<std::string> names;
    while (QnGetCurrentAddress(handle_) != 0) {
      names.push_back(Current().name);
      if (backward)
        QnPrev(handle_, err);
      else
        QnNext(handle_, err);
      EXPECT_EQ(err, 0);
      if (err != 0 || names.size() > 100000) break;
    }
    return names;
  }

  int16_t lastErr = 0;
  Rec lastInserted;

 private:
  std::string path_;
  Options options_;
  int16_t handle_ = 0;
  int32_t pageSize_ = 0;
};

// The 4-byte key of a QnLong segment.
inline std::vector<uint8_t> LongKey(int32_t v) {
  std::vector<uint8_t> k(4);
  bytes::PutLong(k.data(), 0, v);
  return k;
}

// The key of the name field.
inline std::vector<uint8_t> NameKey(const std::string& name) {
  std::vector<uint8_t> k(kNameLength, ' ');
  std::memcpy(k.data(), name.data(), std::min<size_t>(name.size(), kNameLength));
  return k;
}

// An index definition entry as stored in the file.
struct StoredIndex {
  std::string name;
  int32_t root = 0;
  uint8_t dupFlag = 0;
  int16_t segments = 0;
  int32_t keyLength = 0;
  int16_t minimumFill = 0;
  int32_t firstPage = 0;
  int16_t useCount = 0;
  int32_t changeCounter = 0;
  int32_t size = 0;
};

struct StoredDefinitions {
  int32_t freeBytes = 0;  // of the index-definition page, -1 without one
  std::vector<StoredIndex> indexes;
};

inline StoredDefinitions ReadDefinitions(const std::string& path) {
  namespace d = layout::idxdef;
  StoredDefinitions defs;
  const std::string file = ReadWholeFile(path);
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  const int32_t pageSize = bytes::GetLong(p, layout::hdr::kPageSize);
  const int32_t defPage = bytes::GetLong(p, layout::hdr::kIndexDefPage);
  const int16_t count = bytes::GetWord(p, layout::hdr::kIndexCount);
  if (defPage == 0) {
    defs.freeBytes = -1;
    return defs;
  }
  const uint8_t* page = p + static_cast<size_t>(defPage) * static_cast<size_t>(pageSize);
  defs.freeBytes = bytes::GetLong(page, layout::idxpage::kFreeBytes);
  int32_t at = layout::idxpage::kEntries;
  for (int16_t i = 0; i < count; ++i) {
    StoredIndex e;
    e.name = QnTrimText(std::string(reinterpret_cast<const char*>(page + at), d::kNameLen));
    e.root = bytes::GetLong(page, at + d::kRoot);
    e.dupFlag = page[at + d::kDupFlag];
    e.segments = bytes::GetWord(page, at + d::kSegmentCount);
    e.keyLength = bytes::GetLong(page, at + d::kKeyLength);
    e.minimumFill = bytes::GetWord(page, at + d::kMinFill);
    e.firstPage = bytes::GetLong(page, at + d::kFirstPage);
    e.useCount = bytes::GetWord(page, at + d::kUseCount);
    e.changeCounter = bytes::GetLong(page, at + d::kChangeCounter);
    e.size = d::kFixedSize + layout::segment::kSize * e.segments;
    defs.indexes.push_back(e);
    at += e.size;
  }
  return defs;
}

}  // namespace testdb
