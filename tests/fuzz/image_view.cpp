/*
 * Reads numbers, names and definitions out of a database image whose content may be wrong
 * anywhere. The header's page size, or the smallest allowed one, divides the image into pages, and
 * the other positions follow from it. Word, Long and Text compare a position with the image's
 * length before they touch a byte; Fields and Indexes walk the definitions on top of them.
 */
#include "image_view.h"

#include "format/layout.h"

namespace fuzz {

namespace layout = quarn::detail::layout;

namespace {

// No more entries are looked at than a driver can use.
constexpr int kMaxFields = 32;
constexpr int kMaxIndexes = 16;

}  // namespace

int32_t ImageView::PageSize() const {
  const int32_t stored = Long(layout::hdr::kPageSize);
  const bool allowed =
      stored >= layout::kMinPageSize && stored <= layout::kMaxPageSize && stored % layout::kSectorSize == 0;
  return allowed ? stored : layout::kMinPageSize;
}

int32_t ImageView::Pages() const {
  // A partial page at the end does not count: 1300 bytes in pages of 512 give 2.
  return static_cast<int32_t>(image_.size() / static_cast<size_t>(PageSize()));
}

int16_t ImageView::Word(int64_t position) const {
  if (position < 0 || position + 2 > static_cast<int64_t>(image_.size())) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(image_.data() + position);
  return static_cast<int16_t>(p[0] | p[1] << 8);
}

int32_t ImageView::Long(int64_t position) const {
  if (position < 0 || position + 4 > static_cast<int64_t>(image_.size())) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(image_.data() + position);
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::string ImageView::Text(int64_t position, int32_t length) const {
  if (position < 0 || position + length > static_cast<int64_t>(image_.size())) return {};
  std::string text(image_.substr(static_cast<size_t>(position), static_cast<size_t>(length)));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::vector<ImageField> ImageView::Fields() const {
  std::vector<ImageField> fields;
  const int16_t count = Word(layout::hdr::kFieldCount);
  // A negative count ends the loop at once, and a huge one stops at kMaxFields or at the end of
  // the header page.
  for (int i = 0; i < count && i < kMaxFields; ++i) {
    const int64_t at = layout::hdr::kFieldDefs + int64_t{layout::fielddef::kSize} * i;
    if (at + layout::fielddef::kSize > PageSize()) break;
    ImageField field;
    field.name = Text(at + layout::fielddef::kName, layout::fielddef::kNameLen);
    field.type = Word(at + layout::fielddef::kType);
    field.length = Long(at + layout::fielddef::kLength);
    fields.push_back(field);
  }
  return fields;
}

std::vector<ImageIndex> ImageView::Indexes() const {
  std::vector<ImageIndex> indexes;
  const int32_t page = Long(layout::hdr::kIndexDefPage);
  const int16_t count = Word(layout::hdr::kIndexCount);
  // Page 0 is the header and also what an unreadable or empty link gives, so it means no index
  // definitions.
  if (page < 1 || page >= Pages()) return indexes;
  int32_t at = layout::idxpage::kEntries;
  for (int i = 0; i < count && i < kMaxIndexes; ++i) {
    if (at + layout::idxdef::kFixedSize > PageSize()) break;
    ImageIndex index;
    index.name = Text(Position(page, at + layout::idxdef::kName), layout::idxdef::kNameLen);
    index.keyLength = Long(Position(page, at + layout::idxdef::kKeyLength));
    indexes.push_back(index);
    const int16_t segments = Word(Position(page, at + layout::idxdef::kSegmentCount));
    // Entries vary in length with their segments, so a wrong count would misplace each later
    // entry; the walk stops but keeps the entry just read.
    if (segments < 0 || segments > 64) break;
    at += layout::idxdef::kFixedSize + layout::segment::kSize * segments;
  }
  return indexes;
}

}  // namespace fuzz
