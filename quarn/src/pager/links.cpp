/*
 * Seeks and transfers small byte ranges, and builds integer access, swaps and copies on those two
 * calls. The first failing step's code is returned at once, so writes made before it stay in the
 * file. Swaps and copies read what they need into a temporary block before they write.
 */
#include "pager/links.h"


#include "format/bytes.h"
#include "quarn/quarn.h"

namespace {

// A temporary memory block for one primitive, given back when it goes out
// of scope.
class TempBlock {
 public:
  // A failed allocation leaves number_ at 0; bytes() then gives nullptr and the caller returns
  // QnLastError().
  explicit TempBlock(int32_t size) {
    int32_t want = size;
    number_ = QnMemAlloc(want, QnMemConventional);
  }
  ~TempBlock() {
    if (number_ != 0) QnMemFree(number_);
  }
  // A copy would free the same block a second time.
  TempBlock(const TempBlock&) = delete;
  TempBlock& operator=(const TempBlock&) = delete;
  uint8_t* bytes() const { return number_ == 0 ? nullptr : QnMemMap(number_); }

 private:
  int16_t number_ = 0;
};

}  // namespace

int16_t QnReadBytes(int16_t fileHandle, int64_t position, void* buffer, int32_t length) {
  if (const int16_t rc = QnFileSeek(fileHandle, position); rc != QnOk) return rc;
  int32_t count = length;
  const int16_t rc = QnFileRead(fileHandle, buffer, count);
  // The file service's code for a transfer cut short is turned into the one callers expect for a
  // short page.
  return rc == QnErrTableFull ? QnErrShortPage : rc;
}

int16_t QnWriteBytes(int16_t fileHandle, int64_t position, const void* buffer, int32_t length) {
  if (const int16_t rc = QnFileSeek(fileHandle, position); rc != QnOk) return rc;
  int32_t count = length;
  const int16_t rc = QnFileWrite(fileHandle, buffer, count);
  return rc == QnErrTableFull ? QnErrDiskFull : rc;
}

namespace {

// A little-endian integer of N bytes at a file position.
template <typename T, int32_t N, T (*Get)(const uint8_t*, int32_t)>
int16_t ReadFileInteger(int16_t fileHandle, int64_t position, T& value) {
  uint8_t raw[N] = {};
  const int16_t rc = QnReadBytes(fileHandle, position, raw, N);
  // A failed read yields 0, even if some of the bytes did arrive.
  value = rc == QnOk ? Get(raw, 0) : 0;
  return rc;
}

template <int32_t N, void (*Put)(uint8_t*, int32_t, int32_t)>
int16_t WriteFileInteger(int16_t fileHandle, int64_t position, int32_t value) {
  uint8_t raw[N];
  Put(raw, 0, value);
  return QnWriteBytes(fileHandle, position, raw, N);
}

}  // namespace

int16_t QnReadFileWord(int16_t fileHandle, int64_t position, int16_t& value) {
  return ReadFileInteger<int16_t, 2, bytes::GetWord>(fileHandle, position, value);
}

int16_t QnWriteFileWord(int16_t fileHandle, int64_t position, int16_t value) {
  return WriteFileInteger<2, bytes::PutWord>(fileHandle, position, value);
}

int16_t QnReadFileLong(int16_t fileHandle, int64_t position, int32_t& value) {
  return ReadFileInteger<int32_t, 4, bytes::GetLong>(fileHandle, position, value);
}

int16_t QnWriteFileLong(int16_t fileHandle, int64_t position, int32_t value) {
  return WriteFileInteger<4, bytes::PutLong>(fileHandle, position, value);
}

int16_t QnSwapFields(int16_t fileHandle, int64_t a, int64_t b, int32_t length) {
  // One block holds both fields: with length 4, a's bytes lie at 0 to 3 and b's at 4 to 7. Both
  // are read before either is written, since the first write destroys a's old bytes. If the second
  // write fails, a already holds b's bytes.
  TempBlock temp(2 * length);
  uint8_t* both = temp.bytes();
  if (both == nullptr) return QnLastError();
  uint8_t* atA = both;
  uint8_t* atB = both + length;
  if (const int16_t rc = QnReadBytes(fileHandle, a, atA, length); rc != QnOk) return rc;
  if (const int16_t rc = QnReadBytes(fileHandle, b, atB, length); rc != QnOk) return rc;
  if (const int16_t rc = QnWriteBytes(fileHandle, a, atB, length); rc != QnOk) return rc;
  return QnWriteBytes(fileHandle, b, atA, length);
}

int16_t QnCopyField(int16_t fileHandle, int64_t a, int64_t b, int32_t length) {
  TempBlock temp(length);
  uint8_t* bytesAtB = temp.bytes();
  if (bytesAtB == nullptr) return QnLastError();
  if (const int16_t rc = QnReadBytes(fileHandle, b, bytesAtB, length); rc != QnOk) return rc;
  return QnWriteBytes(fileHandle, a, bytesAtB, length);
}

int16_t QnSwapFieldPair(int16_t fileHandle, int64_t a, int64_t b, int64_t c, int32_t length) {
  if (const int16_t rc = QnSwapFields(fileHandle, a, b, length); rc != QnOk) return rc;
  // With a = 100, b = 200, c = 300 and length 4, the first call swaps 100 with 200 and this one
  // 304 with 204.
  return QnSwapFields(fileHandle, c + length, b + length, length);
}

int16_t QnCopyFieldPair(int16_t fileHandle, int64_t a, int64_t b, int64_t c, int32_t length) {
  if (const int16_t rc = QnCopyField(fileHandle, a, b, length); rc != QnOk) return rc;
  // With a = 100, b = 200, c = 300 and length 4, bytes 200 to 203 land at 100 and bytes 204 to 207
  // at 304.
  return QnCopyField(fileHandle, c + length, b + length, length);
}
