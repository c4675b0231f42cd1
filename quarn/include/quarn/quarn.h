// quarn: an ISAM database engine for shared card files.
//
// One database is one file of fixed-size pages. Several programs may use a
// file at once: every operation works under byte-range locks, and sees every
// change another program made before it. Index pages may be kept in memory
// between operations, but each is used only after values read under a lock
// (its index's definition entry) show it unchanged; records are read from
// the file by every operation (QnSetPageCacheLimit).
//
// Every operation reports through its 16-bit result or a trailing error
// argument: 0 success, a negative engine code (below) or a positive
// operating-system code (100 + DOS error, a critical error 1..12 or 255,
// QnLockedByOther, QnLockNoRoom).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Engine codes. Programs compare against these numbers; never renumber them.
// ---------------------------------------------------------------------------
inline constexpr int16_t QnOk = 0;
inline constexpr int16_t QnErrInvalid = -1;          // empty name, bad handle or block, ID set, lock length
inline constexpr int16_t QnErrTableFull = -2;        // table full, short transfer, array or buffer too small
inline constexpr int16_t QnErrNoPageSize = -3;       // no valid page size; node under 4 keys
inline constexpr int16_t QnErrCannotOpen = -4;       // cannot open or create, 1..511 bytes, missing file
inline constexpr int16_t QnErrExists = -5;           // file to be created exists
inline constexpr int16_t QnErrVarCrc = -6;           // variable-length piece CRC mismatch
inline constexpr int16_t QnErrBadFieldDef = -7;      // invalid field definitions or segment field
inline constexpr int16_t QnErrLockFailed = -8;       // page or header region not lockable
inline constexpr int16_t QnErrWrongId = -9;          // database ID text differs
inline constexpr int16_t QnErrNoHandleFree = -10;    // every handle slot in use
inline constexpr int16_t QnErrBadPageKind = -11;     // not a chain kind; bad header; wrong index page kind
inline constexpr int16_t QnErrBusy = -12;            // busy flag, record in use, index in use
inline constexpr int16_t QnErrNotRunning = -13;      // engine not running
inline constexpr int16_t QnErrBadHandle = -14;       // handle out of range or not open
inline constexpr int16_t QnErrShortPage = -16;       // short page read; page number out of range
inline constexpr int16_t QnErrNoDefPage = -17;       // record-definition page not allocated
inline constexpr int16_t QnErrNotInChain = -19;      // page not in chain; link out of range; piece order
inline constexpr int16_t QnErrCannotRelease = -20;   // memory block not released for enlarging
inline constexpr int16_t QnErrFieldLength = -21;     // field length below 1
inline constexpr int16_t QnErrNoIndexRoom = -22;     // index-definition page full
inline constexpr int16_t QnErrNoSuchIndex = -23;     // no index of that name; bad name; key length 0
inline constexpr int16_t QnErrIndexExists = -24;     // index of that name exists
inline constexpr int16_t QnErrSegmentStart = -25;    // key segment starts outside the record
inline constexpr int16_t QnErrSegmentEnd = -26;      // key segment ends beyond the record
inline constexpr int16_t QnErrLockTimeout = -27;     // lock wait ran out or cancelled
inline constexpr int16_t QnErrDiskFull = -29;        // short page write; not enough disk space
inline constexpr int16_t QnErrLockTableFull = -30;   // held-record table full
inline constexpr int16_t QnErrNotLocked = -31;       // record lock not held by this handle
inline constexpr int16_t QnErrBadCrc = -32;          // damaged record
inline constexpr int16_t QnErrDuplicate = -33;       // duplicate key in a unique index
inline constexpr int16_t QnErrNotDataPage = -34;     // address leads to no data page or heap entry
inline constexpr int16_t QnErrNoChange = -35;        // unchangeable key segment changed
inline constexpr int16_t QnErrBadTree = -36;         // index tree inconsistent
inline constexpr int16_t QnErrChanged = -37;         // record changed by another program
inline constexpr int16_t QnErrKeyGone = -38;         // current key no longer in the index
inline constexpr int16_t QnErrNoRecord = -254;       // no current record, not found, address 0

