// Heap pages: their geometry, the search for a free directory entry and the
// freeing of chains of pieces.
#include <gtest/gtest.h>

#include <cstring>

#include "format/bytes.h"
#include "pager/chains.h"
#include "engine_fixture.h"
#include "api/handles.h"
#include "pager/heap_space.h"
#include "pager/heap_space.h"
#include "pager/heap_space.h"
#include "pager/heap_space.h"
#include "record/heap.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

using namespace quarn::detail;

namespace {

namespace he = layout::heapentry;

// Pieces are built through the engine's page buffer, while links and results are written and read
// in the file itself. Make comes first, since the file offsets are computed from ps.
class Heap : public EngineTest {
 protected:
  void Make(int32_t pageSize) {
    const int16_t h = MakeRaw("h.dat", pageSize, 20);
    ASSERT_EQ(SelectHandle(h, "", false, false), 0);
    ps = pageSize;
  }
  // A new heap page on the heap-page chain.
  int32_t NewHeapPage() {
    int32_t page = 0;
    EXPECT_EQ(AllocPage(CurrentDb(), page), 0);
    EXPECT_EQ(PageList(CurrentDb(), page, layout::kind::kHeap, 1, PageLockMode::kNone), 0);
    EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kRead, PageLockMode::kNone), 0);
    Code rc;
    uint8_t* buffer = PageBytes(CurrentDb(), rc);
    // The page starts with all its data space free: 1536 - 14 - 4 * 32 = 1394 bytes for a page of
    // 1536. AddPiece derives its write position from this count, so it has to be right before the
    // first piece.
    bytes::PutLong(buffer, layout::heap::kFreeBytes, CurrentDb().Heap().LargestPiece());
    EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kWrite, PageLockMode::kNone), 0);
    return page;
  }
  // Appends a piece to a heap page in the file, as a portion writer does;
  // its address.
  int32_t AddPiece(int32_t page, const std::string& bytesOfPiece, int32_t backLink, int16_t sequence) {
    int32_t entry = 0;
    EXPECT_EQ(FindFreeHeapEntry(CurrentDb(), page, entry), 0);
    EXPECT_NE(entry, 0);
    Code rc;
    // Nothing is read here: the search above has left the page in the buffer.
    uint8_t* buffer = PageBytes(CurrentDb(), rc);
    const int32_t freeBytes = bytes::GetLong(buffer, layout::heap::kFreeBytes);
    // Pieces are packed upwards from the end of the directory, with the free bytes behind them.
    // The first lands at 1536 - 1394 = 142; after 100 bytes the next lands at 242.
    const int32_t at = ps - freeBytes;
    std::memcpy(buffer + at, bytesOfPiece.data(), bytesOfPiece.size());
    const int32_t length = static_cast<int32_t>(bytesOfPiece.size());
    bytes::PutLong(buffer, layout::heap::kFreeBytes, freeBytes - length);
    int32_t crc = 0;
    bytes::PutLong(buffer, entry + he::kBackLink, backLink);
    bytes::PutLong(buffer, entry + he::kDataOffset, at);
    bytes::PutLong(buffer, entry + he::kLength, length);
    bytes::PutLong(buffer, entry + he::kCrc, QnCrc32(bytesOfPiece.data(), length, crc));
    bytes::PutLong(buffer, entry + he::kTotalLength, length);
    bytes::PutWord(buffer, entry + he::kSequence, sequence);
    EXPECT_EQ(PageIo(CurrentDb(), page, Transfer::kWrite, PageLockMode::kNone), 0);
    // The address names the directory entry, not the data, so it stays valid when the data moves.
    return layout::MakeAddress(page, entry);
  }
  void Chain(int32_t from, int32_t to) {
    // The product is taken in 64 bits because page number times page size can exceed 32. An entry
    // at offset 14 of page 2 starts at 2 * 1536 + 14 = 3086.
    PutFileLong(path, int64_t{layout::AddressPage(from)} * ps + layout::AddressOffset(from) + he::kNextPiece, to);
  }
  int32_t Entry(int32_t piece, int32_t field) {
    return FileLong(path, int64_t{layout::AddressPage(piece)} * ps + layout::AddressOffset(piece) + field);
  }
  std::string Bytes(int32_t page, int32_t offset, size_t length) {
    return ReadWholeFile(path).substr(static_cast<size_t>(int64_t{page} * ps + offset), length);
  }
  int32_t ps = 0;
  // The base class is constructed first, so dir is ready for this initializer.
  std::string path = dir.File("h.dat");
};

TEST_F(Heap, GeometryFollowsThePageSize) {
  struct Case {
    int32_t pageSize;
    int32_t entries;
    int32_t largest;
  };
  // The largest piece is the page less 14 bytes and 32 for each entry: 512 - 14 - 32 = 466, and
  // 65024 - 14 - 203 * 32 = 58514.
  for (const Case& c : {Case{1536, 4, 1394}, Case{512, 1, 466}, Case{65024, 203, 58514}}) {
    // The rounds share one file name, so the previous database is closed and removed first.
    QnCloseAll();
    std::remove(path.c_str());
    Make(c.pageSize);
    EXPECT_EQ(CurrentDb().heapDirEntries, c.entries);
    EXPECT_EQ(CurrentDb().Heap().LargestPiece(), c.largest);
  }
}

