// Page input and output for the current database, the engine's single page
// buffer and its record work block.
//
// There is no page cache: an operation reads the page it needs into the page
// buffer, changes it there and writes it back at once, under the page's
// byte-range lock [page * pageSize, (page + 1) * pageSize). The buffer's
// contents are valid only between that read and that write.
#pragma once

#include <cstdint>

// Page lock modes of QnPageIo and QnPageList.
namespace pagelock {
inline constexpr int16_t kNone = 0;         // no lock
inline constexpr int16_t kWaitUnlock = 1;   // lock (waiting until cancelled), unlock after
inline constexpr int16_t kWaitKeep = 2;     // lock (waiting until cancelled), keep it
inline constexpr int16_t kTimedUnlock = 3;  // lock (waiting the lock timeout), unlock after
inline constexpr int16_t kTimedKeep = 4;    // lock (waiting the lock timeout), keep it
inline constexpr int16_t kUnlock = 5;       // no lock before, unlock after
}  // namespace pagelock

inline constexpr int16_t QnPageRead = 1;
inline constexpr int16_t QnPageWrite = 0;

// Transfers the whole page between the file and the page buffer. Results:
// 0; -8 the page lock could not be had; -16 a short read or a page number
// outside 0..65535; -29 a short write; memory, seek and file errors.
int16_t QnPageIo(int32_t page, int16_t readFlag, int16_t lockMode);

// Gets a page for new use: from the head of the free-page chain, else the
// first page past the end of the file. The page on disk is zeroed, has kind
// -1 and its own number as link, and is not locked on return. A file that
// already reaches page 65535 gets no new page: -16, nothing written.
int16_t QnAllocPage(int32_t& page);

// Zeroes a page, marks it free and puts it at the head of the free-page
// chain. -16 for a page outside 1..65535 or more than one page past the end
// of the file; -29 when the disk has no room for the file to grow.
int16_t QnFreePage(int32_t page);

// Makes the page buffer hold a page of pageSize and the record work block a
// record of recordLength (both at least 512 bytes). Result 0 or the memory
// error.
int16_t QnEnsureBuffers(int32_t pageSize, int32_t recordLength);

// The page buffer (at least a page of the current database) and the record
// work block (at least size bytes), enlarged when needed. They return nullptr (and the memory error in rc) when no memory
// can be had; nothing may then use the buffer.
uint8_t* QnPageBuffer(int16_t& rc);
uint8_t* QnWorkBlock(int32_t size, int16_t& rc);

// Byte position of a page of the current database.
int64_t QnPagePosition(int32_t page);

// The number of whole pages in the current database's file; -1 when the
// size cannot be had.
int64_t QnFilePages();

// True when page is a page number other than the header's that lies inside
// the file: the test every link read from the file must pass.
bool QnPageInFile(int32_t page);

// The most steps a walk of a page chain may take: a chain has no more
// members than the file has pages (and never more than 65535), so a walk
// that goes on is going round a cycle of a damaged file.
int32_t QnChainStepLimit();

// Page locks of the current database. wait as for QnLockRange; the result
// is the lock's own code.
int16_t QnLockPage(int32_t page, int32_t wait);
void QnUnlockPage(int32_t page);

// The header-page lock [0, pageSize) that every change holds for its whole
// length, waiting until cancelled.
int16_t QnLockHeader();
void QnUnlockHeader();

// Stored header values of the current database.
int16_t QnReadHeaderLong(int32_t offset, int32_t& value);
int16_t QnWriteHeaderLong(int32_t offset, int32_t value);
int16_t QnReadHeaderWord(int32_t offset, int16_t& value);
// The index-definition page and the index count, side by side in the
// header, in one read.
int16_t QnReadIndexDirectoryHead(int32_t& definitionPage, int16_t& indexCount);
int16_t QnWriteHeaderWord(int32_t offset, int16_t value);
// Adds delta to a stored header long (no bounds).
int16_t QnAddHeaderLong(int32_t offset, int32_t delta);
