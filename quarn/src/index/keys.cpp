// Index definitions and keys: the order of every segment type, building a
// key from a record, the segment table of a definition, node geometry, and
// finding and loading a definition under its locks.
//
// Integers are stored little-endian, so "from the top" means from the last
// byte of a segment towards its first.
#include <algorithm>
#include <array>
#include <cstring>

#include "index/btree_node.h"
#include "format/bytes.h"
#include "api/engine_state.h"
#include "index/keys.h"
#include "format/layout.h"
#include "pager/links.h"
#include "pager/pages.h"

namespace {

constexpr int kWidestFixedSegment = 8;

int Sign(int v) { return (v > 0) - (v < 0); }

// Unsigned comparison of n bytes from the top.
int CompareFromTop(const uint8_t* a, const uint8_t* b, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The sign-split order over n bytes (n >= 1): a value whose top bit is set
// sorts before one whose top bit is clear; between two values of the same
// top bit the bytes compare from the top, unsigned, inverted when the bit is
// set.
//
// This is the stored order of every index over QnUnSigned, QnAuto, QnLong and
// QnCurrency segments, not a fault: negative two's-complement numbers come
// out as -1, -2, ..., most negative, then 0, 1, 2, ... Changing it would
// make every existing index out of order. For IEEE numbers, whose negative
// values are sign and magnitude, the same rule is plain numeric order (with
// -0.0 before +0.0).
int CompareSignSplit(const uint8_t* a, const uint8_t* b, int32_t n) {
  const bool negA = (a[n - 1] & 0x80) != 0;
  const bool negB = (b[n - 1] & 0x80) != 0;
  if (negA != negB) return negA ? -1 : 1;
  const int c = CompareFromTop(a, b, n);
  return negA ? -c : c;
}

int CompareInteger16(const uint8_t* a, const uint8_t* b) {
  return Sign(bytes::GetWord(a, 0) - bytes::GetWord(b, 0));
}

// Microsoft Binary Format: exponent in the last byte (0 encodes zero), sign
// in the top bit of the byte before it. Exponents compare as (e - 0x81) mod
// 256 taken as a signed byte, without regard to the sign, so zero sorts after
// every other value of its sign and a negative value of larger exponent sorts
// after one of smaller exponent; only equal exponents compare the mantissa
// with the sign.
int CompareMbf(const uint8_t* a, const uint8_t* b, int32_t n) {
  const uint8_t sa = a[n - 2], sb = b[n - 2];
  const bool negA = (sa & 0x80) != 0;
  const bool negB = (sb & 0x80) != 0;
  if (negA != negB) return negA ? -1 : 1;
  const auto exponent = [](uint8_t e) { return static_cast<int8_t>(static_cast<uint8_t>(e - 0x81)); };
  const int ea = exponent(a[n - 1]), eb = exponent(b[n - 1]);
  if (ea != eb) return ea < eb ? -1 : 1;
  int c = Sign((sa & 0x7F) - (sb & 0x7F));
  if (c == 0) c = CompareFromTop(a, b, n - 2);
  return negA ? -c : c;
}

int CompareText(const uint8_t* a, const uint8_t* b, int32_t n, bool foldCase) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t x = a[i], y = b[i];
    if (foldCase) {
      if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 0x20);
      if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 0x20);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// One segment. a and b point at the segment's first byte; available is how
// many bytes of the key buffers lie from there on.
int CompareSegment(const QnSegmentDef& seg, const uint8_t* a, const uint8_t* b,
                   int32_t available) {
  const int32_t fixed = keys::FixedSegmentWidth(seg.type);
  if (fixed > 0 && fixed > available) {
    // A damaged definition places the segment past the end of the key:
    // compare the bytes that exist, the missing ones reading as zero.
    std::array<uint8_t, kWidestFixedSegment> x{}, y{};
    const auto n = static_cast<size_t>(std::max<int32_t>(available, 0));
    std::memcpy(x.data(), a, n);
    std::memcpy(y.data(), b, n);
    return CompareSegment(seg, x.data(), y.data(), fixed);
  }
  const int32_t length = std::clamp<int32_t>(seg.length, 0, std::max<int32_t>(available, 0));
  switch (seg.type) {
    case QnVariable: return 0;
    case QnSigned: return CompareFromTop(a, b, length);
    case QnUnSigned:
    case QnAuto: return length > 0 ? CompareSignSplit(a, b, length) : 0;
    case QnInteger: return CompareInteger16(a, b);
    case QnLong: return CompareSignSplit(a, b, 4);
    case QnSingle: return CompareSignSplit(a, b, 4);
    case QnDouble: return CompareSignSplit(a, b, 8);
    case IEEEx:
    case QnPBBCDFixed:
    case QnPBBCDFloat:
    case QnMBFs: return CompareMbf(a, b, 4);
    case QnMBFd: return CompareMbf(a, b, 8);
    case QnCurrency: return CompareSignSplit(a, b, 8);
    case QnStringCS: return CompareText(a, b, length, false);
    case QnString: return CompareText(a, b, length, true);
    default: return 1;  // an unknown type: a always sorts after b
  }
}

}  // namespace