TEST_F(Heap, FindEntryGivesTheFirstFreeEntryOrNone) {
  Make(1536);
  const int32_t page = NewHeapPage();
  for (int16_t i = 0; i < 4; ++i) {
    int32_t offset = 0;
    ASSERT_EQ(FindFreeHeapEntry(CurrentDb(), page, offset), 0);
    // The offsets run 14, 46, 78, 110. Finding an entry does not reserve it; the back link that
    // AddPiece stores does.
    EXPECT_EQ(offset, 14 + 32 * i);
    AddPiece(page, "x", 0x00010014, 0);
  }
  int32_t offset = -1;
  ASSERT_EQ(FindFreeHeapEntry(CurrentDb(), page, offset), 0);
  EXPECT_EQ(offset, 0) << "every entry in use";
  // Not a heap page.
  int32_t other = 0;
  // The page is allocated but not put on the heap chain, so it is not of the heap kind.
  ASSERT_EQ(AllocPage(CurrentDb(), other), 0);
  EXPECT_EQ(FindFreeHeapEntry(CurrentDb(), other, offset), QnErrBadPageKind);
}

TEST_F(Heap, FreeingAPieceMovesTheLaterPiecesDown) {
  Make(1536);
  const int32_t page = NewHeapPage();
  const int32_t a = AddPiece(page, std::string(100, 'A'), 0x00050014, 0);
  const int32_t b = AddPiece(page, std::string(50, 'B'), 0x00050084, 0);
  const int32_t c = AddPiece(page, std::string(30, 'C'), 0x000500F4, 0);
  const int32_t start = 14 + 32 * 4;
  // Before the call A is at 142, B at 242 and C at 292. Afterwards B is at 142 and C at 192, and
  // the 100 bytes behind them are cleared. The directory entries stay where they are; only their
  // data offsets change.
  ASSERT_EQ(FreeHeapChain(CurrentDb(), a), 0);
  EXPECT_EQ(Entry(a, he::kBackLink), 0);
  EXPECT_EQ(Entry(b, he::kDataOffset), start);
  EXPECT_EQ(Entry(c, he::kDataOffset), start + 50);
  EXPECT_EQ(Bytes(page, start, 80), std::string(50, 'B') + std::string(30, 'C'));
  EXPECT_EQ(Bytes(page, start + 80, 100), std::string(100, '\0'));
  EXPECT_EQ(FileLong(path, int64_t{page} * ps + layout::heap::kFreeBytes), 1394 - 80);
}

TEST_F(Heap, AChainOverSeveralPagesIsFreedWhole) {
  Make(1536);
  const int32_t p1 = NewHeapPage(), p2 = NewHeapPage();
  const int32_t owner = 0x00070014;
  // 1394 bytes fill the first page completely, so the chain has to go on in another page.
  const int32_t first = AddPiece(p1, std::string(1394, '1'), owner, 0);
  const int32_t second = AddPiece(p2, std::string(200, '2'), first, 1);
  // An unrelated piece behind the second one, at 142 + 200 = 342; it has to survive and move down
  // to 142.
  const int32_t other = AddPiece(p2, std::string(10, 'o'), 0x00070084, 0);
  Chain(first, second);
  ASSERT_EQ(FreeHeapChain(CurrentDb(), first), 0);
  EXPECT_EQ(Entry(first, he::kBackLink), 0);
  EXPECT_EQ(Entry(second, he::kBackLink), 0);
  EXPECT_EQ(FileLong(path, int64_t{p1} * ps + layout::heap::kFreeBytes), 1394);
  EXPECT_EQ(Entry(other, he::kDataOffset), 14 + 32 * 4);
  EXPECT_EQ(Bytes(p2, 14 + 32 * 4, 10), std::string(10, 'o'));
}

TEST_F(Heap, DamagedChainsEndWithACodeAndSpareOtherChains) {
  Make(1536);
  const int32_t page = NewHeapPage();
  const int32_t first = AddPiece(page, "first", 0x00070014, 0);
  const int32_t stranger = AddPiece(page, "stranger", 0x00070084, 0);
  // A next link that leads to the first piece of another chain.
  Chain(first, stranger);
  // The stranger's back link names its own owner, not first, and this mismatch stops the walk.
  EXPECT_EQ(FreeHeapChain(CurrentDb(), first), QnErrNotInChain);
  EXPECT_NE(Entry(stranger, he::kBackLink), 0) << "the other chain is not touched";
  // A piece that links to itself: freed once, then its entry is free.
  Chain(stranger, stranger);
  EXPECT_EQ(FreeHeapChain(CurrentDb(), stranger), QnErrNotDataPage);
  struct Case {
    const char* what;
    int32_t address;
  };
  // The first case relies on the call above having freed stranger. Offset 15 is one byte into the
  // entry at 14, and 14 + 32 * 4 = 142 is where the data begins.
  const Case cases[] = {{"a free entry", stranger},
                        {"an offset inside an entry", layout::MakeAddress(page, 15)},
                        {"past the directory", layout::MakeAddress(page, 14 + 32 * 4)},
                        {"a page outside the file", layout::MakeAddress(900, 14)},
                        {"the header page", layout::MakeAddress(0, 14)}};
  for (const Case& c : cases) EXPECT_EQ(FreeHeapChain(CurrentDb(), c.address), QnErrNotDataPage) << c.what;
  // A length that runs past the used bytes.
  const int32_t piece = AddPiece(page, "abc", 0x00070014, 0);
  // The back link still marks the entry as used, so the refusal comes from the length: 5000 is
  // more than the whole page of 1536 bytes.
  PutFileLong(path, int64_t{page} * ps + layout::AddressOffset(piece) + he::kLength, 5000);
  EXPECT_EQ(FreeHeapChain(CurrentDb(), piece), QnErrNotDataPage);
}

}  // namespace
