// The page chain of an index and the minimum fill of its internal nodes.
//
// Every page of an index (internal nodes, leaves and duplicate-list pages) is
// on one doubly linked chain through page offsets 2 (next) and 6 (previous).
// The definition entry's first-page (+43) and last-page (+47) fields anchor
// it and play the part of the missing links at both ends. New pages go to
// the front. The chain lets a drop of the index release every page.
#pragma once

#include <cstdint>
#include <string>

#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Links page into the index's chain (insert) or unlinks it, and writes kind
// into its kind word. -11 for a kind other than 6, 7 and 8; -16 for a page
// outside 1..65535; -19 when a page to unlink is not on the chain (its
// neighbours, or the anchor, do not name it).
Code IndexPageList(const Db& db, const IndexDescriptor& index, int32_t page, int16_t kind, bool insert);

// A new page of the given kind at the front of the index's chain, under the
// header-page lock (allocation changes the free-page chain). A page that
// cannot be linked is released again.
Code AllocateIndexPage(const Db& db, const IndexDescriptor& index, int16_t kind, int32_t& page);

// Unlinks a page from the index's chain and frees it, under the header-page
// lock.
Code ReleaseIndexPage(const Db& db, const IndexDescriptor& index, int32_t page, int16_t kind);

// Sets the minimum fill of the named index: only while the index is empty
// and for a value in U div 2 .. U - 1; else -254 and nothing changes. -23
// when there is no such index. index receives the definition.
Code SetMinimumFill(const Db& db, IndexDescriptor& index, const std::string& name, int16_t minimumFill);

}  // namespace quarn::detail
