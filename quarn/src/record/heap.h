// Heap pages: byte strings of varying length kept as chains of pieces, one
// piece per directory entry. Kind 5 pages hold the variable-length portions
// of records (on the heap-page chain), kind 8 pages the duplicate lists of
// an index (on the index's page chain).
//
//   page offset 0   word  kind (5 or 8)
//               2   long  next page of the page's chain
//               6   long  kind 8: previous page of the index's chain; kind 5: 0
//              10   long  free bytes of the data area
//              14         directory: D = heapDirEntries entries of 32 bytes
//     14 + 32 x D         data area: the pieces' bytes packed from its start
//
//   entry offset 0  long  back link: the owner for the first piece, else
//                         the piece before (0 marks a free entry)
//                6  long  next piece, 0 for the last
//               10  long  offset of the piece's bytes in the page
//               14  long  length of the piece
//               18  long  CRC-32 of the piece's bytes
//               22  long  total length (portions: the whole portion's)
//               26  word  sequence number: 0 for the first piece, then 1, 2 ...
//
// A piece address is a record address: heap page number high, entry offset
// low.
#pragma once

#include <cstdint>

// Geometry of the current database's heap pages.
int32_t QnHeapDirEntries();
int32_t QnHeapDataStart();    // 14 + 32 x D
int32_t QnHeapLargestPiece(); // page size - 32 x D - 14: the free bytes of a new page

// True when offset is the offset of one of the D directory entries.
bool QnHeapEntryOffsetValid(int32_t offset);

// Reads the heap page and finds its first free directory entry: entryIndex
// from 0 (-1 when every entry is in use) and its offset. 0 or a page I/O
// error; -11 for a page that is not a heap page or has no directory.
int16_t QnHeapFindEntry(int32_t page, int16_t& entryIndex, int32_t& entryOffset);

// Frees every piece of a chain, from firstPiece along the next-piece links,
// each under the lock of its page: the bytes after the piece move down over
// it, the entries behind it follow, the entry is cleared. Errors: -34 an
// address that leads to no entry in use of a heap page, -19 a chain that
// does not end or whose pieces are out of sequence; page I/O errors.
int16_t QnHeapFreeChain(int32_t firstPiece);