// Positive codes from outside the engine.
inline constexpr int16_t QnOsFileNotFound = 102;
inline constexpr int16_t QnOsPathNotFound = 103;
inline constexpr int16_t QnOsTooManyFiles = 104;
inline constexpr int16_t QnOsAccessDenied = 105;
inline constexpr int16_t QnOsInvalidHandle = 106;
inline constexpr int16_t QnOsGeneralFailure = 131;  // 100 + DOS 31
inline constexpr int16_t QnCritGeneralFailure = 12;
inline constexpr int16_t QnCritWriteProtect = 255;
inline constexpr int16_t QnLockedByOther = 33;
inline constexpr int16_t QnLockNoRoom = 36;
inline constexpr int16_t QnNetBadHandle = 136;
inline constexpr int16_t QnEmsBase = 300;

// ---------------------------------------------------------------------------
// Field and key segment type codes.
// ---------------------------------------------------------------------------
inline constexpr int16_t QnVariable = 0;    // variable-length portion marker, 0 bytes
inline constexpr int16_t QnSigned = 1;      // integer of the defined length
inline constexpr int16_t QnUnSigned = 2;    // integer of the defined length
inline constexpr int16_t QnAuto = 3;        // 32-bit auto-increment number
inline constexpr int16_t QnInteger = 4;     // 16-bit signed
inline constexpr int16_t QnLong = 5;        // 32-bit signed
inline constexpr int16_t QnSingle = 6;      // IEEE single
inline constexpr int16_t QnDouble = 7;      // IEEE double
inline constexpr int16_t IEEEx = 8;         // IEEE 80-bit extended
inline constexpr int16_t QnPBBCDFixed = 9;  // packed-decimal fixed point, 8 bytes
inline constexpr int16_t QnPBBCDFloat = 10; // packed-decimal floating point, 10 bytes
inline constexpr int16_t QnMBFs = 11;       // Microsoft Binary Format single
inline constexpr int16_t QnMBFd = 12;       // Microsoft Binary Format double
inline constexpr int16_t QnCurrency = 13;   // 64-bit integer, amount x 10,000
inline constexpr int16_t QnStringCS = 14;   // text, ordered byte by byte
inline constexpr int16_t QnString = 15;     // text, ordered with a-z folded to A-Z

// ---------------------------------------------------------------------------
// File services. A file handle is the operating system's descriptor of a
// file opened with QnFileOpen; 0 means none. Positions are bytes.
// ---------------------------------------------------------------------------
inline constexpr int16_t QnShareCompat = 0;
inline constexpr int16_t QnShareDenyNone = 64;

int16_t QnFileOpen(const std::string& fileName, int16_t shareMode, int16_t& handle);
// QnFileOpen for a file that belongs with an open one (a database's
// journal): when it has to be created it gets the open file's permission
// bits exactly and, where allowed, its group.
int16_t QnFileOpenLike(const std::string& fileName, int16_t modelHandle, int16_t& handle);
int16_t QnFileClose(int16_t handle);
int16_t QnFileRead(int16_t handle, void* buffer, int32_t& count);
int16_t QnFileWrite(int16_t handle, const void* buffer, int32_t& count);
int16_t QnFileSeek(int16_t handle, int64_t position);
int64_t QnFileSize(int16_t handle);  // -1 on failure (last error tells)
int16_t QnFileExists(const std::string& fileName);  // -1 exists, 0 not
int16_t QnFileCommit(int16_t handle);
int16_t QnFileDelete(const std::string& fileName);
// Cuts or extends the open file to size bytes; the position is kept.
int16_t QnFileTruncate(int16_t handle, int64_t size);
int64_t QnDiskFreeBytes(int16_t drive);  // 0: the current directory's file system
int64_t QnDiskFree(const std::string& path);
std::string QnTrimText(const std::string& text);
int16_t QnLastError();
int32_t QnCrc32(const void* buffer, int32_t length, int32_t& crc);

