// The order of every segment type, building a key from a record, and the
// check of a segment table read from a file.
//
// Integers are stored little-endian, so "from the top" means from the last
// byte of a segment towards its first.
#include "index/keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/bytes.h"

namespace quarn::detail {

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
  for (int32_t i = 0;; ++i) {
    // Bytes that are equal are equal folded too: runs of them are passed
    // over eight at a time, and only a byte that differs is folded.
    while (i + 8 <= n && std::memcmp(a + i, b + i, 8) == 0) i += 8;
    while (i < n && a[i] == b[i]) ++i;
    if (i >= n) return 0;
    uint8_t x = a[i], y = b[i];
    if (foldCase) {
      if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 0x20);
      if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 0x20);
    }
    if (x != y) return x < y ? -1 : 1;
  }
}

// One segment. a and b point at the segment's first byte; available is how
// many bytes of the key buffers lie from there on.
int CompareSegment(const QnSegmentDef& seg, const uint8_t* a, const uint8_t* b,
                   int32_t available) {
  const int32_t fixed = FixedSegmentWidth(seg.type);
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

bool SegmentTypeHasOrder(int16_t type) { return type >= QnVariable && type <= QnString; }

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

int16_t CompareKeys(const IndexDescriptor& index, const uint8_t* a, const uint8_t* b) {
  return CompareKeys(index.segments, index.keyLength, a, b);
}

void BuildKey(const IndexDescriptor& index, const uint8_t* record, uint8_t* key) {
  int32_t position = 0;
  for (const QnSegmentDef& seg : index.segments) {
    // The loaded segment table was checked against the record and key
    // lengths (CheckSegments); the bound keeps a key buffer safe even so.
    const int32_t n = std::clamp<int32_t>(seg.length, 0, index.keyLength - position);
    std::memcpy(key + position, record + seg.offset, static_cast<size_t>(n));
    position += n;
  }
}

std::vector<uint8_t> KeyOf(const IndexDescriptor& index, const uint8_t* record) {
  std::vector<uint8_t> key(static_cast<size_t>(index.keyLength > 0 ? index.keyLength : 0));
  BuildKey(index, record, key.data());
  return key;
}

Code CheckSegments(const std::vector<QnSegmentDef>& segments, int32_t recordLength, int32_t keyLength) {
  if (segments.empty()) return QnErrBadPageKind;
  int64_t sum = 0;
  for (const QnSegmentDef& seg : segments) {
    if (seg.length < 1 || seg.length < FixedSegmentWidth(seg.type)) return QnErrBadPageKind;
    if (seg.offset < 0 || int64_t{seg.offset} + seg.length > recordLength) return QnErrBadPageKind;
    sum += seg.length;
  }
  return sum == keyLength ? Code(QnOk) : Code(QnErrBadPageKind);
}

}  // namespace quarn::detail
