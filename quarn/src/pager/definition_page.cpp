#include "pager/definition_page.h"

#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"

namespace quarn::detail {

Code LoadDefinitionPage(int32_t pageSize, const PageLoader& load, DefinitionPage& out) {
  out = DefinitionPage{};
  std::vector<uint8_t> header;
  if (const Code rc = load(0, header); !rc.ok()) return rc;
  const int32_t page = bytes::GetLong(header.data(), layout::hdr::kIndexDefPage);
  const int16_t count = bytes::GetWord(header.data(), layout::hdr::kIndexCount);
  if (page < 1 || page > layout::kMaxPageNumber || count <= 0) return QnOk;
  std::vector<uint8_t> bytes;
  if (const Code rc = load(page, bytes); !rc.ok()) return rc;
  std::vector<DefinitionEntry> entries;
  const Code walked =
      WalkIndexEntries(bytes.data(), pageSize, count, 0, [&](int32_t offset, int32_t size) {
        entries.push_back({offset, size, IndexEntryView(bytes.data() + offset).name()});
        return true;
      });
  if (!walked.ok()) return QnOk;
  out.page = page;
  out.bytes = std::move(bytes);
  out.entries = std::move(entries);
  return QnOk;
}

}  // namespace quarn::detail
