#include "pager/page_buffer.h"

#include "format/layout.h"

namespace quarn::detail {

namespace {

// The page buffer may lie in expanded memory when a manager offers it; the
// work block is always conventional memory.
constexpr int16_t kPageBufferKind = QnMemEither;

int32_t AtLeastASector(int32_t size) {
  return size > layout::kSectorSize ? size : layout::kSectorSize;
}

}  // namespace

Code PageBuffer::Allocate() {
  int32_t size = layout::kSectorSize;
  pageBlock_ = QnMemAlloc(size, kPageBufferKind);
  if (pageBlock_ == 0) return QnLastError();
  size = layout::kSectorSize;
  workBlock_ = QnMemAlloc(size, QnMemConventional);
  if (workBlock_ == 0) {
    const Code rc = QnLastError();
    Free();
    return rc;
  }
  return QnOk;
}

void PageBuffer::Free() {
  // Both numbers are blocks this buffer allocated: freeing them cannot fail.
  if (pageBlock_ != 0) Ignore(QnMemFree(pageBlock_));
  if (workBlock_ != 0) Ignore(QnMemFree(workBlock_));
  Forget();
}

void PageBuffer::Forget() {
  pageBlock_ = 0;
  workBlock_ = 0;
}

Code PageBuffer::Ensure(int32_t pageSize, int32_t recordLength) {
  if (const Code rc = QnEnsureBlock(pageBlock_, AtLeastASector(pageSize), kPageBufferKind); !rc.ok())
    return rc;
  return QnEnsureBlock(workBlock_, AtLeastASector(recordLength), QnMemConventional);
}

uint8_t* PageBuffer::Page(int32_t pageSize, Code& rc) {
  rc = QnEnsureBlock(pageBlock_, AtLeastASector(pageSize), kPageBufferKind);
  return rc.ok() ? QnMemMap(pageBlock_) : nullptr;
}

uint8_t* PageBuffer::Work(int32_t size, Code& rc) {
  rc = QnEnsureBlock(workBlock_, AtLeastASector(size), QnMemConventional);
  return rc.ok() ? QnMemMap(workBlock_) : nullptr;
}

}  // namespace quarn::detail