namespace keys {

int32_t FixedSegmentWidth(int16_t type) {
  switch (type) {
    case QnInteger: return 2;
    case QnLong:
    case QnSingle:
    case IEEEx:
    case QnPBBCDFixed:
    case QnPBBCDFloat:
    case QnMBFs: return 4;
    case QnDouble:
    case QnMBFd:
    case QnCurrency: return 8;
    default: return 0;
  }
}

int16_t CompareKeys(const std::vector<QnSegmentDef>& segments, int32_t keyLength,
                    const uint8_t* a, const uint8_t* b) {
  int result = 0;
  int64_t position = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const QnSegmentDef& seg = segments[i];
    // After the first difference only a no-change segment can change the
    // answer.
    if (result == 0 || seg.noChange != 0) {
      const int32_t available =
          static_cast<int32_t>(std::clamp<int64_t>(keyLength - position, 0, keyLength));
      const int64_t at = std::min<int64_t>(position, keyLength);
      int c = CompareSegment(seg, a + at, b + at, available);
      if (seg.descending != 0) c = -c;
      if (result == 0) result = c;
      if (c != 0 && seg.noChange != 0)
        return static_cast<int16_t>(result * (10 * (static_cast<int>(i) + 1) + 1));
    }
    position += std::max<int32_t>(seg.length, 0);
  }
  return static_cast<int16_t>(result);
}

}  // namespace keys

int16_t QnCompareKeys(const uint8_t* a, const uint8_t* b) {
  const eng::IndexDescriptor& index = eng::Engine().index;
  return keys::CompareKeys(index.segments, index.keyLength, a, b);
}

void QnBuildKey(const uint8_t* record, uint8_t* key) {
  const eng::IndexDescriptor& index = eng::Engine().index;
  int32_t position = 0;
  for (const QnSegmentDef& seg : index.segments) {
    // The loaded segment table was checked against the record and key
    // lengths (keys::CheckSegments); the bound keeps a key buffer safe even so.
    const int32_t n = std::clamp<int32_t>(seg.length, 0, index.keyLength - position);
    std::memcpy(key + position, record + seg.offset, static_cast<size_t>(n));
    position += n;
  }
}

namespace keys {

int32_t NextChangeCounter(int32_t counter) {
  return counter == INT32_MAX ? INT32_MIN + 1 : counter + 1;
}

eng::NodeGeometry ComputeNodeGeometry(int32_t pageSize, int32_t keyLength) {
  eng::NodeGeometry g;
  g.pageSize = pageSize;
  g.keyLength = keyLength;
  // A key longer than the page (a damaged definition) fits no node: both
  // capacities stay 0, which loading refuses, and the sums below cannot
  // overflow.
  if (keyLength <= 0 || keyLength > pageSize || pageSize <= layout::node::kInternalReserve) return g;
  g.internalCapacity = (pageSize - layout::node::kInternalReserve) /
                       (keyLength + layout::node::kPointerSize);
  g.leafCapacity = (pageSize - layout::node::kLeafReserve) /
                   (keyLength + layout::node::kLeafEntryExtra);
  g.childArray = layout::node::kKeys + g.internalCapacity * keyLength;
  g.recordArray = layout::node::kKeys + g.leafCapacity * keyLength;
  g.dupArray = g.recordArray + g.leafCapacity * layout::node::kPointerSize;
  return g;
}

std::vector<QnSegmentDef> ReadSegments(const uint8_t* entry, int16_t count) {
  std::vector<QnSegmentDef> segments(static_cast<size_t>(std::max<int16_t>(count, 0)));
  for (size_t i = 0; i < segments.size(); ++i) {
    const uint8_t* s = entry + layout::idxdef::kSegments + layout::segment::kSize * static_cast<int32_t>(i);
    segments[i].offset = bytes::GetLong(s, layout::segment::kOffset);
    segments[i].length = bytes::GetLong(s, layout::segment::kLength);
    segments[i].type = bytes::GetWord(s, layout::segment::kType);
    segments[i].descending = bytes::GetWord(s, layout::segment::kDescending);
    segments[i].noChange = bytes::GetWord(s, layout::segment::kNoChange);
    segments[i].reserved = bytes::GetWord(s, layout::segment::kReserved);
  }
  return segments;
}

int16_t CheckSegments(const std::vector<QnSegmentDef>& segments, int32_t recordLength,
                      int32_t keyLength) {
  if (segments.empty()) return QnErrBadPageKind;
  int64_t sum = 0;
  for (const QnSegmentDef& seg : segments) {
    if (seg.length < 1 || seg.length < FixedSegmentWidth(seg.type)) return QnErrBadPageKind;
    if (seg.offset < 0 || int64_t{seg.offset} + seg.length > recordLength) return QnErrBadPageKind;
    sum += seg.length;
  }
  return sum == keyLength ? QnOk : QnErrBadPageKind;
}

}  // namespace keys

