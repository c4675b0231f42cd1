// Field types and the record layout: the size each type takes in a record,
// the layout of a new field list, the stored field definitions (their
// entries are in format/field_entry.h) and the lookup of a field by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/code.h"
#include "pager/db.h"
#include "quarn/quarn.h"

namespace quarn::detail {

using FieldTable = std::vector<QnFieldEntry>;

// The bytes a field of that type takes in the record; -1 when the type takes
// its length from the definition and the length is below 1.
int32_t FieldSize(int16_t type, int32_t length);

// The number of definitions of a caller's list: up to its end or the first
// element whose name begins with a character code of 32 or less.
int16_t CountFieldDefs(const std::vector<QnFieldDef>& fields);

// Lays out a new field list: fills in every length and offset and gives the
// record length. -7 for an empty list or a QnVariable field that is not the
// only one or not the last; -21 for a field that takes its length from the
// definition with a length below 1.
Code LayoutFields(std::vector<QnFieldDef>& fields, int16_t& count, int32_t& recordLength,
                  int16_t& varFlag);

// Loads the database's field definitions into fields, under the header-page
// lock. Results: 0; lock and page errors; -11 for definitions that do not
// fit their pages or the record; -19 for a broken definition chain. fields
// is empty after a failure.
Code LoadFieldDefs(const Db& db, FieldTable& fields);

// The stored form of field definitions: the header values they depend on
// and each entry's bytes with its place in the file; the auto-increment
// counters apart (zeroed in the entries).
struct StoredFieldDefs {
  int32_t recordLength = 0;
  int16_t count = 0;
  std::vector<uint8_t> entries;    // 48 bytes each
  std::vector<int64_t> positions;  // file position of each entry
  std::vector<int32_t> counters;
  // Whether both decode to the same table, counters aside.
  bool SameDefinitions(const StoredFieldDefs& other) const;
};

// LoadFieldDefs for the loads that come again and again (an insert loads
// the definitions every time): every load reads the stored definitions as
// LoadFieldDefs does, under the header-page lock, and decodes them only
// when they differ from the ones the cache decoded last. A table is a
// function of the stored bytes alone (entry positions included), so one
// cache serves every database of the program and never gives a table that
// the file no longer holds.
class FieldDefsCache {
 public:
  Code Load(const Db& db, FieldTable& fields);

 private:
  bool decoded_ = false;  // table_ is the table of stored_
  StoredFieldDefs stored_;
  StoredFieldDefs gathered_;  // the load's own reads, compared with stored_
  FieldTable table_;
};

// Writes the laid-out field definitions where they belong (the header page
// while they fit, else record-definition pages) and the header's
// recordLength, fieldCount and varFlag; the caller holds the header-page
// lock. -17 when a record-definition page cannot be had.
Code WriteFieldDefs(const Db& db, const std::vector<QnFieldDef>& fields, int16_t count,
                    int32_t recordLength, int16_t varFlag);

// The index in the table of the first field of that name (compared without
// case after trailing blanks and NULs are cut), or -1.
int FindField(const FieldTable& fields, const std::string& name);

}  // namespace quarn::detail
