// Page input and output: the one path between the engine and the bytes of
// a database file.
//
// Every read and every write of a database file, whole pages and the few
// bytes of a header field or a link alike, goes through TransferBytes, as a
// span that starts in a page (page number, offset in the page, length); only
// a read of the whole file runs on over the pages after it. A journal sees
// there which page is about to be written, a page cache which page was read.
// Below it the file services count every system call (QnIoCounters) and are
// where the crash and fault tests hook in.
//
// A short read is reported as -16 and a short write as -29, the codes of a
// short page transfer, so that callers can pass them on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "os/code.h"
#include "os/range_lock.h"
#include "pager/db.h"
#include "pager/page_store.h"

namespace quarn::detail {

enum class Transfer { kRead, kWrite };

inline constexpr int32_t kHeaderPage = 0;

Code TransferBytes(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length,
                   Transfer direction);

// The file's page cache: reads that it can answer need no call, and every
// write keeps it in step (pager/page_cache.h).
FileCache& CacheOf(const Db& db);

// What a read answers, instead of reading the file, while the cache serves
// the pages of an index entered without its lock (FileCache::
// EnterIndexIfKept): the operation is then done again under the lock. It
// never leaves the engine.
inline constexpr int16_t kNotKept = 2;

// The file's own transfers, whether or not a change is open: a read served
// by the cache where it can be, a write that reaches the file and keeps
// the cache in step. A change (pager/change.h) reads and writes the file
// through these.
Code ReadFileThroughCache(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length);
Code WriteFileThroughCache(const Db& db, int32_t page, int32_t offset, const uint8_t* bytes,
                           int32_t length);

// A whole page read in place, as a read of it would answer now: inside a
// change its own copy where it holds one, else the page cache's image
// where the cache would answer; nullptr when only the file has it. Valid
// until the next transfer.
const uint8_t* KeptPageBytes(const Db& db, int32_t page);

// Whole pages that follow each other in the file, which a change writes as
// it ends, in one write: writers.size() pages from first, writers[i] the
// page cache's tag of the index that last changed page first + i
// (FileCache::WroteWhole).
Code WriteHeldPages(const Db& db, int32_t first, const uint8_t* bytes,
                    const std::vector<PageTag>& writers);

Code ReadBytes(const Db& db, int32_t page, int32_t offset, void* out, int32_t length);
Code WriteBytes(const Db& db, int32_t page, int32_t offset, const void* in, int32_t length);

// length bytes from a byte position of the file, which may run over many
// pages: a read of the whole file (the snapshot a verification works on).
Code ReadFileBytes(const Db& db, int64_t position, void* out, int32_t length);

// Stored words and longs in a page (little-endian).
Code ReadWord(const Db& db, int32_t page, int32_t offset, int16_t& value);
Code WriteWord(const Db& db, int32_t page, int32_t offset, int16_t value);
Code ReadLong(const Db& db, int32_t page, int32_t offset, int32_t& value);
Code WriteLong(const Db& db, int32_t page, int32_t offset, int32_t value);

// A stored counter that lives across operations (a record's lock count, an
// index's use count, the open count): written at once, around any change
// in progress, and never taken back with one (pager/change.h).
Code WriteCounterWord(const Db& db, int32_t page, int32_t offset, int16_t value);

// Stored header values.
Code ReadHeaderWord(const Db& db, int32_t offset, int16_t& value);
Code WriteHeaderWord(const Db& db, int32_t offset, int16_t value);
Code ReadHeaderLong(const Db& db, int32_t offset, int32_t& value);
Code WriteHeaderLong(const Db& db, int32_t offset, int32_t value);
// Adds delta to a stored header long (no bounds).
Code AddHeaderLong(const Db& db, int32_t offset, int32_t delta);

// Page lock modes of PageIo and of the page chains.
enum class PageLockMode : int16_t {
  kNone = 0,         // no lock
  kWaitUnlock = 1,   // lock (waiting until cancelled), unlock after
  kWaitKeep = 2,     // lock (waiting until cancelled), keep it
  kTimedUnlock = 3,  // lock (waiting the lock timeout), unlock after
  kTimedKeep = 4,    // lock (waiting the lock timeout), keep it
  kUnlock = 5,       // no lock before, unlock after
};

// The wait of a mode's page lock: until cancelled for modes 1 and 2, the
// lock timeout for 3 and 4.
int32_t WaitOfMode(const Db& db, PageLockMode mode);

// Transfers the whole page between the file and the page buffer. Results:
// 0; -8 the page lock could not be had; -16 a short read or a page number
// outside 0..65535; -29 a short write; memory and file errors. A page lock
// that a keep mode leaves is released by a later mode 5 or by a guard that
// adopts it (AdoptPageLock).
Code PageIo(const Db& db, int32_t page, Transfer direction, PageLockMode mode = PageLockMode::kNone);

// The page buffer (at least a page of the database) and the record work
// block (at least size bytes); nullptr and the memory error in rc when no
// memory can be had.
uint8_t* PageBytes(const Db& db, Code& rc);
uint8_t* WorkBytes(const Db& db, int32_t size, Code& rc);

// A whole page copied out of the page buffer into bytes right after its
// read, or into it right before its write, so that a page's bytes are only
// ever written back to that page. -16 for a page outside 1..65535.
Code ReadPageCopy(const Db& db, int32_t page, std::vector<uint8_t>& bytes);
Code WritePageCopy(const Db& db, int32_t page, const std::vector<uint8_t>& bytes);
// The page buffer's bytes as the last read left them.
Code TakeBufferedPage(const Db& db, std::vector<uint8_t>& bytes);

// Byte position of a page, for the ranges that locks cover.
int64_t PagePosition(const Db& db, int32_t page);

// The number of whole pages in the file; -1 when the size cannot be had.
int64_t FilePages(const Db& db);
// Cuts the file back to a number of whole pages.
Code CutFileToPages(const Db& db, int64_t pages);

// Lets the file services read the database file of a local file system
// out of a memory map (os/mapped_reads.h) in the reads that take no lock
// (MappedReadScope). The window is 16 GiB; pages beyond it are read with
// pread.
void MapPagesForReads(int16_t file);

// True when page is a page number other than the header's that lies inside
// the file: the test every link read from the file must pass.
bool PageInFile(const Db& db, int32_t page);

// The most steps a walk of a page chain may take: a chain has no more
// members than the file has pages (and never more than 65535), so a walk
// that goes on is going round a cycle of a damaged file.
int32_t ChainStepLimit(const Db& db);

// One walk of a page chain that measures the file at most once: every page
// it enters must lie inside the file, and it enters no more pages than the
// file has (ChainStepLimit). It starts from a size the file is known to
// have reached (the file does not shrink while this program holds the
// header-page lock, nor below a size seen under that lock), and asks the
// file's size only when a page or the count of pages goes past it.
class ChainWalk {
 public:
  explicit ChainWalk(const Db& db);
  // Whether the walk may enter page; false ends it with -19.
  bool Enter(int32_t page);

 private:
  const Db& db_;
  int64_t pages_;
  bool measured_ = false;
  int64_t entered_ = 0;
};

// A page's lock [page x pageSize, (page + 1) x pageSize), held while the
// guard lives; wait as for QnLockRange.
RangeLock LockPage(const Db& db, int32_t page, int32_t wait = QnWaitUntilCancel);
// A guard for a page lock that a keep mode left held.
RangeLock AdoptPageLock(const Db& db, int32_t page);

// The page's lock as LockPage takes it, or none when the open change
// already holds the page. Such a page's reads and writes stay inside the
// change until its write-out, which takes no page locks, and every program
// of this engine reads and writes data pages and chain links only under
// the header-page lock that the change holds (record/records.h): the lock
// would keep no one out.
std::optional<RangeLock> LockPageUnlessHeld(const Db& db, int32_t page, int32_t wait);

}  // namespace quarn::detail