// ---------------------------------------------------------------------------
// Definitions in the file and the index lock.
// ---------------------------------------------------------------------------

namespace {

namespace ld = layout::idxdef;

constexpr int32_t kLongestIndexName = 30;

std::string UpperName(const std::string& text) {
  std::string name = QnTrimText(text);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return name;
}

int16_t FileHandle() { return eng::Engine().work.fileHandle; }

int64_t DefinitionPagePosition(int32_t definitionAddress) {
  return QnPagePosition(layout::AddressPage(definitionAddress));
}

int64_t EntryPosition(int32_t definitionAddress) {
  return DefinitionPagePosition(definitionAddress) + layout::AddressOffset(definitionAddress);
}

int16_t LockDefinitionPage(int64_t pagePosition) {
  int32_t wait = QnWaitUntilCancel;
  return QnLockRange(FileHandle(), pagePosition, layout::idxpage::kLockLength, wait);
}

void UnlockDefinitionPage(int64_t pagePosition) {
  QnUnlockRange(FileHandle(), pagePosition, layout::idxpage::kLockLength);
}

void FillDescriptor(const uint8_t* entry, int32_t definitionAddress) {
  eng::IndexDescriptor& index = eng::Engine().index;
  index.definitionAddress = definitionAddress;
  index.rootPage = bytes::GetLong(entry, ld::kRoot);
  index.unique = entry[ld::kDupFlag] == ld::kUnique;
  index.segmentCount = bytes::GetWord(entry, ld::kSegmentCount);
  index.keyLength = bytes::GetLong(entry, ld::kKeyLength);
  index.minimumFill = bytes::GetWord(entry, ld::kMinFill);
  index.useCount = bytes::GetWord(entry, ld::kUseCount);
  index.changeCounter = bytes::GetLong(entry, ld::kChangeCounter);
  index.geometry = keys::ComputeNodeGeometry(eng::Engine().work.pageSize, index.keyLength);
  index.depth = 0;
}

// Looks the descriptor's name up in the index-definition page, which it
// leaves in page. Locks as QnFindIndexDef.
int16_t FindDefinition(std::vector<uint8_t>& page) {
  const std::string wanted = UpperName(eng::Engine().indexWork.name);
  if (wanted.empty() || static_cast<int32_t>(wanted.size()) > kLongestIndexName)
    return QnErrNoSuchIndex;
  if (const int16_t rc = QnLockHeader(); rc != QnOk) return rc;
  int32_t defPage = 0;
  int16_t count = 0;
  int16_t rc = QnReadIndexDirectoryHead(defPage, count);
  if (rc == QnOk && (defPage == 0 || count <= 0)) rc = QnErrNoSuchIndex;
  if (rc == QnOk && !QnPageInFile(defPage)) rc = QnErrBadPageKind;
  if (rc != QnOk) {
    QnUnlockHeader();
    return rc;
  }
  const int64_t pagePosition = QnPagePosition(defPage);
  if (rc = LockDefinitionPage(pagePosition); rc != QnOk) {
    QnUnlockHeader();
    return rc;
  }
  rc = btree::ReadPage(defPage, page);
  if (rc == QnOk && bytes::GetWord(page.data(), layout::page::kKind) != layout::kind::kIndexDef)
    rc = QnErrBadPageKind;
  int32_t offset = layout::idxpage::kEntries;
  bool found = false;
  const auto pageSize = static_cast<int32_t>(page.size());
  for (int16_t i = 0; rc == QnOk && i < count; ++i) {
    // Entries that do not fit the page are a damaged definition page.
    if (offset + ld::kFixedSize > pageSize) {
      rc = QnErrBadPageKind;
      break;
    }
    const int16_t segments = bytes::GetWord(page.data() + offset, ld::kSegmentCount);
    const int32_t size = ld::kFixedSize + layout::segment::kSize * segments;
    if (segments < 1 || offset + size > pageSize) {
      rc = QnErrBadPageKind;
      break;
    }
    const std::string stored(reinterpret_cast<const char*>(page.data() + offset + ld::kName),
                             ld::kNameLen);
    if (UpperName(stored) == wanted) {
      FillDescriptor(page.data() + offset, layout::MakeAddress(defPage, offset));
      found = true;
      break;
    }
    offset += size;
  }
  if (rc == QnOk && found) return QnOk;
  UnlockDefinitionPage(pagePosition);
  QnUnlockHeader();
  return rc != QnOk ? rc : 1;
}

}  // namespace

