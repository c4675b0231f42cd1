/*
 * Builds a small card database through the engine, then breaks single links, keys or addresses
 * directly in its bytes. The damage functions find their targets through FileView, which relies on
 * the record layout and the index order that MakeCardFile sets up. Damage applies one case to a
 * file and passes on the record whose portion was lost, and Salvageable uses that record to adjust
 * the expected cards. ReadCards and MakeCardFile sort alike, so their lists can be compared
 * directly. InsertCards and CrashHoldingACard run as the bodies of child processes.
 */
#include "dbcheck_damage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "format/bytes.h"
#include "format/layout.h"
#include "index/keys.h"
#include "quarn/quarn.h"
#include "scratch.h"

using namespace quarn::detail;

namespace damage {
namespace {

// The engine raises the page size asked for to what the definitions need.
constexpr int32_t kAskedPageSize = 1024;
constexpr int32_t kNameLength = 12;
constexpr int32_t kCityLength = 10;
// The 4 is the NUM field, which follows the two texts; UsedSlots computes its slot size and CRC
// from this length, so it must match the fields given to QnCreate.
constexpr int32_t kRecordLength = kNameLength + kCityLength + 4;

// Card 9 is "CARD1009" in "DOVER" (9 % 7 = 2) with NUM 9. The number makes each name unique, while
// the seven cities repeat and give the CITY index its duplicates.
std::string CardRecord(int i) {
  static const char* const kCities[] = {"BOSTON", "AUSTIN", "DOVER", "SALEM", "TROY", "YORK", "MESA"};
  std::string record(kRecordLength, ' ');
  const std::string name = "CARD" + std::to_string(1000 + i);
  std::memcpy(record.data(), name.data(), name.size());
  const std::string city = kCities[i % 7];
  std::memcpy(record.data() + kNameLength, city.data(), city.size());
  bytes::PutLong(reinterpret_cast<uint8_t*>(record.data()), kNameLength + kCityLength, i);
  return record;
}

// Short notes on every eighth card, notes of two pieces on every 25th.
std::string CardPortion(int i) {
  // Tested first because 0, 50 and 100 would be among the cards that need the long portion, and 0
  // and 200 also divide by 8. The letter differs between these cards: card 25 gets 'z', card 50
  // gets 'y' (50 % 26 = 24).
  if (i % 25 == 0) return std::string(2000, static_cast<char>('a' + i % 26));
  if (i % 8 == 0) return "note of card " + std::to_string(i);
  return "";
}

// The bytes of a file as pages, for the damage below.
class FileView {
 public:
  // Keeps a pointer into the string, so the string must outlive the view and must not grow while
  // the view is in use. The page size comes from the file's own header.
  explicit FileView(std::string& bytes)
      : p_(reinterpret_cast<uint8_t*>(bytes.data())), size_(static_cast<int64_t>(bytes.size())),
        pageSize_(bytes::GetLong(p_, layout::hdr::kPageSize)) {}

  int32_t pageSize() const { return pageSize_; }
  uint8_t* Page(int32_t n) const { return p_ + static_cast<size_t>(n) * pageSize_; }
  int32_t Pages() const { return static_cast<int32_t>(size_ / pageSize_); }
  int32_t Header(int32_t offset) const { return bytes::GetLong(p_, offset); }
  void SetHeader(int32_t offset, int32_t value) const { bytes::PutLong(p_, offset, value); }
  int32_t Long(int32_t page, int32_t offset) const { return bytes::GetLong(Page(page), offset); }
  void SetLong(int32_t page, int32_t offset, int32_t value) const {
    bytes::PutLong(Page(page), offset, value);
  }

  // The data-page chain from its head along the next links.
  std::vector<int32_t> DataChain() const {
    // The limit of 1000 pages ends the walk even when the links form a loop.
    std::vector<int32_t> pages;
    for (int32_t n = Header(layout::hdr::kFirstDataPage); n != 0 && pages.size() < 1000;
         n = Long(n, layout::datapage::kNext))
      pages.push_back(n);
    return pages;
  }

