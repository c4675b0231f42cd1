// Memory blocks: a table of 100 numbered heap blocks, sized in 16-byte
// paragraphs. Expanded memory never exists here: asking for it alone fails,
// and "either" falls through to conventional memory. A block's address never
// changes, so mapping it again costs nothing.
#include <new>

#include "os/code.h"
#include "os/service_state.h"

namespace quarn::detail {
namespace {

// Status the expanded-memory manager gives when it has no free pages; with no
// manager present every expanded request ends this way.
inline constexpr int16_t kEmsNoFreePages = 0x88;

MemoryBlock* FindBlock(int16_t number) {
  if (number <= 0) return nullptr;
  for (auto& b : ServiceTables().blocks)
    if (b.number == number) return &b;
  return nullptr;
}

// The lowest block number not in use, or 0 when all 100 are taken.
int16_t FreeBlockNumber() {
  for (int16_t n = 1; n <= kMemorySlots; ++n)
    if (FindBlock(n) == nullptr) return n;
  return 0;
}

MemoryBlock* FreeBlockEntry() {
  for (auto& b : ServiceTables().blocks)
    if (b.number == 0) return &b;
  return nullptr;
}

}  // namespace
}  // namespace quarn::detail

using namespace quarn::detail;

int16_t QnMemAlloc(int32_t& size, int16_t kind) {
  MemoryBlock* entry = FreeBlockEntry();
  if (entry == nullptr) {
    SetLastError(QnErrTableFull);
    return 0;
  }
  if (size <= 0) {
    size = kMaxBlockBytes;
    SetLastError(QnErrInvalid);
    return 0;
  }
  if (size > kMaxBlockBytes) {
    size = kMaxBlockBytes;
    SetLastError(QnErrInvalid);
    return 0;
  }
  if (kind == QnMemExpanded) {
    size = 0;  // the free expanded memory, in bytes
    SetLastError(static_cast<int16_t>(QnEmsBase + kEmsNoFreePages));
    return 0;
  }
  const int32_t paragraphs = (size + kParagraph - 1) / kParagraph;
  uint8_t* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(paragraphs) * kParagraph]();
  if (bytes == nullptr) {
    size = 0;
    SetLastError(QnOsGeneralFailure);
    return 0;
  }
  entry->number = FreeBlockNumber();
  entry->kind = QnMemConventional;
  entry->paragraphs = paragraphs;
  entry->bytes.reset(bytes);
  SetLastError(QnOk);
  return entry->number;
}

uint8_t* QnMemMap(int16_t block) {
  MemoryBlock* b = FindBlock(block);
  return b == nullptr ? nullptr : b->bytes.get();
}

int16_t QnMemFree(int16_t block) {
  MemoryBlock* b = FindBlock(block);
  if (b == nullptr) return QnErrInvalid;
  *b = MemoryBlock{};
  return QnOk;
}

void QnMemFreeAll() {
  for (auto& b : ServiceTables().blocks) b = MemoryBlock{};
}

int32_t QnMemSize(int16_t block) {
  MemoryBlock* b = FindBlock(block);
  return b == nullptr ? 0 : b->paragraphs * kParagraph;
}

int16_t QnEnsureBlock(int16_t& block, int32_t size, int16_t kind) {
  if (block != 0 && QnMemSize(block) >= size) return QnOk;
  if (block != 0) {
    if (QnMemFree(block) != QnOk) return QnErrCannotRelease;
    block = 0;
  }
  int32_t want = size;
  block = QnMemAlloc(want, kind);
  return block == 0 ? QnLastError() : QnOk;
}
