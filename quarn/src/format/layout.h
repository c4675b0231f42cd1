// On-disk layout of a quarn database file: every offset, size and kind code
// that the engine reads or writes in a file is named here and nowhere else.
//
// A database is one file of equal-sized pages. Page n covers the bytes
// [n * pageSize, (n + 1) * pageSize). All integers are little-endian; a word
// is 16 bits, a long 32 bits, both signed unless said otherwise. Every page
// starts with its kind (word at 0) and a chain link (long at 2); a page that
// was initialised but never linked holds its own page number in the link.
#pragma once

#include <cstdint>

namespace quarn::detail::layout {

// Page size rules: a multiple of 512 from 512 to 65024. Page numbers other
// than the header page run from 1 to 65535 (record addresses hold 16 bits).
inline constexpr int32_t kSectorSize = 512;
inline constexpr int32_t kMinPageSize = 512;
inline constexpr int32_t kMaxPageSize = 65024;
inline constexpr int32_t kMaxPageNumber = 65535;
// No chain or list in a file can have more members than there are pages:
// every walk of one stops after this many steps (a cycle in a damaged file).
inline constexpr int32_t kMaxChainSteps = kMaxPageNumber;
// The largest bound a page-size rule may reach before nothing fits.
inline constexpr int32_t kPageBoundLimit = 65535;

// Page kinds (word at page offset 0).
namespace kind {
inline constexpr int16_t kFree = -1;
inline constexpr int16_t kHeader = 0;
inline constexpr int16_t kRecordDef = 1;
inline constexpr int16_t kIndexDef = 2;
inline constexpr int16_t kData = 3;
inline constexpr int16_t kHeap = 5;
inline constexpr int16_t kNode = 6;
inline constexpr int16_t kLeaf = 7;
inline constexpr int16_t kIndexHeap = 8;
}  // namespace kind

// Fields common to every page.
namespace page {
inline constexpr int32_t kKind = 0;  // word
inline constexpr int32_t kLink = 2;  // long: next page of the page's chain
}  // namespace page

// Header page (page 0). The header array of QnGetHeader takes the fields in
// this order (element numbers in the comments).
namespace hdr {
inline constexpr int32_t kKind = 0;            // word  [0] always 0
inline constexpr int32_t kLink = 2;            // long  [1] always 0
inline constexpr int32_t kPageSize = 6;        // long  [2]
inline constexpr int32_t kBusyFlag = 10;       // word  [3] nonzero: changes refused
inline constexpr int32_t kOpenCount = 12;      // word  [4]
inline constexpr int32_t kReserved14 = 14;     // 2 bytes, header text 1
inline constexpr int32_t kReserved14Len = 2;
inline constexpr int32_t kDatabaseId = 16;     // 64 bytes, header text 2
inline constexpr int32_t kDatabaseIdLen = 64;
inline constexpr int32_t kReserved80 = 80;     // word  [5]
inline constexpr int32_t kReserved82 = 82;     // word  [6]
inline constexpr int32_t kRecordLength = 84;   // long  [7]
inline constexpr int32_t kFieldCount = 88;     // word  [8]
inline constexpr int32_t kVarFlag = 90;        // word  [9]
inline constexpr int32_t kFirstDefPage = 92;   // long  [10]
inline constexpr int32_t kDefPageCount = 96;   // long  [11]
inline constexpr int32_t kIndexDefPage = 100;  // long  [12]
inline constexpr int32_t kIndexCount = 104;    // word  [13]
inline constexpr int32_t kFirstFreePage = 106; // long  [14]
inline constexpr int32_t kFreePageCount = 110; // long  [15]
inline constexpr int32_t kFirstDataPage = 114; // long  [16]
inline constexpr int32_t kLastDataPage = 118;  // long  [17]
inline constexpr int32_t kDataPageCount = 122; // long  [18]
inline constexpr int32_t kFirstSlotPage = 126; // long  [19]
inline constexpr int32_t kSlotPageCount = 130; // long  [20]
inline constexpr int32_t kFirstHeapPage = 134; // long  [21]
inline constexpr int32_t kHeapPageCount = 138; // long  [22]
inline constexpr int32_t kActiveRecords = 142; // long  [23]
inline constexpr int32_t kHeapDirEntries = 146;// long  [24] pageSize / kHeapDirDivisor
// long in the reserved bytes: the nonce that ties a rollback journal to
// this file (0 in a file that never had a journal).
inline constexpr int32_t kJournalNonce = 150;
// long in the reserved bytes: the creation stamp given to the index created
// last (idxdef::kStamp; 0 before the first).
inline constexpr int32_t kLastIndexStamp = 154;
inline constexpr int32_t kFieldDefs = 192;     // field definitions while defPageCount is 0
// The header read at open and written for a new file is one sector long.
inline constexpr int32_t kInitialSize = kSectorSize;
// heapDirEntries = pageSize div this.
inline constexpr int32_t kHeapDirDivisor = 320;
// Number of elements of the header array (QnGetHeader).
inline constexpr int kArrayElements = 25;
}  // namespace hdr

// Stored field definition (48 bytes), in the header page from hdr::kFieldDefs
// or in record-definition pages from recdef::kEntries.
namespace fielddef {
inline constexpr int32_t kSize = 48;
inline constexpr int32_t kName = 0;  // 30 bytes, NUL-padded
inline constexpr int32_t kNameLen = 30;
inline constexpr int32_t kLength = 30;     // long
inline constexpr int32_t kType = 34;       // word
inline constexpr int32_t kAutoValue = 36;  // long: auto-increment counter
}  // namespace fielddef

// Record-definition page (kind 1), chained from hdr::kFirstDefPage.
namespace recdef {
inline constexpr int32_t kFreeBytes = 6;  // long: pageSize - 32 - 48 * entries
inline constexpr int32_t kEntries = 32;
}  // namespace recdef

// Index-definition page (kind 2): one page holds every index definition.
namespace idxpage {
inline constexpr int32_t kFreeBytes = 6;  // long: pageSize - 10 - sum of entry sizes
inline constexpr int32_t kEntries = 10;
}  // namespace idxpage

// Index definition entry: 64 bytes plus 16 per key segment.
namespace idxdef {
inline constexpr int32_t kFixedSize = 64;
inline constexpr int32_t kName = 0;  // 30 bytes, blank-padded
inline constexpr int32_t kNameLen = 30;
inline constexpr int32_t kRoot = 30;           // long: root node page, 0 when empty
inline constexpr int32_t kDupFlag = 34;        // byte: 0 unique, 0xFF duplicates allowed
inline constexpr int32_t kSegmentCount = 35;   // word
inline constexpr int32_t kKeyLength = 37;      // long
inline constexpr int32_t kMinFill = 41;        // word: minimum fill of an internal node
inline constexpr int32_t kFirstPage = 43;      // long: index page chain head
inline constexpr int32_t kLastPage = 47;       // long: index page chain tail
inline constexpr int32_t kUseCount = 51;       // word
inline constexpr int32_t kChangeCounter = 53;  // long
// long in the reserved bytes: a number creation gives each index, never the
// same twice in a file (0 in an index made before stamps were given), so
// that an index dropped and made again under the same name and in the same
// place is told from the one before.
inline constexpr int32_t kStamp = 57;
inline constexpr int32_t kSegments = 64;
inline constexpr uint8_t kUnique = 0x00;
inline constexpr uint8_t kDuplicates = 0xFF;
// An entry of up to five segments: the page-size rule for the definition page.
inline constexpr int32_t kSizingEntry = 144;
}  // namespace idxdef

// Key segment (16 bytes) inside an index definition entry.
namespace segment {
inline constexpr int32_t kSize = 16;
inline constexpr int32_t kOffset = 0;      // long
inline constexpr int32_t kLength = 4;      // long
inline constexpr int32_t kType = 8;        // word
inline constexpr int32_t kDescending = 10; // word
inline constexpr int32_t kNoChange = 12;   // word
inline constexpr int32_t kReserved = 14;   // word: 0
}  // namespace segment

// Data page (kind 3).
namespace datapage {
inline constexpr int32_t kNext = 2;       // long: data-page chain
inline constexpr int32_t kPrev = 6;       // long: data-page chain
inline constexpr int32_t kSlotNext = 10;  // long: slot chain
inline constexpr int32_t kFirstFree = 14; // long: first free slot offset, -1 when full
inline constexpr int32_t kSlots = 20;
inline constexpr int32_t kNoSlot = -1;
}  // namespace datapage

// Record slot: 16 bytes of overhead followed by the record data.
namespace slot {
inline constexpr int32_t kOverhead = 16;
inline constexpr int32_t kVarAddress = 0;  // long: variable-length portion, 0 for none
inline constexpr int32_t kLockCount = 4;   // word
inline constexpr int32_t kCrc = 12;        // long: CRC-32 of the record data
inline constexpr int32_t kData = 16;
// A free slot: next free slot offset (-1 at the end) and a -1 marker.
inline constexpr int32_t kFreeNext = 0;
inline constexpr int32_t kFreeMark = 4;
inline constexpr int32_t kEndOfList = -1;
}  // namespace slot

// Index node pages (kinds 6 and 7).
namespace node {
inline constexpr int32_t kNext = 2;         // long: index page chain
inline constexpr int32_t kPrev = 6;         // long: index page chain
inline constexpr int32_t kParent = 10;      // long: 0 for the root
inline constexpr int32_t kKeyCount = 14;    // word
inline constexpr int32_t kPointerCount = 16;// word: n + 1 internal, n leaf
inline constexpr int32_t kPrevLeaf = 18;    // long: leaves only
inline constexpr int32_t kNextLeaf = 22;    // long: leaves only
inline constexpr int32_t kKeys = 32;
// Capacities: internal U = (P - 36) div (K + 4), leaf V = (P - 32) div (K + 8).
inline constexpr int32_t kInternalReserve = 36;
inline constexpr int32_t kLeafReserve = 32;
inline constexpr int32_t kPointerSize = 4;
inline constexpr int32_t kLeafEntryExtra = 8;  // record address + duplicate-list address
inline constexpr int32_t kMinLeafCapacity = 4;
}  // namespace node

// Heap pages (kind 5 for variable-length portions, kind 8 for duplicate lists).
namespace heap {
inline constexpr int32_t kNext = 2;        // long
inline constexpr int32_t kPrev = 6;        // long: kind 8 only
inline constexpr int32_t kFreeBytes = 10;  // long: free bytes of the data area
inline constexpr int32_t kDirectory = 14;
inline constexpr int32_t kEntrySize = 32;
}  // namespace heap

// Heap directory entry (32 bytes); free while its back link is 0.
namespace heapentry {
inline constexpr int32_t kBackLink = 0;     // long
inline constexpr int32_t kNextPiece = 6;    // long
inline constexpr int32_t kDataOffset = 10;  // long
inline constexpr int32_t kLength = 14;      // long
inline constexpr int32_t kCrc = 18;         // long
inline constexpr int32_t kTotalLength = 22; // long
inline constexpr int32_t kSequence = 26;    // word
}  // namespace heapentry

// Record address: page number in the high 16 bits, byte offset in the low.
inline constexpr int32_t MakeAddress(int32_t page, int32_t offset) {
  return static_cast<int32_t>((static_cast<uint32_t>(page) << 16) |
                              (static_cast<uint32_t>(offset) & 0xFFFFu));
}
inline constexpr int32_t AddressPage(int32_t address) {
  return static_cast<int32_t>(static_cast<uint32_t>(address) >> 16);
}
inline constexpr int32_t AddressOffset(int32_t address) {
  return static_cast<int32_t>(static_cast<uint32_t>(address) & 0xFFFFu);
}

}  // namespace quarn::detail::layout