// Counts of the system calls the service layer made on database files, for
// tests and benchmarks (a test asserts I/O counts, never times).
struct QnIoCounters {
  int64_t reads = 0;
  int64_t writes = 0;
  int64_t locks = 0;    // lock and unlock requests sent to the operating system
  int64_t sizes = 0;    // file size queries
  int64_t syncs = 0;
  int64_t opens = 0;    // opens, creates, closes, deletes and file-system queries
  int64_t caches = 0;   // client caches dropped on network file systems
  // Reads served from a memory map of a local file: copies, no system call,
  // so not in Total().
  int64_t mapped = 0;
  int64_t Total() const { return reads + writes + locks + sizes + syncs + opens + caches; }
  int64_t FileReads() const { return reads + mapped; }  // by either path
};
QnIoCounters QnGetIoCounters();
void QnResetIoCounters();

// The free-space answer can be replaced, so that a test can simulate a full
// disk; an empty function restores the real answer.
void QnSetDiskFreeProbe(std::function<int64_t(const std::string& directory)> probe);

// The kind of file system a file lives on, found when QnFileOpen opened it.
// A client of a network file system may keep a file's pages, its size, or
// (FUSE) the whole of a small file in its caches across byte-range locks, so
// on those kinds every lock is made a point of coherence: a read after a
// lock sees the last write of any machine, and writes reach the server
// before the lock is let go. Local file systems keep the plain path.
inline constexpr int16_t QnFsLocal = 0;
inline constexpr int16_t QnFsFuse = 1;
inline constexpr int16_t QnFsNfs = 2;
inline constexpr int16_t QnFsSmb = 3;
int16_t QnFileSystemKind(int16_t fileHandle);  // -1 for a handle that is not open

// The file-system answer can be replaced, so that a test can take the
// network path on a local file; an empty function restores the real answer.
void QnSetFileSystemProbe(std::function<int16_t(const std::string& fileName)> probe);

// ---------------------------------------------------------------------------
// Memory blocks: numbered 1..100, sized in 16-byte paragraphs, at most 65535
// bytes each. Kind 0 either, 1 expanded only (never present), 2 conventional.
// ---------------------------------------------------------------------------
inline constexpr int16_t QnMemEither = 0;
inline constexpr int16_t QnMemExpanded = 1;
inline constexpr int16_t QnMemConventional = 2;

int16_t QnMemAlloc(int32_t& size, int16_t kind);
uint8_t* QnMemMap(int16_t block);
int16_t QnMemFree(int16_t block);
void QnMemFreeAll();
int32_t QnMemSize(int16_t block);
int16_t QnEnsureBlock(int16_t& block, int32_t size, int16_t kind);

void QnServicesInstall();
void QnServicesRemove();

// ---------------------------------------------------------------------------
// Byte-range locks and lock waits.
// ---------------------------------------------------------------------------
inline constexpr int32_t QnTicksPerDay = 1572480;
inline constexpr int32_t QnMinLockTimeout = 18;
inline constexpr int32_t QnDefaultLockTimeout = 182;
inline constexpr int32_t QnWaitOnce = 0;
inline constexpr int32_t QnWaitUntilCancel = -1;

int16_t QnRegionLock(int16_t handle, int64_t position, int64_t length);
void QnRegionUnlock(int16_t handle, int64_t position, int64_t length);
void QnRegionUnlockAll();
int16_t QnLockingMode();  // 0 none, 2 byte-range locks; -1 services not started
int16_t QnLockRange(int16_t handle, int64_t position, int64_t length, int32_t& wait);
void QnUnlockRange(int16_t handle, int64_t position, int64_t length);
int32_t QnGetLockTimeout();
int32_t QnSetLockTimeout(int32_t ticks);