  // The offsets of a data page's slots in use.
  std::vector<int32_t> UsedSlots(int32_t page) const {
    const int32_t slotSize = kRecordLength + layout::slot::kOverhead;
    std::vector<int32_t> used;
    // Only slots that fit whole in the page are looked at. One counts as in use when the CRC of
    // its record bytes equals the CRC stored with it.
    for (int32_t at = layout::datapage::kSlots; at + slotSize <= pageSize_; at += slotSize) {
      int32_t crc = 0;
      if (QnCrc32(Page(page) + at + layout::slot::kData, kRecordLength, crc) ==
          Long(page, at + layout::slot::kCrc))
        used.push_back(at);
    }
    return used;
  }

  // The leaves of the NAME index (the first definition), in key order.
  std::vector<int32_t> NameLeaves() const {
    // Takes the first index definition, which is NAME because MakeCardFile creates that index
    // first. The descent follows the first child of each inner node to the leftmost leaf, and the
    // next-leaf links lead on from there.
    const uint8_t* entry = Page(Header(layout::hdr::kIndexDefPage)) + layout::idxpage::kEntries;
    const NodeGeometry g = ComputeNodeGeometry(pageSize_, kNameLength);
    int32_t page = bytes::GetLong(entry, layout::idxdef::kRoot);
    while (bytes::GetWord(Page(page), layout::page::kKind) == layout::kind::kNode)
      page = Long(page, g.childArray);
    std::vector<int32_t> leaves;
    for (; page != 0 && leaves.size() < 1000; page = Long(page, layout::node::kNextLeaf))
      leaves.push_back(page);
    return leaves;
  }

  // Where a NAME leaf keeps its record addresses; the offset depends on page size and key length.
  int32_t LeafRecordArray() const {
    return ComputeNodeGeometry(pageSize_, kNameLength).recordArray;
  }

