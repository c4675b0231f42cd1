// Duplicate lists: the further records of a key that occurs more than once.
//
// The leaf entry of a key keeps its first record; the others are 4-byte
// record addresses in a chain of pieces stored in the index's own
// duplicate-list pages (kind 8, the heap-page layout: free-byte count at
// page offset 10, a directory of heapDirEntries 32-byte entries from offset
// 14, the data area after it, packed from its start). A piece's directory
// entry holds:
//
//   0   back link: the index-definition address for the first piece, the
//       address of the piece before it for every later one
//   6   next piece, 0 for the last
//   10  offset of the piece's data in its page
//   14  data length, a multiple of 4
//   18  CRC-32 of the data
//   22  total-length field: grows by 4 with every address added to the
//       piece and is not lowered on removal
//   26  sequence number: 0 for the first piece, counting up along the chain
//
// A list address is a piece address: page << 16 | directory entry offset.
// Records of one key run: the leaf entry's record, then the list from the
// first piece to the last, each piece from its start; a new duplicate goes
// in front of the first piece whose page has room.
#pragma once

#include <cstdint>

#include "index/keys.h"
#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Puts address in front of the index's list (list 0: a new list, whose
// address is returned in list).
Code DupListAdd(const Db& db, const IndexDescriptor& index, int32_t& list, int32_t address);
// Finds address: the piece holding it and its byte position in the piece's
// data. -254 when absent, -16 for a list holding a zero address.
Code DupListFind(const Db& db, int32_t list, int32_t address, int32_t& piece, int32_t& position);
// Removes address; list becomes 0 when the list runs empty, or the next
// piece when the first one was emptied.
Code DupListRemove(const Db& db, int32_t& list, int32_t address);
// Takes the first address out of the list (-16 when it is 0).
Code DupListTakeFirst(const Db& db, int32_t& list, int32_t& address);

// After an index definition entry has moved inside the index-definition
// page (a drop of an index before it), points the first pieces of all the
// index's duplicate lists at the entry's new address. definitionAddress is
// the new address; the entry's page-chain head names the pages to visit.
Code RewriteDupListOwners(const Db& db, int32_t definitionAddress);

}  // namespace quarn::detail
