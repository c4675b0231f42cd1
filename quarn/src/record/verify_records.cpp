/*
 * Checks the header, the field definitions, the page chains and each record, and collects the
 * records found. CheckRecords fixes the order: the definitions give the record length that slots
 * are laid out by, and heap pages are gathered before data pages because a used slot follows its
 * portion through their pieces. Data and heap pages are found both by their chains and by scanning
 * page kinds, so what a broken chain lost is still checked. CheckEveryPageOwned relies on the
 * claims made on the way and has to run last.
 */
#include "record/verify_records.h"

#include <set>

namespace quarn::detail::verify {
namespace {

const char* const kHeader = "header";
const char* const kFieldDefs = "field definitions";
const char* const kDefChain = "record-definition chain";
const char* const kDataChain = "data-page chain";
const char* const kSlotChain = "slot chain";
const char* const kDataPage = "data page";

void CheckHeaderFields(const Image& image) {
  QnVerifyReport& report = image.report();
  if (image.HeaderWord(layout::hdr::kKind) != 0 || image.Header(layout::hdr::kLink) != 0)
    image.Problem(QnDamageHeader, 0, kHeader, "kind or link is not zero");
  // Both values are passed on to the report whatever they are; only a negative open count is a
  // problem.
  report.openCount = image.HeaderWord(layout::hdr::kOpenCount);
  report.busyFlag = image.HeaderWord(layout::hdr::kBusyFlag);
  // A program that ends without closing leaves the open count too high;
  // only damage makes it negative.
  if (report.openCount < 0) image.Problem(QnDamageHeader, 0, kHeader, "negative open count");
  const int32_t heapDir = image.Header(layout::hdr::kHeapDirEntries);
  if (image.pageSize() > layout::hdr::kInitialSize &&
      heapDir != image.pageSize() / layout::hdr::kHeapDirDivisor)
    image.Problem(QnDamageHeader, 0, kHeader,
                  "heapDirEntries " + std::to_string(heapDir) + " is not page size / 320");
  if (image.Header(layout::hdr::kActiveRecords) < 0)
    image.Problem(QnDamageCount, 0, kHeader, "negative record count");
}

// The 48-byte field definitions: in the header page while no
// record-definition page is counted, else in the record-definition chain.
// Empty with a problem reported when they cannot be read.
std::vector<const uint8_t*> FieldDefinitionEntries(const Image& image, Ownership& owners,
                                                   int16_t fieldCount) {
  std::vector<const uint8_t*> entries;
  // The count decides where the definitions are read, not the first-page link. A link beside a
  // count of 0 is reported, and the header page is used.
  if (image.Header(layout::hdr::kDefPageCount) == 0) {
    if (image.Header(layout::hdr::kFirstDefPage) != 0)
      image.Problem(QnDamageCount, 0, kDefChain, "a first page but a count of 0");
    // Rounded down to whole definitions, so no entry handed out runs past the end of the header
    // page.
    const int32_t room = (image.pageSize() - layout::hdr::kFieldDefs) / layout::fielddef::kSize;
    if (fieldCount > room) {
      image.Problem(QnDamageDefinition, 0, kFieldDefs, "more fields than the header page holds");
      return {};
    }
    for (int j = 0; j < fieldCount; ++j)
      entries.push_back(image.header() + layout::hdr::kFieldDefs + layout::fielddef::kSize * j);
    return entries;
  }
  const auto pages = WalkChain(image, owners, kDefChain, image.Header(layout::hdr::kFirstDefPage),
                               layout::page::kLink, layout::kind::kRecordDef);
  CheckCount(image, kDefChain, layout::hdr::kDefPageCount, pages.size());
  for (int32_t page : pages) {
    const int32_t freeBytes = image.Long(page, layout::recdef::kFreeBytes);
    // Worked out in 64 bits because the free count may be any number. If 500 bytes follow the
    // start of the entries and 404 are free, 96 are used, which makes two definitions of 48 bytes.
    const int64_t used = int64_t{image.pageSize()} - freeBytes - layout::recdef::kEntries;
    // A free count that is too large makes used negative, and a negative one makes it exceed the
    // entry area. Both must be refused before used serves as the bound of the loop below.
    if (used < 0 || used % layout::fielddef::kSize != 0 ||
        used > image.pageSize() - layout::recdef::kEntries) {
      image.Problem(QnDamageDefinition, page, kDefChain,
                    "free byte count " + std::to_string(freeBytes) + " does not fit whole definitions");
      return {};
    }
    // The entries are pointers into the image, in chain order and then page order, which is the
    // order of the fields.
    for (int64_t at = 0; at < used; at += layout::fielddef::kSize)
      entries.push_back(image.Page(page) + layout::recdef::kEntries + at);
  }
  if (entries.size() != static_cast<size_t>(fieldCount)) {
    image.Problem(QnDamageCount, 0, kFieldDefs,
                  "record-definition pages hold " + std::to_string(entries.size()) +
                      " definitions, the header counts " + std::to_string(fieldCount));
    return {};
  }
  return entries;
}

// Returns the record length the definitions add up to (-1 when unreadable).
int32_t CheckFieldDefinitions(const Image& image, Ownership& owners) {
  const int16_t fieldCount = image.HeaderWord(layout::hdr::kFieldCount);
  if (fieldCount < 0) {
    image.Problem(QnDamageDefinition, 0, kFieldDefs, "negative field count");
    return -1;
  }
  const std::vector<const uint8_t*> entries = FieldDefinitionEntries(image, owners, fieldCount);
  // An empty list from a failed read falls short of a count above zero and ends here. A field
  // count of 0 passes and gives a record length of 0.
  if (entries.size() != static_cast<size_t>(fieldCount)) return -1;
  // Kept in 64 bits so that damaged lengths cannot overflow the sum.
  int64_t recordLength = 0;
  for (size_t j = 0; j < entries.size(); ++j) {
    const int32_t length = bytes::GetLong(entries[j], layout::fielddef::kLength);
    const int16_t type = bytes::GetWord(entries[j], layout::fielddef::kType);
    // Only a variable-length field may have length 0; the others need at least one byte.
    if (length < 0 || (type != QnVariable && length < 1))
      image.Problem(QnDamageDefinition, 0, kFieldDefs,
                    "field " + std::to_string(j + 1) + " has length " + std::to_string(length));
    if (type == QnVariable && j + 1 != entries.size())
      image.Problem(QnDamageDefinition, 0, kFieldDefs, "a variable-length field that is not the last field");
    recordLength += length;
  }
  if (recordLength != image.Header(layout::hdr::kRecordLength))
    image.Problem(QnDamageDefinition, 0, kFieldDefs,
                  "field lengths add up to " + std::to_string(recordLength) + ", the header says " +
                      std::to_string(image.Header(layout::hdr::kRecordLength)));
  // The sum is returned even when the header disagrees, so slots are laid out by the definitions
  // and not by the header's figure.
  return static_cast<int32_t>(recordLength);
}

// What is kept of each data page until the slot chain has been walked and the two can be compared.
// hasFree comes from the page's first-free field, not from the slots counted.
struct DataPage {
  int32_t page = 0;
  bool hasFree = false;
  int usedSlots = 0;
};

// The free slots of a data page, from its free-slot list. A list that
// leaves the page's slots or loops is reported; the slots it did not reach
// are then told by their contents, so that a torn list does not make every
// free slot look like a damaged record.
std::vector<bool> FreeSlots(const Image& image, int32_t page, int32_t recordLength) {
  // The caller has made sure that recordLength is positive and that at least one slot fits the
  // page.
  const int32_t slotSize = recordLength + layout::slot::kOverhead;
  const int32_t slots = SlotsPerPage(image.pageSize(), recordLength);
  std::vector<bool> isFree(static_cast<size_t>(slots), false);
  int32_t at = image.Long(page, layout::datapage::kFirstFree);
  for (int32_t steps = 0; at != layout::slot::kEndOfList; ++steps) {
    // Computed before at has been checked, hence in 64 bits, and used only after the tests below.
    // With slots of 40 bytes, an offset 80 past the first slot gives index 2, while one 90 past it
    // leaves a remainder of 10 and is refused.
    const int64_t index = (int64_t{at} - layout::datapage::kSlots) / slotSize;
    // The order matters: the lookup in isFree comes last, once index is known to lie in range. A
    // slot met twice is already marked there, which is how a loop shows.
    if (steps >= slots || at < layout::datapage::kSlots ||
        (at - layout::datapage::kSlots) % slotSize != 0 || index >= slots ||
        isFree[static_cast<size_t>(index)]) {
      image.Problem(QnDamageSlot, page, kDataPage,
                    "free-slot list reaches " + std::to_string(at) +
                        ", not a free slot of the page (or a loop)");
      // This only adds marks; slots the list reached before it broke stay free.
      for (int32_t i = 0; i < slots; ++i)
        if (HoldsNothing(image.Page(page) + SlotOffset(i, recordLength), recordLength))
          isFree[static_cast<size_t>(i)] = true;
      break;
    }
    isFree[static_cast<size_t>(index)] = true;
    // A missing marker is reported, but the slot still counts as free and the list is followed
    // further.
    if (image.Long(page, at + layout::slot::kFreeMark) != -1)
      image.Problem(QnDamageSlot, page, kDataPage, "free slot " + std::to_string(at) + " lacks its -1 marker");
    at = image.Long(page, at + layout::slot::kFreeNext);
  }
  return isFree;
}

// One slot in use: its CRC, its lock count and its portion.
void CheckUsedSlot(const Image& image, int32_t page, int32_t offset, int32_t recordLength,
                   HeapPieces& heap) {
  const uint8_t* slot = image.Page(page) + offset;
  const std::string what = "slot " + std::to_string(offset);
  // The CRC covers only the recordLength bytes from the start of the data, so the other slot
  // fields are looked at one by one below.
  if (!SlotCrcMatches(slot, recordLength))
    image.Problem(QnDamageCrc, page, kDataPage, what + ": CRC-32 does not match");
  const int16_t lockCount = bytes::GetWord(slot, layout::slot::kLockCount);
  if (lockCount < 0) image.Problem(QnDamageSlot, page, kDataPage, what + ": negative lock count");
  // Counts records, not locks: a lock count of 3 adds one.
  if (lockCount > 0) ++image.report().lockedRecords;
  const int32_t varAddress = bytes::GetLong(slot, layout::slot::kVarAddress);
  if (varAddress == 0) return;
  // The portion is followed even so, which marks its pieces as reached.
  if (image.HeaderWord(layout::hdr::kVarFlag) == 0)
    image.Problem(QnDamageSlot, page, kDataPage, what + ": a portion in a database without portions");
  // The slot's own address is the owner that the first piece of the portion must link back to.
  const int32_t address = layout::MakeAddress(page, offset);
  heap.FollowChain(varAddress, address, page, layout::kind::kHeap,
                   "portion of the record in " + RecordName(address), true);
}

DataPage CheckDataPage(const Image& image, int32_t page, int32_t recordLength, HeapPieces& heap,
                       std::vector<Record>& records) {
  DataPage result{page};
  // Taken from the page's own field so that it can be held against the slot chain, even when the
  // free list itself is torn.
  result.hasFree = image.Long(page, layout::datapage::kFirstFree) != layout::datapage::kNoSlot;
  const std::vector<bool> isFree = FreeSlots(image, page, recordLength);
  for (size_t i = 0; i < isFree.size(); ++i) {
    if (isFree[i]) continue;
    const int32_t offset = SlotOffset(static_cast<int32_t>(i), recordLength);
    ++result.usedSlots;
    CheckUsedSlot(image, page, offset, recordLength, heap);
    // Added even when the slot had problems, so that the number of records matches the slots in
    // use. The data pointer leads into the image and is valid only as long as that is.
    records.push_back(Record{layout::MakeAddress(page, offset),
                             image.Page(page) + offset + layout::slot::kData});
  }
  return result;
}

// The slot chain, from its head: the data pages it reaches.
std::set<int32_t> WalkSlotChain(const Image& image) {
  // A set of its own guards against loops here. These pages are normally claimed by the data-page
  // chain already, and claiming them again would report every one as owned twice.
  std::set<int32_t> onSlotChain;
  int32_t from = 0;
  for (int32_t page = image.Header(layout::hdr::kFirstSlotPage); page != 0;
       page = image.Long(page, layout::datapage::kSlotNext)) {
    // Existence is tested first, because reading the kind of a page outside the image would go
    // through a null pointer.
    if (!image.PageExists(page) || image.Kind(page) != layout::kind::kData) {
      image.Problem(QnDamageChain, from, kSlotChain, "reaches page " + std::to_string(page) + ", not a data page");
      break;
    }
    if (!onSlotChain.insert(page).second) {
      image.Problem(QnDamageChain, page, kSlotChain, "loops here");
      break;
    }
    from = page;
  }
  CheckCount(image, kSlotChain, layout::hdr::kSlotPageCount, onSlotChain.size());
  return onSlotChain;
}

void CheckDataPages(const Image& image, Ownership& owners, int32_t recordLength, HeapPieces& heap,
                    std::vector<Record>& records) {
  const auto chain = WalkDoubleChain(image, owners, kDataChain,
                                     image.Header(layout::hdr::kFirstDataPage),
                                     image.Header(layout::hdr::kLastDataPage), {layout::kind::kData});
  CheckCount(image, kDataChain, layout::hdr::kDataPageCount, chain.size());
  const std::set<int32_t> onDataChain(chain.begin(), chain.end());

  // Data pages emptied with the last record leave the data-page chain but
  // stay on the slot chain.
  std::vector<DataPage> pages;
  // Every page is looked at by its kind, so records on a page that a broken chain no longer
  // reaches are still checked and counted.
  for (int32_t n = 1; n < image.pageCount(); ++n) {
    if (image.Kind(n) != layout::kind::kData) continue;
    // Claimed here so that CheckEveryPageOwned does not report the page again. A page that another
    // chain owns keeps that owner but is still checked for records.
    if (!owners.Claimed(n)) owners.Claim(n, "data pages off the data-page chain", 0);
    // A length of 0 means no fields, so there are no slots to look at; the page is reported and
    // passed over.
    if (recordLength <= 0) {
      image.Problem(QnDamageSlot, n, kDataPage, "a data page in a database without records");
      continue;
    }
    // Guarantees at least one slot per page and keeps the slot arithmetic within 32 bits. If the
    // right side comes to 400, a length of 400 gives one slot and 401 gives none.
    if (recordLength > image.pageSize() - layout::datapage::kSlots - layout::slot::kOverhead) {
      image.Problem(QnDamageSlot, n, kDataPage, "a data page in a database whose records do not fit a page");
      continue;
    }
    pages.push_back(CheckDataPage(image, n, recordLength, heap, records));
    if (pages.back().usedSlots > 0 && !onDataChain.count(n))
      image.Problem(QnDamageChain, n, kDataChain, "holds records but is not on the chain");
  }
  // The header's count is compared with the used slots of all data pages checked, on the chain or
  // off it.
  const int32_t counted = image.Header(layout::hdr::kActiveRecords);
  if (static_cast<int64_t>(records.size()) != counted)
    image.Problem(QnDamageCount, 0, kHeader,
                  "data pages hold " + std::to_string(records.size()) +
                      " records, the header counts " + std::to_string(counted));
  if (records.empty() && !chain.empty())
    image.Problem(QnDamageChain, 0, kDataChain, "no records but the chain is not empty");

  // The slot chain holds exactly the data pages with a free slot.
  const std::set<int32_t> onSlotChain = WalkSlotChain(image);
  // Compared in both directions. When the slot chain breaks off early, each page with free slots
  // beyond the break is reported here too.
  for (const DataPage& p : pages) {
    if (p.hasFree && !onSlotChain.count(p.page))
      image.Problem(QnDamageChain, p.page, kSlotChain, "has free slots but is not on the chain");
    if (!p.hasFree && onSlotChain.count(p.page))
      image.Problem(QnDamageChain, p.page, kSlotChain, "is full but on the chain");
  }
}

void CheckFreeChain(const Image& image, Ownership& owners) {
  const char* const name = "free-page chain";
  // Runs before the heap pages are gathered: a page on this chain whose kind says heap is reported
  // for its kind and, being claimed, is not taken up by the scan in CollectHeapPages.
  const auto pages = WalkChain(image, owners, name, image.Header(layout::hdr::kFirstFreePage),
                               layout::page::kLink, layout::kind::kFree);
  CheckCount(image, name, layout::hdr::kFreePageCount, pages.size());
}

// The heap-page chain, and every page whose kind says heap page: heap
// pages never leave the chain, so one off it is damage, but the portions
// it holds are checked all the same.
void CollectHeapPages(const Image& image, Ownership& owners, HeapPieces& heap) {
  const char* const name = "heap-page chain";
  const auto pages = WalkChain(image, owners, name, image.Header(layout::hdr::kFirstHeapPage),
                               layout::page::kLink, layout::kind::kHeap);
  CheckCount(image, name, layout::hdr::kHeapPageCount, pages.size());
  // Pages on the chain are added as heap pages even if their kind word is wrong, so portions in
  // them can still be followed.
  for (int32_t page : pages) heap.AddPage(page, layout::kind::kHeap);
  for (int32_t n = 1; n < image.pageCount(); ++n) {
    // Pages from the chain are claimed already. Adding one twice would repeat all its reports.
    if (image.Kind(n) != layout::kind::kHeap || owners.Claimed(n)) continue;
    image.Problem(QnDamageChain, n, name, "a heap page that is not on the chain");
    owners.Claim(n, "heap pages off the heap-page chain", 0);
    heap.AddPage(n, layout::kind::kHeap);
  }
}

}  // namespace

// Bytes left over at the end belong to no slot: 480 bytes with slots of 50 give 9 slots and leave
// 30.
int32_t SlotsPerPage(int32_t pageSize, int32_t recordLength) {
  return (pageSize - layout::datapage::kSlots) / (recordLength + layout::slot::kOverhead);
}

// Indexes start at 0. FreeSlots does the reverse when it turns an offset from the list into an
// index, so both must use the same slot size.
int32_t SlotOffset(int32_t index, int32_t recordLength) {
  return layout::datapage::kSlots + index * (recordLength + layout::slot::kOverhead);
}

// Starts past the four-byte free marker, so neither the marker nor what lies before it can make a
// slot count as used.
bool HoldsNothing(const uint8_t* slot, int32_t recordLength) {
  for (int32_t i = layout::slot::kFreeMark + 4; i < layout::slot::kOverhead + recordLength; ++i)
    if (slot[i] != 0) return false;
  return true;
}

bool SlotCrcMatches(const uint8_t* slot, int32_t recordLength) {
  int32_t crc = 0;
  return QnCrc32(slot + layout::slot::kData, recordLength, crc) ==
         bytes::GetLong(slot, layout::slot::kCrc);
}

int32_t CheckRecords(const Image& image, Ownership& owners, HeapPieces& heap,
                     std::vector<Record>& records) {
  CheckHeaderFields(image);
  const int32_t recordLength = CheckFieldDefinitions(image, owners);
  CheckFreeChain(image, owners);
  CollectHeapPages(image, owners, heap);
  // Without a record length no slot can be located, so data pages are skipped altogether. Those
  // that no other chain claimed then stay unclaimed, and no portion is followed. A length of 0
  // still goes in, so that the data-page and slot chains are checked.
  if (recordLength >= 0) CheckDataPages(image, owners, recordLength, heap, records);
  image.report().records = static_cast<int32_t>(records.size());
  return recordLength;
}

// A page of zeros that no chain claims is accepted without a report; a single other byte is enough
// to have it reported.
void CheckEveryPageOwned(const Image& image, const Ownership& owners) {
  for (int32_t n = 1; n < image.pageCount(); ++n) {
    if (owners.Claimed(n)) continue;
    const uint8_t* p = image.Page(n);
    bool zero = true;
    for (int32_t i = 0; i < image.pageSize() && zero; ++i) zero = p[i] == 0;
    if (!zero)
      image.Problem(QnDamageOwnership, n, "file",
                    "a page of kind " + std::to_string(image.Kind(n)) + " that belongs to no chain");
  }
}

// The slot is named by its byte offset in the page, not by its index.
std::string RecordName(int32_t address) {
  return "page " + std::to_string(layout::AddressPage(address)) + " slot " +
         std::to_string(layout::AddressOffset(address));
}

}  // namespace quarn::detail::verify
