// The rollback journal file beside a database: the images that pages had
// before the change under way first wrote them.
//
// Layout (little-endian), at file offset 0 a header of kHeaderSize bytes:
//   0  long  kMagic
//   4  long  page size of the database
//   8  8 bytes  database file size in bytes before the change (low long,
//               high long)
//  16  long  nonce: the same long stands in the database header
//            (layout::hdr::kJournalNonce); a journal with another nonce
//            belongs to another file of that name and is never applied
//  20  long  CRC-32 of bytes 0..19
//  24  8 bytes zero
// then records of 8 + page size bytes, one per journaled page:
//   0  long  page number
//   4  long  CRC-32 of the nonce, the page number and the image
//   8  image (page size bytes)
// Records are appended and never rewritten. A record cut short or with a
// wrong CRC ends the journal there: it was being written when the program
// ended, so the database page it stands for was not yet written. An empty
// file is an empty journal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::detail::journal {

inline constexpr int32_t kMagic = 0x4A4E5131;  // "1QNJ" read as bytes
inline constexpr int32_t kHeaderSize = 32;
inline constexpr int32_t kRecordHead = 8;

// The database name with its extension (after the last dot of the last
// path element) replaced by .qnj; a name without one gets .qnj added.
std::string PathFor(const std::string& databasePath);

struct Header {
  int32_t pageSize = 0;
  int64_t sizeBefore = 0;
  int32_t nonce = 0;
  bool operator==(const Header&) const = default;
};

struct PageImage {
  int32_t page = 0;
  std::vector<uint8_t> bytes;
};

// What a journal file holds: a header that belongs to the database, and
// every whole record after it.
struct Contents {
  bool valid = false;  // a header of this database (page size and nonce)
  Header header;
  std::vector<PageImage> images;
};

// Writes a fresh header at offset 0 of an empty journal.
int16_t WriteHeader(int16_t handle, const Header& header);

// Appends the record of one page at offset end (which then moves past it).
int16_t AppendImage(int16_t handle, const Header& header, int64_t& end, int32_t page,
                    const uint8_t* image);

// Reads a journal: valid only when its header is whole and names this
// page size and nonce. I/O errors are returned; damage is never an error,
// it just ends what counts.
int16_t ReadJournal(int16_t handle, int32_t pageSize, int32_t nonce, Contents& contents);

// Empties the journal (cuts it to 0 bytes).
int16_t EmptyJournal(int16_t handle);

}  // namespace quarn::detail::journal
