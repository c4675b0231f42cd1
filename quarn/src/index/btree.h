// The B+-tree of an index: descent, key insertion with splits, key deletion
// with refill, merge and root shrinking. Every operation works on an index
// descriptor (index/keys.h) that the caller has loaded.
//
// Insert and delete take the index lock themselves and re-read root and
// change counter from the definition under it; every root change goes to the
// definition and the descriptor together. Each successful insert or delete
// advances the index's change counter once, after all its pages are written.
#pragma once

#include <cstdint>

#include "index/btree_node.h"
#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Descends from page (the root) to the leaf, left in the page buffer, its
// number in page; the path of the descent in the descriptor, and in compare
// the comparison of the search key with the key at the leaf slot (see
// SearchNode). Mode 2 passes equal keys. The caller holds the index
// lock and has checked that the root is not 0. -23 for a key length of 0 or
// less; -16 for a page that is no node; -36 for a damaged tree (counts no
// operation leaves, a link out of range, a page met twice).
Code TreeSearch(const Db& db, IndexDescriptor& index, int32_t& page, const uint8_t* key, int16_t mode,
                int16_t& compare);

// Adds key with the record address. -33 when the key is present and the
// index unique (nothing changes).
Code KeyInsert(const Db& db, IndexDescriptor& index, const uint8_t* key, int32_t record);

// Removes the pair key / record. -254 when the index is empty, the key is
// absent or the record is not under it (nothing changes); -16 for a
// duplicate list holding a zero address.
Code KeyDelete(const Db& db, IndexDescriptor& index, const uint8_t* key, int32_t record);

// Splits the full node page and puts the separator into its parent at
// parentSlot, or into a new root. parentPage, parentKeys and
// parentPointers tell the parent's page and counts afterwards. A node below
// capacity is left alone (0); counts that do not fit the kind give -254.
Code SplitNode(const Db& db, IndexDescriptor& index, int32_t page, int16_t parentSlot, int32_t& parentPage,
               int16_t& parentKeys, int16_t& parentPointers);

// The neighbours of a child of parentPage, from its path entry: -i for
// C(i-1), +n for Cn. Absent siblings are page 0 with counts 0. -254 for a
// path entry of 0 or of magnitude above U.
struct Siblings {
  int32_t leftPage = 0;
  int16_t leftKeys = 0, leftPointers = 0;
  int32_t rightPage = 0;
  int16_t rightKeys = 0, rightPointers = 0;
};
Code FindSiblings(const Db& db, const IndexDescriptor& index, int32_t parentPage, int16_t pathEntry,
                  Siblings& siblings);

// Merges node rightPage into leftPage, the two being children of
// parentPage on either side of its key separatorSlot; redistributes instead
// when the merged node would reach capacity. -36 when the two differ in kind
// or parent.
Code MergeNodes(const Db& db, IndexDescriptor& index, int16_t separatorSlot, int32_t leftPage,
                int32_t rightPage, int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers);

// Shares the keys of two neighbouring nodes between them. -254 when they
// differ in kind or parent or hold too few keys to share.
Code Redistribute(const Db& db, IndexDescriptor& index, int16_t separatorSlot, int32_t leftPage,
                  int32_t rightPage, int32_t& parentPage, int16_t& parentKeys, int16_t& parentPointers);

}  // namespace quarn::detail