// Durability of changes, one setting for the program: on (-1, nonzero)
// from the start, kept across start-ups until changed. Every change is all
// or nothing either way: its pages reach the file behind a rollback
// journal (the database's name with the extension .qnj) that the next
// program to take the header-page lock, or to open the file, rolls back
// when the writer died in the middle.
//   off (0): safe against a program that ends at any point; nothing is
//     synced, so a power loss or a system crash may leave a file that the
//     journal cannot mend.
//   on: also safe against a power loss and a page write cut short: the
//     journal is synced before the first page of a change is written, and
//     the database before the journal is emptied.
void QnSetDurability(int16_t on);
int16_t QnGetDurability();  // -1 on, 0 off

// The memory in which the engine keeps pages of open databases between
// operations (index pages, validated on every use by values read under a
// lock, so that another program's change is always seen): at most bytes for
// all databases together, the least recently used going first; 0 keeps
// none. 32 MiB unless set; the setting outlives a start-up.
void QnSetPageCacheLimit(int64_t bytes);
int64_t QnGetPageCacheLimit();

// The tick clock: 18.2 ticks a second, monotonic.
int64_t QnTickCount();

// A program installs its test for "the user pressed Esc"; a wait until
// cancelled ends with QnErrLockTimeout when it answers true. With none
// installed such a wait lasts until the lock is free.
void QnSetCancelTest(std::function<bool()> cancelTest);

// ---------------------------------------------------------------------------
// Database file format.
// ---------------------------------------------------------------------------
inline constexpr const char* QnDefaultDatabaseId =
    "Vostrel Development Corp. Quarn ISAM Version 1.00";

void QnComputePageSize(int32_t recordLength, int16_t fieldCount, int16_t indexCount,
                       int32_t largestKeyLength, int32_t& bestPageSize,
                       int32_t& smallestPageSize);

// ---------------------------------------------------------------------------
// Record layout.
// ---------------------------------------------------------------------------

// A field definition as callers pass it to QnCreate and get it back: the
// name (at most 30 characters, compared without case after trailing blanks
// and NULs are cut), the type code, the length (input only for QnSigned,
// QnUnSigned, QnStringCS, QnString and unknown codes) and the offset in the
// record buffer (output). A list ends at its last element or at the first
// element whose name begins with a character code of 32 or less.
struct QnFieldDef {
  std::string name;
  int16_t type = 0;
  int32_t length = 0;
  int32_t offset = 0;
};

// A key segment: a byte range of the record with a type and a direction.
struct QnSegmentDef {
  int32_t offset = 0;
  int32_t length = 0;
  int16_t type = 0;
  int16_t descending = 0;  // nonzero: sorts in descending order
  int16_t noChange = 0;    // nonzero: an update must not change these bytes
  int16_t reserved = 0;
};

// -1 when a sorts before b, 0 equal, +1 after: letters a-z equal A-Z, the
// shorter of two texts with an equal common part first.
int16_t QnCompareText(const std::string& a, const std::string& b);

// ---------------------------------------------------------------------------
// Engine start-up, handles and header queries.
// ---------------------------------------------------------------------------
inline constexpr int16_t QnDefaultHandles = 4;

int16_t QnStartup(int16_t maxHandles);
int16_t QnStartupDefault();
int16_t QnSetDatabaseId(const std::string& text);

// Handle queries on the saved state; they never touch the file. An unknown
// handle answers -1 (file handle, page size, record length) or 0.
int16_t QnGetFileHandle(int16_t handle);
int32_t QnGetPageSize(int16_t handle);  // 0 for a saved size that is no page size
int32_t QnGetRecordLength(int16_t handle);
int16_t QnGetVarFlag(int16_t handle);
int32_t QnGetCurrentAddress(int16_t handle);
int32_t QnGetCurrentCrc(int16_t handle);
std::string QnGetIndexName(int16_t handle);

