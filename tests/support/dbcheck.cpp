// The structural checker: the header and its chains, data pages and record
// slots, heap pages and portions; index definitions and trees are checked in
// dbcheck_index.cpp.
#include "dbcheck.h"

#include <set>
#include <sstream>

#include "dbcheck_file.h"
#include "dbcheck_heap.h"
#include "dbcheck_index.h"
#include "quarn/quarn.h"
#include "scratch.h"

std::string DbCheckReport::Summary() const {
  std::ostringstream out;
  for (const auto& p : problems) out << p << "\n";
  return out.str();
}

namespace dbcheck {
namespace {

void CheckCount(const File& file, const std::string& chain, int32_t countOffset, size_t found) {
  const int32_t stored = file.Header(countOffset);
  if (stored < 0 || static_cast<size_t>(stored) != found)
    file.Problem(chain + ": header counts " + std::to_string(stored) + " pages, the chain has " +
                 std::to_string(found));
}

void CheckHeaderFields(const File& file) {
  if (file.HeaderWord(layout::hdr::kKind) != 0 || file.Header(layout::hdr::kLink) != 0)
    file.Problem("header kind or link is not zero");
  if (file.HeaderWord(layout::hdr::kOpenCount) < 0) file.Problem("negative open count");
  const int32_t heapDir = file.Header(layout::hdr::kHeapDirEntries);
  if (file.pageSize() > layout::hdr::kInitialSize &&
      heapDir != file.pageSize() / layout::hdr::kHeapDirDivisor)
    file.Problem("heapDirEntries " + std::to_string(heapDir) + " is not page size / 320");
  if (file.Header(layout::hdr::kActiveRecords) < 0) file.Problem("negative record count");
}

// The field definitions: in the header page or in record-definition pages.
// Returns the record length they add up to (-1 when unreadable).
int32_t CheckFieldDefinitions(const File& file, Ownership& owners) {
  const int16_t fieldCount = file.HeaderWord(layout::hdr::kFieldCount);
  const int32_t defPages = file.Header(layout::hdr::kDefPageCount);
  if (fieldCount < 0) {
    file.Problem("negative field count");
    return -1;
  }
  std::vector<const uint8_t*> entries;
  if (defPages == 0) {
    if (file.Header(layout::hdr::kFirstDefPage) != 0) file.Problem("definition page without count");
    const int32_t room = (file.pageSize() - layout::hdr::kFieldDefs) / layout::fielddef::kSize;
    if (fieldCount > room) {
      file.Problem("more fields than the header page holds");
      return -1;
    }
    for (int j = 0; j < fieldCount; ++j)
      entries.push_back(file.header() + layout::hdr::kFieldDefs + layout::fielddef::kSize * j);
  } else {
    const auto pages = WalkChain(file, owners, "record-definition chain",
                                 file.Header(layout::hdr::kFirstDefPage), layout::page::kLink,
                                 layout::kind::kRecordDef);
    CheckCount(file, "record-definition chain", layout::hdr::kDefPageCount, pages.size());
    for (int32_t page : pages) {
      const int32_t freeBytes = file.Long(page, layout::recdef::kFreeBytes);
      const int32_t used = file.pageSize() - freeBytes - layout::recdef::kEntries;
      if (used < 0 || used % layout::fielddef::kSize != 0 ||
          used > file.pageSize() - layout::recdef::kEntries) {
        file.Problem(File::PageName(page) + ": free byte count " + std::to_string(freeBytes) +
                     " does not fit whole definitions");
        return -1;
      }
      for (int32_t at = 0; at < used; at += layout::fielddef::kSize)
        entries.push_back(file.Page(page) + layout::recdef::kEntries + at);
    }
    if (entries.size() != static_cast<size_t>(fieldCount)) {
      file.Problem("record-definition pages hold " + std::to_string(entries.size()) +
                   " definitions, the header counts " + std::to_string(fieldCount));
      return -1;
    }
  }
  int64_t recordLength = 0;
  for (size_t j = 0; j < entries.size(); ++j) {
    const int32_t length = bytes::GetLong(entries[j], layout::fielddef::kLength);
    const int16_t type = bytes::GetWord(entries[j], layout::fielddef::kType);
    if (length < 0 || (type != QnVariable && length < 1))
      file.Problem("field " + std::to_string(j) + " has length " + std::to_string(length));
    if (type == QnVariable && j + 1 != entries.size())
      file.Problem("a variable-length field that is not the last field");
    recordLength += length;
  }
  if (recordLength != file.Header(layout::hdr::kRecordLength))
    file.Problem("field lengths add up to " + std::to_string(recordLength) +
                 ", the header says " + std::to_string(file.Header(layout::hdr::kRecordLength)));
  return static_cast<int32_t>(recordLength);
}

struct DataPage {
  int32_t page = 0;
  bool hasFree = false;
  int usedSlots = 0;
};

// One data page: its free-slot list and every slot in use.
DataPage CheckDataPage(const File& file, int32_t page, int32_t recordLength, HeapPieces& heap,
                       std::vector<Record>& records) {
  DataPage result{page};
  const std::string name = File::PageName(page);
  const int32_t slotSize = recordLength + layout::slot::kOverhead;
  const int32_t slots = (file.pageSize() - layout::datapage::kSlots) / slotSize;
  std::vector<bool> isFree(static_cast<size_t>(slots), false);
  int32_t at = file.Long(page, layout::datapage::kFirstFree);
  result.hasFree = at != layout::datapage::kNoSlot;
  for (int32_t steps = 0; at != layout::slot::kEndOfList; ++steps) {
    const int64_t index = (int64_t{at} - layout::datapage::kSlots) / slotSize;
    if (steps >= slots || at < layout::datapage::kSlots ||
        (at - layout::datapage::kSlots) % slotSize != 0 || index >= slots || isFree[static_cast<size_t>(index)]) {
      file.Problem(name + ": free-slot list reaches " + std::to_string(at) +
                   ", not a free slot of the page (or a loop)");
      break;
    }
    isFree[static_cast<size_t>(index)] = true;
    if (file.Long(page, at + layout::slot::kFreeMark) != -1)
      file.Problem(name + ": free slot " + std::to_string(at) + " lacks its -1 marker");
    at = file.Long(page, at + layout::slot::kFreeNext);
  }
  const bool varRecords = file.HeaderWord(layout::hdr::kVarFlag) != 0;
  for (int32_t i = 0; i < slots; ++i) {
    if (isFree[static_cast<size_t>(i)]) continue;
    const int32_t offset = layout::datapage::kSlots + i * slotSize;
    const uint8_t* slot = file.Page(page) + offset;
    const int32_t address = layout::MakeAddress(page, offset);
    const std::string what = name + " slot " + std::to_string(offset);
    ++result.usedSlots;
    int32_t crc = 0;
    QnCrc32(slot + layout::slot::kData, recordLength, crc);
    if (crc != bytes::GetLong(slot, layout::slot::kCrc)) file.Problem(what + ": CRC-32 does not match");
    if (bytes::GetWord(slot, layout::slot::kLockCount) < 0) file.Problem(what + ": negative lock count");
    const int32_t varAddress = bytes::GetLong(slot, layout::slot::kVarAddress);
    if (varAddress != 0) {
      if (!varRecords) file.Problem(what + ": portion in a database without portions");
      heap.FollowChain(varAddress, address, layout::kind::kHeap, what + " portion", true);
    }
    records.push_back(Record{address, slot + layout::slot::kData});
  }
  return result;
}

void CheckDataPages(const File& file, Ownership& owners, int32_t recordLength, HeapPieces& heap,
                    std::vector<Record>& records) {
  const auto chain = WalkDoubleChain(file, owners, "data-page chain",
                                     file.Header(layout::hdr::kFirstDataPage),
                                     file.Header(layout::hdr::kLastDataPage), {layout::kind::kData});
  CheckCount(file, "data-page chain", layout::hdr::kDataPageCount, chain.size());
  const std::set<int32_t> onDataChain(chain.begin(), chain.end());

  // Data pages emptied with the last record leave the data-page chain but
  // stay on the slot chain.
  std::vector<DataPage> pages;
  for (int32_t n = 1; n < file.pageCount(); ++n) {
    if (file.Kind(n) != layout::kind::kData) continue;
    if (!owners.Claimed(n)) owners.Claim(n, "data pages off the data-page chain");
    if (recordLength <= 0) {
      file.Problem(File::PageName(n) + ": data page in a database without records");
      continue;
    }
    pages.push_back(CheckDataPage(file, n, recordLength, heap, records));
    if (pages.back().usedSlots > 0 && !onDataChain.count(n))
      file.Problem(File::PageName(n) + " holds records but is not on the data-page chain");
  }
  if (static_cast<int64_t>(records.size()) != file.Header(layout::hdr::kActiveRecords))
    file.Problem("data pages hold " + std::to_string(records.size()) + " records, the header counts " +
                 std::to_string(file.Header(layout::hdr::kActiveRecords)));
  if (records.empty() && !chain.empty()) file.Problem("no records but the data-page chain is not empty");

  // The slot chain holds exactly the data pages with a free slot.
  std::set<int32_t> onSlotChain;
  int32_t page = file.Header(layout::hdr::kFirstSlotPage);
  while (page != 0) {
    if (!file.PageExists(page) || file.Kind(page) != layout::kind::kData) {
      file.Problem("slot chain reaches " + File::PageName(page) + ", not a data page");
      break;
    }
    if (!onSlotChain.insert(page).second) {
      file.Problem("slot chain loops at " + File::PageName(page));
      break;
    }
    page = file.Long(page, layout::datapage::kSlotNext);
  }
  CheckCount(file, "slot chain", layout::hdr::kSlotPageCount, onSlotChain.size());
  for (const DataPage& p : pages) {
    if (p.hasFree && !onSlotChain.count(p.page))
      file.Problem(File::PageName(p.page) + " has free slots but is not on the slot chain");
    if (!p.hasFree && onSlotChain.count(p.page))
      file.Problem(File::PageName(p.page) + " is full but on the slot chain");
  }
}

void CheckFreeChain(const File& file, Ownership& owners) {
  const auto pages = WalkChain(file, owners, "free-page chain",
                               file.Header(layout::hdr::kFirstFreePage), layout::page::kLink,
                               layout::kind::kFree);
  CheckCount(file, "free-page chain", layout::hdr::kFreePageCount, pages.size());
}

void CollectHeapPages(const File& file, Ownership& owners, HeapPieces& heap) {
  const auto pages = WalkChain(file, owners, "heap-page chain",
                               file.Header(layout::hdr::kFirstHeapPage), layout::page::kLink,
                               layout::kind::kHeap);
  CheckCount(file, "heap-page chain", layout::hdr::kHeapPageCount, pages.size());
  for (int32_t page : pages) heap.AddPage(page, layout::kind::kHeap);
}

// Pages no structure claimed: only never-used zero pages may be left over.
void CheckEveryPageOwned(const File& file, const Ownership& owners) {
  for (int32_t n = 1; n < file.pageCount(); ++n) {
    if (owners.Claimed(n)) continue;
    const uint8_t* p = file.Page(n);
    bool zero = true;
    for (int32_t i = 0; i < file.pageSize() && zero; ++i) zero = p[i] == 0;
    if (!zero)
      file.Problem(File::PageName(n) + " (kind " + std::to_string(file.Kind(n)) +
                   ") belongs to no chain");
  }
}

}  // namespace
}  // namespace dbcheck

DbCheckReport CheckDatabaseFile(const std::string& path) {
  DbCheckReport report;
  dbcheck::File file(ReadWholeFile(path), report);
  if (!file.usable()) return report;
  report.pages = file.pageCount();
  dbcheck::Ownership owners(file);
  dbcheck::HeapPieces heap(file);
  std::vector<dbcheck::Record> records;

  dbcheck::CheckHeaderFields(file);
  const int32_t recordLength = dbcheck::CheckFieldDefinitions(file, owners);
  dbcheck::CheckFreeChain(file, owners);
  dbcheck::CollectHeapPages(file, owners, heap);
  if (recordLength >= 0) dbcheck::CheckDataPages(file, owners, recordLength, heap, records);
  report.records = static_cast<int64_t>(records.size());
  report.indexes = dbcheck::CheckIndexes(file, owners, heap, records, recordLength);
  heap.ReportUnreached();
  dbcheck::CheckEveryPageOwned(file, owners);
  return report;
}
