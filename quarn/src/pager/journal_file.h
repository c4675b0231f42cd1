// The rollback journal file beside a database: the images that pages had
// before the change being written out, so that a change cut short by a
// crash can be taken back.
//
// Layout (little-endian), at file offset 0 a header of kJournalHeaderSize
// bytes:
//   0  long  kJournalMagic
//   4  long  page size of the change's pages
//   8  8 bytes  database file size in bytes before the change (low long,
//               high long)
//  16  long  nonce: the same long stands in the database header
//            (layout::hdr::kJournalNonce)
//  20  long  salt: drawn anew for every change
//  24  64 bytes  the database file's name (its last path element,
//               NUL-padded): names of two databases that differ only in
//               their extension lead to one journal name
//  88  long  CRC-32 of bytes 0..87
//  92  long  zero
// then records of kJournalRecordHead + page size bytes, one per page:
//   0  long  page number
//   4  long  CRC-32 of the nonce, the salt, the page number and the image
//   8  image (page size bytes)
// Records are appended and never rewritten. A record cut short or with a
// wrong CRC ends the journal there: it was being written when the program
// ended (so the database page it stands for was not yet written), or it is
// left from an earlier, longer change (whose salt was another).
//
// A journal is emptied by overwriting its header: zeros (so no header),
// except at offset 88 an emptied mark, 8 bytes drawn anew at every emptying
// and never all zero. The file keeps its blocks, so the next change's
// journal is written (and synced) without the file system allocating
// anything. An empty file, or one whose header is not whole or not valid,
// is an empty journal; one emptied by a program that wrote no mark (all
// zeros) has the mark 0.
//
// The mark tells a reader that no change began or ended since it last
// looked: every change writes its header before its first page and
// empties the journal after its last, and every emptying writes a new mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/code.h"
#include "pager/spare_buffers.h"

namespace quarn::detail {

inline constexpr int32_t kJournalMagic = 0x4A4E5131;  // "1QNJ" read as bytes
inline constexpr int32_t kJournalHeaderSize = 96;
inline constexpr int32_t kJournalRecordHead = 8;
inline constexpr int32_t kJournalNameLength = 64;
inline constexpr int32_t kJournalEmptiedMark = 88;
// A journal file longer than this (after a large change) is cut to nothing
// when it is emptied, so that it holds no more disk than a usual change needs.
inline constexpr int64_t kJournalKeptBytes = int64_t{1} << 20;

// The database name with its extension (after the last dot of the last
// path element) replaced by .qnj; a name without one gets .qnj added, and
// so does a database whose own extension is .qnj.
std::string JournalPathFor(const std::string& databasePath);

// The last path element of a database name, as a journal header keeps it.
std::string JournalNameFor(const std::string& databasePath);

struct JournalHeader {
  int32_t pageSize = 0;
  int64_t sizeBefore = 0;
  int32_t nonce = 0;
  int32_t salt = 0;
  std::string name;  // at most kJournalNameLength bytes
  bool operator==(const JournalHeader&) const = default;
  // Whether the header names the database of this name (the comparison is
  // blind to case, as the file names of a shared drive are).
  bool Names(const std::string& databasePath) const;
};

struct JournalImage {
  int32_t page = 0;
  std::vector<uint8_t> bytes;  // a page of the header's page size
};

// What a journal file holds: a whole header, and every whole record after
// it (for which the header's page size and nonce are used).
struct JournalContents {
  bool valid = false;  // a whole header was found
  JournalHeader header;
  std::vector<JournalImage> images;
};

// Appends the records of images at offset end (which then moves past
// them), headed by the header when end is 0, in one write through buffer so
// that a crash leaves a prefix of it.
Code AppendJournal(int16_t journal, const JournalHeader& header, int64_t& end,
                   const std::vector<const JournalImage*>& images, WriteBuffer& buffer);

// Reads a journal. I/O errors are returned; damage is never an error, it
// just ends what counts.
Code ReadJournal(int16_t journal, JournalContents& contents);

// Whether the journal holds a whole header (it is not empty), and the
// emptied mark of one that does not (0 when it has none).
Code JournalHasHeader(int16_t journal, bool& has, uint64_t& emptiedMark);

// Empties the journal, which was written up to end: its header is
// overwritten with a new emptied mark, which mark receives; a file that
// grew past kJournalKeptBytes is cut to that header alone first.
Code EmptyJournal(int16_t journal, int64_t end, uint64_t& mark);

}  // namespace quarn::detail