 private:
  uint8_t* p_;
  int64_t size_;
  int32_t pageSize_;
};

// Clears the link on both sides of the cut, so each half still looks like a proper chain. With
// five pages k is 2: the head reaches the first three and the tail the last two. The chain must
// have at least three pages, or k + 1 would lie past its end.
std::string CutDataChain(std::string& bytes) {
  const FileView f(bytes);
  const std::vector<int32_t> chain = f.DataChain();
  const size_t k = chain.size() / 2;
  f.SetLong(chain[k], layout::datapage::kNext, 0);
  f.SetLong(chain[k + 1], layout::datapage::kPrev, 0);
  return "";
}

// Physical order, which follows the previous links from the tail, comes
// back to the tail from the middle of the chain: its pages are reached
// again and again.
std::string LoopDataChain(std::string& bytes) {
  const FileView f(bytes);
  const std::vector<int32_t> chain = f.DataChain();
  f.SetLong(chain[chain.size() / 2], layout::datapage::kPrev, chain.back());
  return "";
}

// The first heap page stays reachable from the header, but the pages linked behind it no longer
// are.
std::string CutHeapChain(std::string& bytes) {
  const FileView f(bytes);
  f.SetLong(f.Header(layout::hdr::kFirstHeapPage), layout::page::kLink, 0);
  return "";
}

// The free-slot list of the page that takes the next insert points into
// the middle of a record.
std::string TearFreeSlotList(std::string& bytes) {
  const FileView f(bytes);
  const int32_t page = f.Header(layout::hdr::kFirstSlotPage);
  // Adding 4 to a slot's offset moves the list head off the slot boundary. at() throws if the page
  // has no slot in use.
  f.SetLong(page, layout::datapage::kFirstFree, f.UsedSlots(page).at(0) + 4);
  return "";
}

// Exchanges the first two keys of the first leaf and leaves their record addresses in place. NAME
// keys are unique, so the two are now out of order and each is paired with the other's record.
std::string SwapKeys(std::string& bytes) {
  const FileView f(bytes);
  uint8_t* leaf = f.Page(f.NameLeaves().front());
  std::swap_ranges(leaf + layout::node::kKeys, leaf + layout::node::kKeys + kNameLength,
                   leaf + layout::node::kKeys + kNameLength);
  return "";
}

// The first entry of the NAME index names a free slot.
std::string DangleIndexEntry(std::string& bytes) {
  const FileView f(bytes);
  const int32_t page = f.Header(layout::hdr::kFirstSlotPage);
  const int32_t freeSlot = f.Long(page, layout::datapage::kFirstFree);
  // The key stays as it was; only the address beside it changes.
  f.SetLong(f.NameLeaves().front(), f.LeafRecordArray(), layout::MakeAddress(page, freeSlot));
  return "";
}

// The last leaf then leads back to the first, so a walk that waits for a zero link would not end.
std::string LoopLeafChain(std::string& bytes) {
  const FileView f(bytes);
  const std::vector<int32_t> leaves = f.NameLeaves();
  f.SetLong(leaves.back(), layout::node::kNextLeaf, leaves.front());
  return "";
}

// A page taken for the data-page chain and linked in before its slots were
// formatted: kind and links only, at the end of the chain where physical
// order starts.
std::string AddUnformattedDataPage(std::string& bytes) {
  // The page is appended before f is made, because growing the string can move its bytes and leave
  // an older view pointing at freed memory. The zero fill also supplies the new page's next link,
  // 0 for the end of the chain.
  bytes.append(static_cast<size_t>(FileView(bytes).pageSize()), '\0');
  const FileView f(bytes);
  const int32_t page = f.Pages() - 1;
  const int32_t tail = f.Header(layout::hdr::kLastDataPage);
  bytes::PutWord(f.Page(page), layout::page::kKind, layout::kind::kData);
  f.SetLong(page, layout::datapage::kPrev, tail);
  f.SetLong(tail, layout::datapage::kNext, page);
  f.SetHeader(layout::hdr::kLastDataPage, page);
  f.SetHeader(layout::hdr::kDataPageCount, f.Header(layout::hdr::kDataPageCount) + 1);
  return "";
}

// The portion address of the first card with a portion names a data page.
std::string MisdirectPortion(std::string& bytes) {
  const FileView f(bytes);
  for (int32_t page : f.DataChain()) {
    for (int32_t at : f.UsedSlots(page)) {
      // A zero address means the card has no portion to misdirect.
      if (f.Long(page, at + layout::slot::kVarAddress) == 0) continue;
      f.SetLong(page, at + layout::slot::kVarAddress,
                layout::MakeAddress(f.Header(layout::hdr::kFirstDataPage), layout::datapage::kFirstFree));
      // The record's bytes tell Salvageable which card loses its portion.
      return std::string(reinterpret_cast<const char*>(f.Page(page) + at + layout::slot::kData),
                         kRecordLength);
    }
  }
  return "";
}

}  // namespace

// Numbering goes on behind the stored cards, which end at CARD1199: NewCard(0) is CARD1200.
std::string NewCard(int number) { return CardRecord(kCards + number); }

int InsertCards(const std::string& path, int count, const std::string& stop, ChildProcess& self) {
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err != 0) return 1;
  // Sent only once the file is open. If opening fails, the child exits without signalling and the
  // parent's wait answers false.
  self.SignalParent();
  for (int i = 0; i < count && err == 0; ++i) {
    std::string card = NewCard(i);
    QnInsert(h, card.data(), 0, err);
    // Portions grow with i from 50 bytes, starting again after 700 cards, so they vary in length.
    if (err == 0 && i % 2 == 0) QnPutVar(h, std::string(50 + i % 700, 'v'), 0, err);
    usleep(1000);
  }
  while (QnFileExists(stop) == 0) usleep(2000);
  // Reached only when the stop file exists, even after a failed insert, so a failure shows in the
  // exit code only then.
  QnClose(h);
  return err == 0 ? 0 : 1;
}

// Each step runs only if the ones before it succeeded, so err keeps the code of the first failure.
int CrashHoldingACard(const std::string& path) {
  int16_t h = 0, err = 0;
  QnOpen(path, h, err);
  if (err == 0) QnSetIndex(h, "CITY", err);
  if (err == 0) QnFirst(h, err);
  std::string record(kRecordLength, ' ');
  if (err == 0) QnGetRecord(h, record.data(), 4, err);
  return err;
}

// Read from the bytes on disk without opening the database. The bytes need a named variable
// because FileView only points into them.
int32_t RecordCount(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  return FileView(bytes).Header(layout::hdr::kActiveRecords);
}