// The current record's variable-length portion: its first piece and its
// length. Unlike the queries above these read the file (the record's slot
// and the first piece's entry, without locks) and remember what they found
// in the handle; 0 when the record has no portion or cannot be read.
int32_t QnGetVarAddress(int16_t handle);
int32_t QnGetVarLength(int16_t handle);

// The database ID text of this program: read it, or replace it at any time
// after start-up (at most 64 characters are kept). QnOpen checks files
// against the value of the moment; QnCreate writes it into a new file.
std::string QnGetDatabaseId();
void QnReplaceDatabaseId(const std::string& text);

// The working state of the current database (the handle that an operation
// made current last), readable by programs such as the maintenance utility.
// fields is filled by a selection that loads the field definitions,
// indexNames by one that loads the index directory.
struct QnDatabaseState {
  int16_t fileHandle = 0;
  int32_t pageSize = 0;
  int32_t recordLength = 0;
  int16_t varFlag = 0;
  int32_t currentRecord = 0;   // record address, 0 for none
  int32_t currentCrc = 0;      // CRC-32 as last read or written by this handle
  int32_t varAddress = 0;      // first piece of the current record's portion
  int32_t varLength = 0;
  int16_t bof = 0;             // -1 true, 0 false
  int16_t eof = 0;
  int32_t heapDirEntries = 0;
};

struct QnFieldEntry {
  std::string name;            // as stored, trailing blanks and NULs cut
  int16_t type = 0;
  int32_t length = 0;
  int32_t offset = 0;          // in the record buffer
  int64_t definitionPosition = 0;  // file position of the stored 48-byte entry
  int32_t autoValue = 0;       // stored counter (QnAuto fields)
};

// The definition of the index a selection named last (empty name: none).
struct QnLoadedIndex {
  std::string name;
  bool unique = false;
  std::vector<QnSegmentDef> segments;
};

struct QnWorkingState {
  int16_t currentHandle = 0;
  const QnDatabaseState* database = nullptr;
  const std::vector<QnFieldEntry>* fields = nullptr;
  const std::vector<std::string>* indexNames = nullptr;  // in entry order
  QnLoadedIndex index;
};
QnWorkingState QnGetWorkingState();

// Reads a database file's header page into 25 numbers and 2 texts.
int16_t QnGetHeader(const std::string& fileName, std::vector<int32_t>& header,
                    std::vector<std::string>& texts);

// Puts the stored lock state of the current database (the handle selected
// last) back to that of a database one program has open, re-stamping every
// record's CRC-32.
int16_t QnReset();
int16_t QnResetRecord(int32_t address);

// ---------------------------------------------------------------------------
// Open, close and create.
// ---------------------------------------------------------------------------

// handle in: 1..N asks for that slot, 0 or less for the lowest free one.
void QnOpen(const std::string& fileName, int16_t& handle, int16_t& err);
void QnClose(int16_t handle);
void QnCloseAll();

// pageSize: 0 the best size, -1 the smallest, else a request; on return the
// size used. preAllocation: bytes to reserve, rounded up to pages.
void QnCreate(const std::string& fileName, int32_t& pageSize, int32_t& preAllocation,
              std::vector<QnFieldDef>& fields, int16_t maxKeys, int16_t& handle,
              int16_t& err);

// ---------------------------------------------------------------------------
// Navigation. The empty index name is the null index: physical order.
// ---------------------------------------------------------------------------
void QnSetIndex(int16_t handle, const std::string& indexName, int16_t& err);
void QnFirst(int16_t handle, int16_t& err);
void QnLast(int16_t handle, int16_t& err);
void QnNext(int16_t handle, int16_t& err);
void QnPrev(int16_t handle, int16_t& err);
void QnSeekEqual(int16_t handle, const void* key, int16_t& err);
void QnSeekGreaterOrEqual(int16_t handle, const void* key, int16_t& err);
void QnSeekGreater(int16_t handle, const void* key, int16_t& err);
void QnSeekLessOrEqual(int16_t handle, const void* key, int16_t& err);
void QnSeekLess(int16_t handle, const void* key, int16_t& err);
void QnGoToRecord(int16_t handle, int32_t address, int16_t& err);
int16_t QnEof(int16_t handle);
int16_t QnBof(int16_t handle);
int32_t QnRecordCount(int16_t handle);

