// Field types and the record layout: the size each type takes in a record,
// the layout of a new field list, the stored field definitions and the
// lookup of a field by name.
//
// Stored field definition (48 bytes), in the header page from offset 192
// while defPageCount is 0, else in record-definition pages (kind 1) from
// offset 32, chained from firstDefPage:
//   0  30 bytes  name, NUL-padded     30  long  length
//   34 word      type code            36  long  auto-increment counter
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/quarn.h"

// The bytes a field of that type takes in the record; -1 when the type takes
// its length from the definition and the length is below 1.
int32_t QnFieldSize(int16_t type, int32_t length);

// The number of definitions of a caller's list: up to its end or the first
// element whose name begins with a character code of 32 or less.
int16_t QnCountFieldDefs(const std::vector<QnFieldDef>& fields);

// Lays out a new field list: fills in every length and offset and gives the
// record length. -7 for an empty list or a QnVariable field that is not the
// only one or not the last; -21 for a field that takes its length from the
// definition with a length below 1.
int16_t QnLayoutFields(std::vector<QnFieldDef>& fields, int16_t& count, int32_t& recordLength,
                       int16_t& varFlag);

// Loads the current database's field definitions into the engine's field
// table. Results: 0; lock and page errors; -11 for definitions that do not
// fit their pages or the record; -19 for a broken definition chain.
int16_t QnLoadFieldDefs();

// The index in the field table of the first field of that name (compared
// without case after trailing blanks and NULs are cut), or -1.
int QnFindField(const std::string& name);
