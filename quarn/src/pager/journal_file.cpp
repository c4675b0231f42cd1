#include "pager/journal_file.h"

#include "format/bytes.h"
#include "quarn/quarn.h"

namespace quarn::detail::journal {
namespace {

int32_t Crc(const uint8_t* bytes, int32_t length, int32_t crc = 0) {
  QnCrc32(bytes, length, crc);
  return crc;
}

int32_t RecordCrc(int32_t nonce, int32_t page, const uint8_t* image, int32_t pageSize) {
  uint8_t head[8];
  bytes::PutLong(head, 0, nonce);
  bytes::PutLong(head, 4, page);
  return Crc(image, pageSize, Crc(head, 8));
}

int16_t WriteAt(int16_t handle, int64_t at, const uint8_t* bytes, int32_t length) {
  if (const int16_t rc = QnFileSeek(handle, at); rc != QnOk) return rc;
  int32_t count = length;
  const int16_t rc = QnFileWrite(handle, bytes, count);
  if (rc != QnOk) return rc;
  return count == length ? QnOk : QnErrDiskFull;
}

// Reads length bytes at at; false when fewer are there.
bool ReadAt(int16_t handle, int64_t at, uint8_t* bytes, int32_t length, int16_t& rc) {
  rc = QnFileSeek(handle, at);
  if (rc != QnOk) return false;
  int32_t count = length;
  rc = QnFileRead(handle, bytes, count);
  if (rc == QnErrTableFull) rc = QnOk;  // a short read: the end of the file
  return rc == QnOk && count == length;
}

}  // namespace

std::string PathFor(const std::string& databasePath) {
  const auto slash = databasePath.find_last_of('/');
  const auto dot = databasePath.find_last_of('.');
  const bool hasExtension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? databasePath.substr(0, dot) : databasePath) + ".qnj";
}

int16_t WriteHeader(int16_t handle, const Header& header) {
  uint8_t head[kHeaderSize] = {};
  bytes::PutLong(head, 0, kMagic);
  bytes::PutLong(head, 4, header.pageSize);
  bytes::PutLong(head, 8, static_cast<int32_t>(header.sizeBefore & 0xFFFFFFFF));
  bytes::PutLong(head, 12, static_cast<int32_t>(header.sizeBefore >> 32));
  bytes::PutLong(head, 16, header.nonce);
  bytes::PutLong(head, 20, Crc(head, 20));
  return WriteAt(handle, 0, head, kHeaderSize);
}

int16_t AppendImage(int16_t handle, const Header& header, int64_t& end, int32_t page,
                    const uint8_t* image) {
  // One write per record: head and image together, so that a record is
  // either whole or shows itself cut short.
  std::vector<uint8_t> record(static_cast<size_t>(kRecordHead + header.pageSize));
  bytes::PutLong(record.data(), 0, page);
  bytes::PutLong(record.data(), 4, RecordCrc(header.nonce, page, image, header.pageSize));
  std::copy(image, image + header.pageSize, record.begin() + kRecordHead);
  const int16_t rc = WriteAt(handle, end, record.data(), static_cast<int32_t>(record.size()));
  if (rc == QnOk) end += static_cast<int64_t>(record.size());
  return rc;
}

int16_t ReadJournal(int16_t handle, int32_t pageSize, int32_t nonce, Contents& contents) {
  contents = Contents{};
  uint8_t head[kHeaderSize];
  int16_t rc = QnOk;
  if (!ReadAt(handle, 0, head, kHeaderSize, rc)) return rc;
  if (bytes::GetLong(head, 0) != kMagic || bytes::GetLong(head, 20) != Crc(head, 20)) return QnOk;
  Header& h = contents.header;
  h.pageSize = bytes::GetLong(head, 4);
  h.sizeBefore = static_cast<int64_t>(static_cast<uint32_t>(bytes::GetLong(head, 8))) |
                 (static_cast<int64_t>(bytes::GetLong(head, 12)) << 32);
  h.nonce = bytes::GetLong(head, 16);
  if (h.pageSize != pageSize || h.nonce != nonce || h.sizeBefore < 0) return QnOk;
  contents.valid = true;
  std::vector<uint8_t> record(static_cast<size_t>(kRecordHead + pageSize));
  for (int64_t at = kHeaderSize;; at += static_cast<int64_t>(record.size())) {
    if (!ReadAt(handle, at, record.data(), static_cast<int32_t>(record.size()), rc)) return rc;
    const int32_t page = bytes::GetLong(record.data(), 0);
    const uint8_t* image = record.data() + kRecordHead;
    if (bytes::GetLong(record.data(), 4) != RecordCrc(nonce, page, image, pageSize)) return QnOk;
    contents.images.push_back({page, std::vector<uint8_t>(image, image + pageSize)});
  }
}

int16_t EmptyJournal(int16_t handle) { return QnFileTruncate(handle, 0); }

}  // namespace quarn::detail::journal
