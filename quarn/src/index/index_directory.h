// The index directory: the names of a database's indexes, read from its
// index-definition page (kind 2):
//
//   page offset 0  word  2        2  long  0        6  long  free bytes
//              10        entries of 64 + 16 x segments bytes, packed
//
// An entry starts with its 30-byte blank-padded name; its segment count is
// the word at entry offset 35. Every walk checks that each entry lies inside
// the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Loads the names of every index of the current database, in entry order,
// into the engine's index-name table. 0; -11 entries that do not fit the
// page or a page of another kind; lock and page errors.
int16_t QnLoadIndexDirectory();

// Walks the entries of the index-definition page held in the page buffer
// (indexCount of them), calling visit with each entry's offset and size;
// visit returns false to stop. -11 when an entry does not fit the page.
int16_t QnWalkIndexEntries(int16_t indexCount,
                           const std::function<bool(int32_t offset, int32_t size)>& visit);
