/*
 * Moves bytes between a database file and its callers, deciding for each span who answers: the
 * open change, the page cache or the file itself. The typed reads and writes of words, longs and
 * header fields narrow down to TransferBytes, which hands the span to the change when one is open
 * and to the cache-aware file transfers otherwise. PageIo sends whole pages the same way, through
 * the page buffer that db shares among its callers, and adds the page lock; a page needed later
 * must be copied out before the next PageIo. The remaining code measures and cuts the file, checks
 * page links against its size and builds page locks.
 */
#include "pager/page_io.h"

#include <algorithm>

#include <cstring>

#include "format/bytes.h"
#include "format/layout.h"
#include "os/mapped_reads.h"
#include "pager/change.h"
#include "pager/file_io.h"
#include "pager/page_buffer.h"

namespace quarn::detail {

namespace {

// One read or write of the file itself.
Code FileTransfer(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length,
                  Transfer direction) {
  // With 4096-byte pages, page 3 at offset 100 is byte 12388. Nothing here keeps the span inside
  // its page.
  const int64_t position = PagePosition(db, page) + offset;
  if (direction == Transfer::kWrite) return WriteFileAt(db.file, position, bytes, length);
  int32_t done = 0;
  if (const Code rc = ReadFileAt(db.file, position, bytes, length, done); !rc.ok()) return rc;
  // ReadFileAt succeeds even when the file ends early, so the count decides: a caller gets either
  // all its bytes or an error, after which the buffer may be partly filled.
  return done < length ? Code(QnErrShortPage) : Code(QnOk);
}

bool WithinOnePage(const Db& db, int32_t page, int32_t offset, int32_t length) {
  // The sum is taken in 64 bits so that a large offset and length cannot overflow. A span may end
  // exactly at the page's end: with 1024-byte pages, offset 1020 and length 4 pass, length 5 does
  // not.
  return page >= 0 && offset >= 0 && length >= 0 && int64_t{offset} + length <= db.pageSize;
}

// A read of part of a page that the cache could keep reads the whole page
// (one call either way), so that the next read of the page needs none. A
// page the file does not hold whole is read as asked.
Code ReadWholePage(const Db& db, FileCache& cache, int32_t page, int32_t offset, uint8_t* bytes,
                   int32_t length) {
  // The caller's buffer already takes the whole page, so no spare image is needed.
  if (offset == 0 && length == db.pageSize) {
    const Code rc = FileTransfer(db, page, 0, bytes, length, Transfer::kRead);
    if (rc.ok()) cache.Took(page, bytes, db.pageSize);
    return rc;
  }
  std::vector<uint8_t> image = db.pager->spares.Take();
  image.resize(static_cast<size_t>(db.pageSize));
  // Any failure of the wide read, not just a short one, falls back to the span asked for. The
  // caller sees the code of that second read, and the cache is given nothing.
  if (!FileTransfer(db, page, 0, image.data(), db.pageSize, Transfer::kRead).ok())
    return FileTransfer(db, page, offset, bytes, length, Transfer::kRead);
  cache.Took(page, image.data(), db.pageSize);
  std::memcpy(bytes, image.data() + offset, static_cast<size_t>(length));
  db.pager->spares.Give(std::move(image));
  return QnOk;
}

}  // namespace

// The cache is made on first use. The page size is passed on at every call, so images kept under
// an earlier size are dropped before one can be served.
FileCache& CacheOf(const Db& db) {
  PagerState& state = *db.pager;
  if (!state.cache) state.cache = std::make_unique<FileCache>();
  state.cache->UsePageSize(db.pageSize);
  return *state.cache;
}

Code ReadFileThroughCache(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length) {
  if (!WithinOnePage(db, page, offset, length))
    return FileTransfer(db, page, offset, bytes, length, Transfer::kRead);
  FileCache& cache = CacheOf(db);
  if (cache.Serve(page, offset, bytes, length)) return QnOk;
  // This must come before WouldKeep, which is also true while an index is entered: in the other
  // order a page would be read from the file without the index's lock.
  if (cache.ServesKeptOnly()) return kNotKept;
  if (cache.WouldKeep()) return ReadWholePage(db, cache, page, offset, bytes, length);
  return FileTransfer(db, page, offset, bytes, length, Transfer::kRead);
}

Code WriteFileThroughCache(const Db& db, int32_t page, int32_t offset, const uint8_t* bytes,
                           int32_t length) {
  // A write only reads the bytes; the cast serves the one transfer path.
  auto* in = const_cast<uint8_t*>(bytes);
  if (!WithinOnePage(db, page, offset, length))
    return FileTransfer(db, page, offset, in, length, Transfer::kWrite);
  FileCache& cache = CacheOf(db);
  // The file is written first and the cache told of the outcome after, so that no image runs ahead
  // of what the file holds.
  const Code rc = FileTransfer(db, page, offset, in, length, Transfer::kWrite);
  if (rc.ok()) {
    cache.Wrote(page, offset, bytes, length, db.pageSize);
  } else {
    cache.WriteFailed(page);
  }
  return rc;
}

const uint8_t* KeptPageBytes(const Db& db, int32_t page) {
  if (page < 0) return nullptr;
  // The change's copy comes first because it may hold bytes that neither the file nor the cache
  // has yet.
  if (InChange(db))
    if (const uint8_t* held = ChangeHeldPage(db, page); held != nullptr) return held;
  return CacheOf(db).Peek(page, db.pageSize);
}

Code WriteHeldPages(const Db& db, int32_t first, const uint8_t* bytes,
                    const std::vector<PageTag>& writers) {
  FileCache& cache = CacheOf(db);
  // The run's length is multiplied in 32 bits, so a caller must keep one run below 2 GiB.
  const auto count = static_cast<int32_t>(writers.size());
  // A write only reads the bytes; the cast serves the one transfer path.
  const Code rc = FileTransfer(db, first, 0, const_cast<uint8_t*>(bytes), count * db.pageSize,
                               Transfer::kWrite);
  // A failed write may have reached any part of its span.
  for (int32_t i = 0; i < count; ++i) {
    if (rc.ok()) {
      cache.WroteWhole(first + i, bytes + int64_t{i} * db.pageSize, db.pageSize, writers[i]);
    } else {
      cache.WriteFailed(first + i);
    }
  }
  return rc;
}

Code TransferBytes(const Db& db, int32_t page, int32_t offset, uint8_t* bytes, int32_t length,
                   Transfer direction) {
  // A change reaches the file through the two functions below; calling back into TransferBytes
  // while it is open would lead straight back here.
  if (InChange(db))
    return direction == Transfer::kRead ? ChangeRead(db, page, offset, bytes, length)
                                        : ChangeWrite(db, page, offset, bytes, length);
  return direction == Transfer::kRead ? ReadFileThroughCache(db, page, offset, bytes, length)
                                      : WriteFileThroughCache(db, page, offset, bytes, length);
}

Code ReadBytes(const Db& db, int32_t page, int32_t offset, void* out, int32_t length) {
  return TransferBytes(db, page, offset, static_cast<uint8_t*>(out), length, Transfer::kRead);
}

Code WriteBytes(const Db& db, int32_t page, int32_t offset, const void* in, int32_t length) {
  // A write only reads the bytes; the cast serves the one transfer path.
  return TransferBytes(db, page, offset, const_cast<uint8_t*>(static_cast<const uint8_t*>(in)),
                       length, Transfer::kWrite);
}

Code ReadFileBytes(const Db& db, int64_t position, void* out, int32_t length) {
  if (db.pageSize <= 0) return QnErrBadPageKind;
  // With 4096-byte pages, position 10000 becomes page 2, offset 1808. The length is passed on
  // uncut and may run past that page.
  const auto page = static_cast<int32_t>(position / db.pageSize);
  const auto offset = static_cast<int32_t>(position % db.pageSize);
  return ReadBytes(db, page, offset, out, length);
}

namespace {

// A little-endian integer of N bytes in a page.
template <typename T, int32_t N, T (*Get)(const uint8_t*, int32_t)>
Code ReadInteger(const Db& db, int32_t page, int32_t offset, T& value) {
  uint8_t raw[N] = {};
  const Code rc = ReadBytes(db, page, offset, raw, N);
  // A failed read gives 0, never part of a number. Since 0 can also be a stored value, callers
  // must test the code.
  value = rc.ok() ? Get(raw, 0) : 0;
  return rc;
}

template <int32_t N, void (*Put)(uint8_t*, int32_t, int32_t)>
Code WriteInteger(const Db& db, int32_t page, int32_t offset, int32_t value) {
  uint8_t raw[N];
  Put(raw, 0, value);
  return WriteBytes(db, page, offset, raw, N);
}

}  // namespace

Code WriteCounterWord(const Db& db, int32_t page, int32_t offset, int16_t value) {
  uint8_t raw[2];
  bytes::PutWord(raw, 0, value);
  // WriteBytes would hand the word to an open change, to be taken back if that change fails.
  return WriteCounterBytes(db, page, offset, raw, 2);
}

Code ReadWord(const Db& db, int32_t page, int32_t offset, int16_t& value) {
  return ReadInteger<int16_t, 2, bytes::GetWord>(db, page, offset, value);
}

Code WriteWord(const Db& db, int32_t page, int32_t offset, int16_t value) {
  return WriteInteger<2, bytes::PutWord>(db, page, offset, value);
}

Code ReadLong(const Db& db, int32_t page, int32_t offset, int32_t& value) {
  return ReadInteger<int32_t, 4, bytes::GetLong>(db, page, offset, value);
}

Code WriteLong(const Db& db, int32_t page, int32_t offset, int32_t value) {
  return WriteInteger<4, bytes::PutLong>(db, page, offset, value);
}

Code ReadHeaderWord(const Db& db, int32_t offset, int16_t& value) {
  return ReadWord(db, kHeaderPage, offset, value);
}
Code WriteHeaderWord(const Db& db, int32_t offset, int16_t value) {
  return WriteWord(db, kHeaderPage, offset, value);
}
Code ReadHeaderLong(const Db& db, int32_t offset, int32_t& value) {
  return ReadLong(db, kHeaderPage, offset, value);
}
Code WriteHeaderLong(const Db& db, int32_t offset, int32_t value) {
  return WriteLong(db, kHeaderPage, offset, value);
}

Code AddHeaderLong(const Db& db, int32_t offset, int32_t delta) {
  int32_t value = 0;
  if (const Code rc = ReadHeaderLong(db, offset, value); !rc.ok()) return rc;
  // Added as unsigned so that overflow wraps instead of being undefined: 2147483647 plus 1 is
  // stored as -2147483648. The read and the write are separate steps, so the caller's lock must
  // keep other writers out between them.
  return WriteHeaderLong(db, offset, static_cast<int32_t>(static_cast<uint32_t>(value) +
                                                          static_cast<uint32_t>(delta)));
}

namespace {

bool LocksBefore(PageLockMode mode) {
  // Relies on the order of the enumerators: values 1 to 4 take a lock, while 0 and 5 fall outside.
  return mode >= PageLockMode::kWaitUnlock && mode <= PageLockMode::kTimedKeep;
}
bool KeepsLock(PageLockMode mode) {
  return mode == PageLockMode::kWaitKeep || mode == PageLockMode::kTimedKeep;
}
}  // namespace

int32_t WaitOfMode(const Db& db, PageLockMode mode) {
  return mode <= PageLockMode::kWaitKeep ? QnWaitUntilCancel : db.lockTimeout;
}

Code PageIo(const Db& db, int32_t page, Transfer direction, PageLockMode mode) {
  if (page < 0 || page > layout::kMaxPageNumber) return QnErrShortPage;
  Code rc = QnOk;
  // The buffer is had before the lock, so running out of memory takes no lock.
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  RangeLock lock = RangeLock::None();
  if (LocksBefore(mode)) {
    lock = LockPage(db, page, WaitOfMode(db, mode));
    if (!lock.held()) return QnErrLockFailed;
  } else if (mode == PageLockMode::kUnlock) {
    // The explicit release of a lock that an earlier keep mode left.
    lock = AdoptPageLock(db, page);
  }
  rc = TransferBytes(db, page, 0, buffer, db.pageSize, direction);
  // The lock is kept even when the transfer failed, so a caller using a keep mode must release it
  // after an error too. Otherwise the guard lets it go on return.
  if (KeepsLock(mode)) lock.Keep();
  return rc;
}

uint8_t* PageBytes(const Db& db, Code& rc) { return db.buffer->Page(db.pageSize, rc); }

uint8_t* WorkBytes(const Db& db, int32_t size, Code& rc) { return db.buffer->Work(size, rc); }

Code ReadPageCopy(const Db& db, int32_t page, std::vector<uint8_t>& bytes) {
  if (page < 1 || page > layout::kMaxPageNumber) return QnErrShortPage;
  if (const Code rc = PageIo(db, page, Transfer::kRead); !rc.ok()) return rc;
  return TakeBufferedPage(db, bytes);
}

Code WritePageCopy(const Db& db, int32_t page, const std::vector<uint8_t>& bytes) {
  Code rc = QnOk;
  uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  // bytes must be exactly one page long: more could overrun the buffer, and less would send the
  // buffer's old tail to the file.
  std::memcpy(buffer, bytes.data(), bytes.size());
  return PageIo(db, page, Transfer::kWrite);
}

Code TakeBufferedPage(const Db& db, std::vector<uint8_t>& bytes) {
  Code rc = QnOk;
  const uint8_t* buffer = PageBytes(db, rc);
  if (buffer == nullptr) return rc;
  bytes.assign(buffer, buffer + db.pageSize);
  return QnOk;
}

int64_t PagePosition(const Db& db, int32_t page) { return static_cast<int64_t>(page) * db.pageSize; }

int64_t FilePages(const Db& db) {
  if (db.pageSize <= 0) return -1;
  // An open change answers first, since its view of the length may differ from the file's. The
  // division drops a partial last page: 10000 bytes of 4096-byte pages count as 2.
  if (const int64_t changed = ChangeFileBytes(db); changed >= 0) return changed / db.pageSize;
  FileCache& cache = CacheOf(db);
  if (const int64_t exact = cache.ExactPages(); exact >= 0) return exact;
  const int64_t size = QnFileSize(db.file);
  if (size < 0) return -1;
  // Inside a transaction this spares the next call the system call.
  cache.KnowPages(size / db.pageSize);
  return size / db.pageSize;
}

void MapPagesForReads(int16_t file) {
  // Address space only: no memory is taken until a page is read.
  constexpr int64_t kWindow = int64_t{16} << 30;
  MapForReads(file, kWindow, MapUse::kInScope);
}

Code CutFileToPages(const Db& db, int64_t pages) {
  if (InChange(db)) return ChangeCutToPages(db, pages);
  FileCache& cache = CacheOf(db);
  const Code rc = QnFileTruncate(db.file, pages * db.pageSize);
  if (rc.ok()) {
    cache.KnowPages(pages);
  } else {
    // Keeping the old lower bound would let PageInFile accept pages that the cut may have removed.
    cache.ForgetPages();
  }
  return rc;
}

namespace {

bool PageWithin(int32_t page, int64_t filePages) {
  // Pages count from 0, so a file of 10 pages admits 1 to 9. An unknown size of -1 admits none.
  return page >= 1 && page <= layout::kMaxPageNumber && page < filePages;
}

}  // namespace

bool PageInFile(const Db& db, int32_t page) {
  if (page < 1 || page > layout::kMaxPageNumber) return false;
  // A page below a size this file had is there still: the file's size is
  // asked for only about a page past it.
  if (page < CacheOf(db).PagesAtLeast()) return true;
  return PageWithin(page, FilePages(db));
}

int32_t ChainStepLimit(const Db& db) {
  const int64_t pages = FilePages(db);
  // An unknown size gives a limit of 0, so that no step is taken on a guess.
  return pages < layout::kMaxChainSteps ? static_cast<int32_t>(pages < 0 ? 0 : pages)
                                        : layout::kMaxChainSteps;
}

// The walk keeps a reference to db, which must outlive it. A starting size of -1 makes the first
// Enter measure the file.
ChainWalk::ChainWalk(const Db& db) : db_(db), pages_(CacheOf(db).PagesAtLeast()) {}

bool ChainWalk::Enter(int32_t page) {
  const auto within = [&] {
    return entered_ <= std::min<int64_t>(pages_, layout::kMaxChainSteps) && PageWithin(page, pages_);
  };
  // The test runs first against the size already known, then once more against the measured one.
  // measured_ is set even if measuring failed, so later refusals cost no further call.
  if (!within() && !measured_) {
    pages_ = FilePages(db_);
    measured_ = true;
  }
  if (!within()) return false;
  ++entered_;
  return true;
}

RangeLock LockPage(const Db& db, int32_t page, int32_t wait) {
  return RangeLock(db.file, PagePosition(db, page), db.pageSize, wait);
}

std::optional<RangeLock> LockPageUnlessHeld(const Db& db, int32_t page, int32_t wait) {
  // An empty result means that no lock is needed, which callers must tell apart from a guard that
  // is not held because locking failed.
  if (ChangeHeldPage(db, page) != nullptr) return std::nullopt;
  return LockPage(db, page, wait);
}

RangeLock AdoptPageLock(const Db& db, int32_t page) {
  // The range must match the one LockPage took, so the page size may not change between the two.
  return RangeLock::Adopt(db.file, PagePosition(db, page), db.pageSize);
}

}  // namespace quarn::detail