// ---------------------------------------------------------------------------
// Record operations and their record lock modes.
//
// A record lock is a count in the record's slot that all programs share:
// while it is not 0 the record is busy for other programs' updates, locking
// reads and deletes (a delete of a locked record fails with QnErrBusy at
// once), not for their plain reads. The lock mode of an operation says how
// it treats a busy record and what it does afterwards:
//
//   mode                    a read is busy  an update is busy  when busy         afterwards
//   QnLockModeNone          never           above one lock     wait              nothing
//   QnLockModeWait          never           any lock           wait              nothing
//   QnLockModeWaitAndLock   any lock        any lock           wait              lock the record
//   QnLockModeFailBusy      never           any lock           fail, QnErrBusy   nothing
//   QnLockModeFailOrLock    any lock        any lock           fail, QnErrBusy   lock the record
//   QnLockModeRelease       never           above one lock     wait              release one lock
//
// An update in QnLockModeNone and QnLockModeRelease takes one lock to be
// the caller's own. To wait is to try again until the record is free; the
// program's cancel test (QnSetCancelTest) ends a wait with QnErrBusy, and a
// read or update that would wait for a record whose every lock this program
// holds itself fails with QnErrBusy at once. QnGetVar and QnPutVar take the same modes; for them a record is
// busy when it has more than one lock, or one that this handle does not
// hold, and they wait without that exception.
// ---------------------------------------------------------------------------
inline constexpr int16_t QnLockModeNone = 0;
inline constexpr int16_t QnLockModeWait = 1;
inline constexpr int16_t QnLockModeWaitAndLock = 2;
inline constexpr int16_t QnLockModeFailBusy = 3;
inline constexpr int16_t QnLockModeFailOrLock = 4;
inline constexpr int16_t QnLockModeRelease = 5;

void QnInsert(int16_t handle, void* record, int16_t lockMode, int16_t& err);
void QnUpdate(int16_t handle, const void* record, int16_t lockMode, int16_t& err);
void QnGetRecord(int16_t handle, void* record, int16_t lockMode, int16_t& err);
void QnGetRecordAt(int16_t handle, int32_t address, void* record, int16_t lockMode,
                   int16_t& err);
void QnDelete(int16_t handle, int16_t& err);
void QnUnlockRecord(int16_t handle);
void QnUnlockAll(int16_t handle);
int16_t QnNextAutoValue(const std::string& fieldName, int32_t& value);
int16_t QnSetAutoValue(const std::string& fieldName, int32_t value);

// ---------------------------------------------------------------------------
// Index creation and removal.
// ---------------------------------------------------------------------------
void QnCreateIndex(int16_t handle, const std::string& indexName, int16_t unique,
                   const std::vector<std::string>& segmentFields, int16_t& err);
void QnCreateIndexSegments(int16_t handle, const std::string& indexName,
                           const std::vector<QnSegmentDef>& segments, int16_t segmentCount,
                           int16_t unique, int16_t& err);
void QnDropIndex(int16_t handle, const std::string& indexName, int16_t& err);

// ---------------------------------------------------------------------------
// Variable-length portion of the current record.
// ---------------------------------------------------------------------------
void QnGetVar(int16_t handle, std::string& text, int16_t lockMode, int16_t& err);
void QnPutVar(int16_t handle, const std::string& text, int16_t lockMode, int16_t& err);

