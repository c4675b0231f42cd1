// Record slots: taking a slot for a new record and releasing the slot of a
// deleted one (the slot layout is in format/data_page.h). Pages with a free
// slot form the slot chain, whose head and count are in the header; a page
// that gets its first record joins the data-page chain.
#pragma once

#include <cstdint>

#include "os/code.h"
#include "pager/db.h"

namespace quarn::detail {

// Takes a slot for a new record and stores it there with crc, its CRC-32
// (RecordCrc); the caller holds the header-page lock. address receives the
// record address.
Code TakeSlot(const Db& db, const uint8_t* record, int32_t crc, int32_t& address);

// Frees the slot of a record (cleared and pushed on its page's free-slot
// list); the caller holds the header-page lock and the data page's lock.
// -34 for an address that is no slot in use of a data page.
Code ReleaseSlot(const Db& db, int32_t address);

// The records the file can hold as it is now: its pages (none past 65535,
// however far a sparse file reaches) times the slots of a page (at least
// 1). One size query.
int32_t FileSlots(const Db& db);
// The same for a size the file is known to have reached, without a query
// (0 when none is known): the file holds at least that many slots now.
int32_t FileSlotsAtLeast(const Db& db);

// The CRC-32 the engine stores beside a record's bytes.
int32_t RecordCrc(const Db& db, const uint8_t* record);

}  // namespace quarn::detail