std::vector<Card> MakeCardFile(const std::string& path, int32_t preAllocation) {
  std::vector<QnFieldDef> fields = {{"NAME", QnString, kNameLength, 0},
                                    {"CITY", QnString, kCityLength, 0},
                                    {"NUM", QnLong, 4, 0},
                                    {"NOTES", QnVariable, 0, 0}};
  int32_t pageSize = kAskedPageSize;
  int16_t handle = 0, err = 0;
  QnCreate(path, pageSize, preAllocation, fields, 2, handle, err);
  EXPECT_EQ(err, 0);
  // NAME must stay the first index created, since NameLeaves takes the first definition for it.
  QnCreateIndex(handle, "NAME", -1, {"NAME"}, err);
  EXPECT_EQ(err, 0);
  QnCreateIndex(handle, "CITY", 0, {"CITY"}, err);
  EXPECT_EQ(err, 0);
  std::vector<Card> cards;
  for (int i = 0; i < kCards; ++i) {
    Card card{CardRecord(i), CardPortion(i)};
    QnInsert(handle, card.record.data(), 0, err);
    EXPECT_EQ(err, 0);
    if (!card.portion.empty()) QnPutVar(handle, card.portion, 0, err);
    EXPECT_EQ(err, 0);
    cards.push_back(card);
  }
  QnClose(handle);
  // Ordered by record bytes, as in ReadCards; the unique names make that order definite.
  std::sort(cards.begin(), cards.end());
  return cards;
}

int32_t PageSize(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  return FileView(bytes).pageSize();
}

int32_t PageCount(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  return FileView(bytes).Pages();
}

std::vector<Card> ReadCards(const std::string& path) {
  std::vector<Card> cards;
  int16_t handle = 0, err = 0;
  QnOpen(path, handle, err);
  EXPECT_EQ(err, 0) << path;
  if (err != 0) return cards;
  QnSetIndex(handle, "", err);
  QnFirst(handle, err);
  // Stops after 201 cards at the latest, so a loop in the file cannot hang the test, yet one card
  // too many still shows up in a comparison.
  while (err == 0 && QnEof(handle) == 0 && cards.size() <= kCards) {
    Card card{std::string(static_cast<size_t>(QnGetRecordLength(handle)), '\0'), ""};
    QnGetRecord(handle, card.record.data(), 0, err);
    EXPECT_EQ(err, 0);
    QnGetVar(handle, card.portion, 0, err);
    EXPECT_EQ(err, 0);
    cards.push_back(card);
    QnNext(handle, err);
  }
  EXPECT_EQ(err, 0);
  QnClose(handle);
  std::sort(cards.begin(), cards.end());
  return cards;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"data-page chain cut", QnDamageChain, CutDataChain},
      {"data-page chain loops", QnDamageChain, LoopDataChain},
      {"heap-page chain cut", QnDamageChain, CutHeapChain},
      {"torn free-slot list", QnDamageSlot, TearFreeSlotList},
      {"keys out of order", QnDamageTree, SwapKeys},
      {"dangling index entry", QnDamageIndexEntry, DangleIndexEntry},
      {"cycle in the leaf chain", QnDamageTree, LoopLeafChain},
      {"unformatted first data page", QnDamageSlot, AddUnformattedDataPage},
      {"portion head names a data page", QnDamageHeap, MisdirectPortion},
  };
  return cases;
}

// "torn free-slot list" becomes "torn_free_slot_list". The cast is needed because isalnum is
// undefined for negative char values.
std::string CaseName(const Case& c) {
  std::string name = c.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// The whole file is rewritten, so a case may also make it longer.
std::string Damage(const std::string& path, const Case& c) {
  std::string bytes = ReadWholeFile(path);
  const std::string cut = c.apply(bytes);
  WriteWholeFile(path, bytes);
  return cut;
}

// Only portions change, so a sorted list stays sorted. When no portion was cut, cutRecord is empty
// and matches no card.
std::vector<Card> Salvageable(std::vector<Card> cards, const std::string& cutRecord) {
  for (Card& card : cards)
    if (card.record == cutRecord) card.portion.clear();
  return cards;
}

}  // namespace damage