// ---------------------------------------------------------------------------
// Batches: bulk work on one handle (an import, a copy, an export).
//
// From QnBeginBatch to QnEndBatch every operation on the handle runs inside
// one hold of the database's header-page lock and of all its index locks,
// so the operations take no locks of their own and the pages they read are
// kept for the whole batch. Other programs' operations on the database, and
// this program's through other handles, wait meanwhile as they wait for any
// change. QnClose ends a batch left open. The batch's changes reach the file
// in chunks of about a megabyte, committed between two of its operations,
// and the rest at its end: a program that ends in the middle of a batch
// leaves the chunks committed before, never part of an operation. A chunk
// that cannot be written is taken back whole and reported by the operation
// that follows it (or by QnEndBatch).
// A batch begun on a file that holds no records, no data pages and no free
// pages (a new copy being filled) keeps its inserts' keys in memory and
// builds every index from them at once at QnEndBatch, or before the first
// operation on the handle other than an insert or a portion's read or
// write (a seek, step, read, update, delete, index change), so nothing ever
// sees an index without the records stored meanwhile. A unique index still
// refuses a duplicate at its insert (-33). Such a batch commits no chunks:
// a program that ends before its end, or while the indexes are built,
// leaves the file as it was before the batch, never records without their
// keys. A build that fails takes the whole batch back and ends it; the
// operation that asked for it (or QnEndBatch) reports the code.
//   QnBeginBatch: 0; -12 a batch is open on the handle already; lock codes.
//   QnEndBatch:   0; -254 no batch is open on the handle.
// ---------------------------------------------------------------------------
void QnBeginBatch(int16_t handle, int16_t& err);
void QnEndBatch(int16_t handle, int16_t& err);

// ---------------------------------------------------------------------------
// Verification of a database's structure, and salvage of its records.
//
// Both read the whole file into memory under the header-page lock, so they
// see the file as it stood between two operations of other programs, and
// then work on that image without holding any lock. A file larger than one
// hold's worth of bytes is read in several holds; see QnVerify.
// ---------------------------------------------------------------------------

// What rule of the file format a problem breaks.
inline constexpr int16_t QnDamageHeader = 1;      // header values, page size, file size
inline constexpr int16_t QnDamageCount = 2;       // a stored count differs from what is there
inline constexpr int16_t QnDamageChain = 3;       // a page chain: its links, kinds and tail
inline constexpr int16_t QnDamageOwnership = 4;   // a page owned twice, or by no structure
inline constexpr int16_t QnDamageDefinition = 5;  // field or index definitions
inline constexpr int16_t QnDamageSlot = 6;        // data pages: slots and free-slot lists
inline constexpr int16_t QnDamageCrc = 7;         // a record or heap piece unlike its CRC-32
inline constexpr int16_t QnDamageHeap = 8;        // heap pages and chains of pieces
inline constexpr int16_t QnDamageTree = 9;        // a B+-tree: nodes, key order, leaf links
inline constexpr int16_t QnDamageIndexEntry = 10; // records against the entries of an index

struct QnProblem {
  int16_t kind = 0;       // QnDamage...
  int32_t page = 0;       // the page it was found in; 0 the header or the file as a whole
  std::string structure;  // what it belongs to: "free-page chain", "index NAME", ...
  std::string text;       // what is wrong, one line
};

// "structure, page n: text" (", page n" left out for page 0).
std::string QnProblemLine(const QnProblem& problem);

struct QnIndexUse {
  std::string name;
  int16_t useCount = 0;
};

struct QnVerifyReport {
  std::vector<QnProblem> problems;  // empty: the file is sound
  int32_t pages = 0;                // whole pages, the header page included
  int32_t records = 0;              // records held by data pages
  int16_t indexes = 0;

  // The stored lock state: what the programs that have the file open hold
  // now, or what a program that ended without closing it left behind
  // (QnReset clears it). Counts that are too high are not damage; a
  // negative count is, and is among the problems.
  int16_t openCount = 0;
  int16_t busyFlag = 0;
  int32_t lockedRecords = 0;              // slots whose lock count is not 0
  std::vector<QnIndexUse> indexesInUse;   // indexes whose use count is not 0

