/*
 * Finds a file's index directory in two loads through the caller's loader, the header first and
 * then the page it names, both into the same buffer.
 */
#include "pager/definition_page.h"

#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"

namespace quarn::detail {

Code LoadDefinitionPage(int32_t pageSize, const PageLoader& load, DefinitionPage& out) {
  // The header and then the page are loaded into out's bytes, whose memory
  // a caller may bring.
  out.page = 0;
  out.entries.clear();
  std::vector<uint8_t>& bytes = out.bytes;
  const auto nothing = [&out] {
    out.bytes.clear();
    out.entries.clear();
    return Code(QnOk);
  };
  if (const Code rc = load(0, bytes); !rc.ok()) return rc;
  // Both values are taken out here because the second load overwrites the header bytes.
  const int32_t page = bytes::GetLong(bytes.data(), layout::hdr::kIndexDefPage);
  const int16_t count = bytes::GetWord(bytes.data(), layout::hdr::kIndexCount);
  if (page < 1 || page > layout::kMaxPageNumber || count <= 0) return nothing();
  if (const Code rc = load(page, bytes); !rc.ok()) return rc;
  const Code walked =
      WalkIndexEntries(bytes.data(), pageSize, count, 0, [&](int32_t offset, int32_t size) {
        out.entries.push_back({offset, size, IndexEntryView(bytes.data() + offset).name()});
        return true;
      });
  // Entries pushed before the walk failed are dropped too, and page stays 0 though the code is
  // QnOk.
  if (!walked.ok()) return nothing();
  out.page = page;
  return QnOk;
}

}  // namespace quarn::detail