int16_t QnFindIndexDef() {
  std::vector<uint8_t> page;
  return FindDefinition(page);
}

void QnReleaseIndexDef() {
  UnlockDefinitionPage(DefinitionPagePosition(eng::Engine().index.definitionAddress));
  QnUnlockHeader();
}

int16_t QnLoadIndex() {
  std::vector<uint8_t> page;
  int16_t rc = FindDefinition(page);
  if (rc == 1) return QnErrNoSuchIndex;
  if (rc != QnOk) return rc;
  eng::IndexDescriptor& index = eng::Engine().index;
  const uint8_t* entry = page.data() + layout::AddressOffset(index.definitionAddress);
  index.segments = keys::ReadSegments(entry, index.segmentCount);
  rc = keys::CheckSegments(index.segments, eng::Engine().work.recordLength, index.keyLength);
  // A definition whose nodes could not hold four keys, or whose internal
  // split point lies outside U div 2 .. U - 1, was never written by index
  // creation: the tree code would have no sound split or fill rule.
  const int32_t u = index.geometry.internalCapacity;
  if (rc == QnOk && (index.geometry.leafCapacity < layout::node::kMinLeafCapacity ||
                     index.minimumFill < u / 2 || index.minimumFill > u - 1))
    rc = QnErrBadPageKind;
  QnReleaseIndexDef();
  return rc;
}

namespace keys {

int64_t IndexLockPosition() { return EntryPosition(eng::Engine().index.definitionAddress); }

int64_t IndexLockLength() {
  return ld::kFixedSize + layout::segment::kSize * int64_t{eng::Engine().index.segmentCount};
}

int16_t RefreshRootAndCounter() {
  eng::IndexDescriptor& index = eng::Engine().index;
  uint8_t entry[ld::kFixedSize];
  if (const int16_t rc = QnReadBytes(FileHandle(), IndexLockPosition(), entry, ld::kFixedSize);
      rc != QnOk)
    return rc;
  index.rootPage = bytes::GetLong(entry, ld::kRoot);
  index.minimumFill = bytes::GetWord(entry, ld::kMinFill);
  index.changeCounter = bytes::GetLong(entry, ld::kChangeCounter);
  return QnOk;
}

int16_t StoreRoot(int32_t page) {
  const int16_t rc = QnWriteFileLong(FileHandle(), IndexLockPosition() + ld::kRoot, page);
  if (rc == QnOk) eng::Engine().index.rootPage = page;
  return rc;
}

int16_t AdvanceChangeCounter() {
  eng::IndexDescriptor& index = eng::Engine().index;
  const int32_t next = NextChangeCounter(index.changeCounter);
  const int16_t rc = QnWriteFileLong(FileHandle(), IndexLockPosition() + ld::kChangeCounter, next);
  if (rc == QnOk) index.changeCounter = next;
  return rc;
}

}  // namespace keys

int16_t QnLockIndex() {
  const int64_t pagePosition = DefinitionPagePosition(eng::Engine().index.definitionAddress);
  const int16_t rc = LockDefinitionPage(pagePosition);
  if (rc != QnOk) return rc;
  int32_t wait = QnWaitUntilCancel;
  const int16_t entryRc =
      QnLockRange(FileHandle(), keys::IndexLockPosition(), keys::IndexLockLength(), wait);
  UnlockDefinitionPage(pagePosition);
  return entryRc;
}

void QnUnlockIndex() {
  QnUnlockRange(FileHandle(), keys::IndexLockPosition(), keys::IndexLockLength());
}