  // A change that a program left unfinished when it ended was found in the
  // database's journal and taken back (when this program opened the file,
  // or before one of its holds of the header-page lock): the file is as it
  // was before that change began.
  bool journalTakenBack = false;

  // How the file was read: the holds of the header-page lock taken in all,
  // and how often reading started again because another program changed
  // the file between two holds.
  int32_t holds = 0;
  int32_t restarts = 0;
};

// Where a verification or salvage has got to, for a progress display.
inline constexpr int16_t QnStageReading = 1;  // done of total pages read
inline constexpr int16_t QnStageRecords = 2;  // header, chains, data and heap pages
inline constexpr int16_t QnStageIndex = 3;    // the index called name
struct QnProgress {
  int16_t stage = 0;
  std::string name;
  int32_t done = 0;
  int32_t total = 0;
};

// Most bytes read under one hold of the header-page lock by default.
inline constexpr int64_t QnDefaultBytesPerHold = 1 << 20;

struct QnScanOptions {
  int64_t bytesPerHold = QnDefaultBytesPerHold;  // at least one page is read per hold
  // Told of progress between steps, never while a lock is held; answering
  // false stops the work with QnErrLockTimeout.
  std::function<bool(const QnProgress&)> progress;
};

// Checks every structure of the database behind handle: the header, every
// page chain and its count, record-definition pages, data pages with their
// slots, free-slot lists and CRCs, the slot chain, heap pages and every
// chain of pieces, index definitions, each index's page chain and B+-tree
// (every invariant, in the engine's key order), duplicate lists, every
// record under its key in every index, and every page owned by exactly one
// structure. Results: 0 (the report is filled; problems may be empty);
// QnErrNotRunning, QnErrBadHandle; QnErrLockTimeout when stopped or when
// the header lock's wait was cancelled; QnErrTableFull when there is no
// memory for the image; read errors. Nothing in the file is changed.
//
// A file of more than bytesPerHold bytes is read in steps, and the lock is
// released between them so that other programs can go on. Before each
// step the header page and the index-definition page are read again: a
// change of either (any insert, delete, key change, page allocation or
// index creation or removal moves them) starts the reading again, and
// after a few restarts the whole file is read in one hold. Problems found
// in an image of several holds are never reported as they are: the file is
// then read again in one hold and checked again, so every problem reported
// comes from one consistent state of the file.
int16_t QnVerify(int16_t handle, QnVerifyReport& report, const QnScanOptions& options = {});

// A record found by QnSalvageRecords.
struct QnSalvagedRecord {
  int32_t address = 0;       // where it was found
  bool intact = false;       // its bytes match its CRC-32
  std::string record;        // the record length's bytes as stored
  std::string portion;       // its variable-length portion, as far as the pieces check out
  bool portionCut = false;   // the portion's pieces did not check out to its end
};

// Every record still readable in the file, whatever the chains, counts and
// free-slot lists say: each page whose kind says data page gives every slot
// whose record matches its CRC-32, and a record with a variable-length
// portion gets the pieces of it that are intact, from the first until one
// is missing, damaged or out of order. A slot that holds bytes unlike its
// CRC-32 is told too, as a record that is not intact (and without its
// portion), so that a salvage can say what it leaves behind; a free slot
// holds nothing and is never told. Each page is read once, so a record is
// found once even when damaged chains reach its page twice. found is
// called in page and slot order; answering false stops with
// QnErrLockTimeout. Results
// as for QnVerify.
int16_t QnSalvageRecords(int16_t handle, const std::function<bool(const QnSalvagedRecord&)>& found,
                         const QnScanOptions& options = {});

// ---------------------------------------------------------------------------
// The engine's internals (page I/O, chains, keys and trees) are its own,
// under quarn/src; a maintenance utility reaches the few it needs through
// quarn/maintenance.h.
// ---------------------------------------------------------------------------
