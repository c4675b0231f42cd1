/*
 * Encodes, decodes and clears the rollback journal. AppendJournal lays the header and records out
 * in one buffer, and ReadJournal walks them back until a record is short or its CRC does not fit
 * the header's nonce and salt. The caller carries the end offset: 0 asks for a header, a
 * successful append moves it on, and EmptyJournal uses it to decide on a cut. The mark
 * EmptyJournal writes is what JournalHasHeader later hands back.
 */
#include "pager/journal_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "format/bytes.h"
#include "format/header.h"
#include "os/random_draw.h"
#include "pager/file_io.h"
#include "quarn/quarn.h"

namespace quarn::detail {
namespace {

constexpr int32_t kPageSizeAt = 4;
constexpr int32_t kSizeBeforeAt = 8;
constexpr int32_t kNonceAt = 16;
constexpr int32_t kSaltAt = 20;
constexpr int32_t kNameAt = 24;
// The CRC starts where the name ends (24 + 64 = 88) and covers the bytes before it. The emptied
// mark starts at the same offset, so these bytes are a CRC only under a valid magic.
constexpr int32_t kHeaderCrcAt = 88;

int32_t Crc(const uint8_t* bytes, int32_t length, int32_t crc = 0) {
  QnCrc32(bytes, length, crc);
  return crc;
}

// The image's CRC continues from that of the 12-byte head, so an image under another page number,
// nonce or salt does not match.
int32_t RecordCrc(const JournalHeader& h, int32_t page, const uint8_t* image) {
  uint8_t head[12];
  bytes::PutLong(head, 0, h.nonce);
  bytes::PutLong(head, 4, h.salt);
  bytes::PutLong(head, 8, page);
  return Crc(image, h.pageSize, Crc(head, 12));
}

void PutHeader(uint8_t* out, const JournalHeader& h) {
  std::fill(out, out + kJournalHeaderSize, uint8_t{0});
  bytes::PutLong(out, 0, kJournalMagic);
  bytes::PutLong(out, kPageSizeAt, h.pageSize);
  bytes::PutLong(out, kSizeBeforeAt, static_cast<int32_t>(h.sizeBefore & 0xFFFFFFFF));
  bytes::PutLong(out, kSizeBeforeAt + 4, static_cast<int32_t>(h.sizeBefore >> 32));
  bytes::PutLong(out, kNonceAt, h.nonce);
  bytes::PutLong(out, kSaltAt, h.salt);
  // A name of 64 bytes or more fills the field and leaves no NUL after it; GetHeader then stops at
  // the field's end.
  const size_t nameLength = std::min<size_t>(h.name.size(), kJournalNameLength);
  std::copy_n(h.name.begin(), nameLength, out + kNameAt);
  bytes::PutLong(out, kHeaderCrcAt, Crc(out, kHeaderCrcAt));
}

// False for bytes that are no whole header.
bool GetHeader(const uint8_t* in, JournalHeader& h) {
  if (bytes::GetLong(in, 0) != kJournalMagic ||
      bytes::GetLong(in, kHeaderCrcAt) != Crc(in, kHeaderCrcAt))
    return false;
  h.pageSize = bytes::GetLong(in, kPageSizeAt);
  // The low long goes through uint32_t first: sign-extended, a low half of 0x80000000 would set
  // all the upper 32 bits.
  h.sizeBefore = static_cast<int64_t>(static_cast<uint32_t>(bytes::GetLong(in, kSizeBeforeAt))) |
                 (static_cast<int64_t>(bytes::GetLong(in, kSizeBeforeAt + 4)) << 32);
  h.nonce = bytes::GetLong(in, kNonceAt);
  h.salt = bytes::GetLong(in, kSaltAt);
  const char* name = reinterpret_cast<const char*>(in + kNameAt);
  h.name.assign(name, std::find(name, name + kJournalNameLength, '\0'));
  // ReadJournal sizes its record buffer from pageSize, so a matching CRC alone is not enough.
  return PageSizeValid(h.pageSize) && h.sizeBefore >= 0;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string JournalPathFor(const std::string& databasePath) {
  const auto slash = databasePath.find_last_of('/');
  const auto dot = databasePath.find_last_of('.');
  // The dot must lie in the last path element and, after a slash, not open it: data/a.db gives
  // data/a.qnj, but v1.2/a gives v1.2/a.qnj and data/.db gives data/.db.qnj.
  const bool hasExtension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? databasePath.substr(0, dot) : databasePath;
  // A database called x.qnj keeps its journal in x.qnj.qnj, never in itself.
  if (hasExtension && SameNameIgnoringCase(databasePath.substr(dot), ".qnj"))
    return databasePath + ".qnj";
  return stem + ".qnj";
}

std::string JournalNameFor(const std::string& databasePath) {
  const auto slash = databasePath.find_last_of('/');
  const std::string name =
      slash == std::string::npos ? databasePath : databasePath.substr(slash + 1);
  return name.substr(0, kJournalNameLength);
}

bool JournalHeader::Names(const std::string& databasePath) const {
  return SameNameIgnoringCase(name, JournalNameFor(databasePath));
}

Code AppendJournal(int16_t journal, const JournalHeader& header, int64_t& end,
                   const std::vector<const JournalImage*>& images, WriteBuffer& buffer) {
  const size_t record = static_cast<size_t>(kJournalRecordHead + header.pageSize);
  const size_t head = end == 0 ? kJournalHeaderSize : 0;
  // With 4096-byte pages, two images at end 0 take 96 + 2 * 4104 = 8304 bytes; the next append
  // starts at 8304 without a header. At end 0 the header is written even when there are no images.
  const size_t length = head + record * images.size();
  if (length == 0) return QnOk;
  // Every byte is written below: the buffer needs no zeros first.
  uint8_t* const out = buffer.Get(length);
  if (head > 0) PutHeader(out, header);
  uint8_t* at = out + head;
  for (const JournalImage* image : images) {
    bytes::PutLong(at, 0, image->page);
    bytes::PutLong(at, 4, RecordCrc(header, image->page, image->bytes.data()));
    std::copy_n(image->bytes.begin(), header.pageSize, at + kJournalRecordHead);
    at += record;
  }
  const Code rc = WriteFileAt(journal, end, out, static_cast<int32_t>(length));
  // After a failed write end stays put, so the next append begins at the same offset.
  if (rc.ok()) end += static_cast<int64_t>(length);
  return rc;
}

Code ReadJournal(int16_t journal, JournalContents& contents) {
  contents = JournalContents{};
  uint8_t head[kJournalHeaderSize];
  int32_t done = 0;
  if (const Code rc = ReadFileAt(journal, 0, head, kJournalHeaderSize, done); !rc.ok()) return rc;
  if (done < kJournalHeaderSize || !GetHeader(head, contents.header)) return QnOk;
  contents.valid = true;
  const JournalHeader& h = contents.header;
  std::vector<uint8_t> record(static_cast<size_t>(kJournalRecordHead + h.pageSize));
  const auto length = static_cast<int32_t>(record.size());
  for (int64_t at = kJournalHeaderSize;; at += length) {
    if (const Code rc = ReadFileAt(journal, at, record.data(), length, done); !rc.ok()) return rc;
    if (done < length) return QnOk;
    const int32_t page = bytes::GetLong(record.data(), 0);
    const uint8_t* image = record.data() + kJournalRecordHead;
    if (bytes::GetLong(record.data(), 4) != RecordCrc(h, page, image)) return QnOk;
    contents.images.push_back({page, std::vector<uint8_t>(image, image + h.pageSize)});
  }
}

Code JournalHasHeader(int16_t journal, bool& has, uint64_t& emptiedMark) {
  has = false;
  emptiedMark = 0;
  uint8_t head[kJournalHeaderSize];
  int32_t done = 0;
  if (const Code rc = ReadFileAt(journal, 0, head, kJournalHeaderSize, done); !rc.ok()) return rc;
  JournalHeader ignored;
  has = done == kJournalHeaderSize && GetHeader(head, ignored);
  // The first 88 bytes must all be zero: in a damaged header the bytes at 88 may be an old CRC,
  // which must not pass for a mark.
  if (done == kJournalHeaderSize && !has &&
      std::all_of(head, head + kJournalEmptiedMark, [](uint8_t b) { return b == 0; }))
    std::memcpy(&emptiedMark, head + kJournalEmptiedMark, sizeof emptiedMark);
  return QnOk;
}

Code EmptyJournal(int16_t journal, int64_t end, uint64_t& mark) {
  mark = 0;
  // Cutting comes first: a program that ends between the two steps leaves an empty file, which
  // already counts as an empty journal.
  if (end > kJournalKeptBytes)
    if (const Code rc = QnFileTruncate(journal, 0); !rc.ok()) return rc;
  // Zero stands for no mark, so a zero draw is repeated.
  uint64_t drawn = 0;
  while (drawn == 0) drawn = uint64_t{DrawRandom()} << 32 | DrawRandom();
  uint8_t emptied[kJournalHeaderSize] = {};
  std::memcpy(emptied + kJournalEmptiedMark, &drawn, sizeof drawn);
  if (const Code rc = WriteFileAt(journal, 0, emptied, kJournalHeaderSize); !rc.ok()) return rc;
  mark = drawn;
  return QnOk;
}

}  // namespace quarn::detail
