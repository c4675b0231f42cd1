// quarn: an ISAM database engine for shared card files.
//
// One database is one file of fixed-size pages. Several programs may use a
// file at once: every operation works under byte-range locks and re-reads the
// pages it needs; nothing is cached between operations.
//
// Every operation reports through its 16-bit result or a trailing error
// argument: 0 success, a negative engine code (below) or a positive
// operating-system code (100 + DOS error, a critical error 1..12 or 255, 33
// locked by another program, 36 no room for another lock).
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
  int64_t Total() const { return reads + writes + locks + sizes + syncs + opens + caches; }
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

// The tick clock: 18.2 ticks a second, monotonic.
int64_t QnTickCount();

// A program installs its test for "the user pressed Esc"; a wait until
// cancelled ends with -27 when it answers true. With none installed such a
// wait lasts until the lock is free.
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

// Handle queries on the saved state; they never touch the file.
int16_t QnGetFileHandle(int16_t handle);
int32_t QnGetPageSize(int16_t handle);
int32_t QnGetRecordLength(int16_t handle);
int16_t QnGetVarFlag(int16_t handle);
int32_t QnGetCurrentAddress(int16_t handle);
int32_t QnGetCurrentCrc(int16_t handle);
std::string QnGetIndexName(int16_t handle);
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
// Record operations. Lock modes 0..5 (see records.cpp for their meaning).
// ---------------------------------------------------------------------------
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
// Internal operations that tests and the utility reach (page I/O, chains,
// keys and trees) are declared in the engine's own headers under quarn/src.
// ---------------------------------------------------------------------------
