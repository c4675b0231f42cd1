/*
 * Draws lists of changes to a card database from a seed, carries them out either on the engine or
 * on a plain in-memory model, and turns a database file back into the model's own form. While a
 * list is drawn, each change is applied to a private model at once, so that the next one is chosen
 * from the cards that exist by then. RunOp seeks cards by number, so the number index must be
 * selected first, as OpenForWork does and as ObserveOpen does again at its end. An observation can
 * be written out as text and loaded again in another process.
 */
#include "crash_workload.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "format/bytes.h"
#include "dbcheck.h"
#include "format/layout.h"
#include "quarn/quarn.h"
#include "record_db.h"
#include "scratch.h"

using namespace quarn::detail;

namespace crash {
namespace {

using namespace quarn::detail;

// Record layout: name, city, num, id, then the portion marker.
constexpr int32_t kNameOffset = 0;
constexpr int32_t kNameLength = 12;
constexpr int32_t kCityOffset = 12;
constexpr int32_t kCityLength = 8;
constexpr int32_t kNumOffset = 20;
constexpr int32_t kIdOffset = 24;
// The fields lie without gaps, 12 + 8 + 4 + 4 = 28. CreateDatabase must declare them in this order
// and with these lengths, because RecordBytes builds the record by hand from these offsets.
constexpr int32_t kRecordLength = 28;
// Zero-based place of "id" in the field list of CreateDatabase; StoredAutoCounter finds the
// field's definition by it.
constexpr int kIdField = 3;
// Small pages: a few keys per node and a few slots per data page, so that
// a short workload splits, merges and chains a lot.
constexpr int32_t kPageSize = 512;
// Nearly five pages of 512 bytes, so a long portion cannot fit in one page.
constexpr int32_t kLongestPortion = 2500;
constexpr int kMostSteps = 100000;  // bounds every walk of a damaged file
constexpr int32_t kNumSpan = 100000;  // numbers a workload draws new cards from

const char* const kNumIndex = "NUM";
const char* const kNameIndex = "NAME";
const char* const kCityIndex = "CITY";

// The cast to unsigned char matters: toupper is undefined for a negative char.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Used for the model's portions and for those read back, so both sides start from the same value,
// 0.
int32_t PortionCrc(const std::string& text) {
  int32_t crc = 0;
  QnCrc32(text.data(), static_cast<int32_t>(text.size()), crc);
  return crc;
}

// Text is padded with blanks, and text longer than its field is cut, so it can't run into the next
// one.
std::vector<uint8_t> RecordBytes(const std::string& name, const std::string& city, int32_t num,
                                 int32_t id) {
  std::vector<uint8_t> b(kRecordLength, ' ');
  std::memcpy(b.data() + kNameOffset, name.data(), std::min<size_t>(name.size(), kNameLength));
  std::memcpy(b.data() + kCityOffset, city.data(), std::min<size_t>(city.size(), kCityLength));
  bytes::PutLong(b.data(), kNumOffset, num);
  bytes::PutLong(b.data(), kIdOffset, id);
  return b;
}

// Takes the padding of RecordBytes off again, so that a name read back compares equal to the
// model's unpadded one.
std::string TextAt(const std::vector<uint8_t>& b, int32_t offset, int32_t length) {
  return QnTrimText(std::string(reinterpret_cast<const char*>(b.data()) + offset,
                                static_cast<size_t>(length)));
}

}  // namespace

std::string Describe(const Op& op) {
  // Indexed by the value of OpKind, so the order must follow the enum and a new kind needs its
  // text at the same place.
  static const char* const kNames[] = {"insert",      "update",       "delete",     "put portion",
                                       "drop portion", "create index", "drop index", "set auto"};
  std::ostringstream out;
  out << kNames[static_cast<int>(op.kind)] << " #" << op.num;
  if (op.kind == OpKind::kUpdate) out << " -> #" << op.newNum;
  if (op.expected != 0) out << " (refused " << op.expected << ")";
  return out.str();
}

// The text depends on the card's number and on the length, so a replacing portion of another
// length has another CRC to compare. For card 1 and length 3 the sums are 10, 23 and 36, which
// modulo 26 give "kxk".
std::string PortionText(const Op& op) {
  std::string text(static_cast<size_t>(op.portionLength), ' ');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + (static_cast<size_t>(op.num) * 7 + i * 13 + text.size()) % 26);
  return text;
}

// Must match what CreateDatabase makes: no cards, the counter at 0 and these two indexes.
Model::Model() { contents_.indexes = {kNumIndex, kNameIndex}; }

// Cards are looked up with at(), which throws when the card is absent, so an op that does not fit
// the model stops the run instead of quietly adding an empty card.
void Model::Apply(const Op& op) {
  if (op.expected != 0) return;  // refused: nothing changes
  Contents& c = contents_;
  switch (op.kind) {
    case OpKind::kInsert: {
      Card card{op.name, op.city, op.id, 0, 0};
      // Id 0 takes the next counter value and stores it: with the counter at 12 the card gets 13.
      // At INT32_MAX it goes to 0, which also avoids a signed overflow. An id given by the caller
      // leaves the counter alone.
      if (op.id == 0) card.id = c.autoCounter = c.autoCounter == INT32_MAX ? 0 : c.autoCounter + 1;
      c.cards[op.num] = card;
      break;
    }
    case OpKind::kUpdate: {
      // A copy, not a reference, since the entry is erased before the card is stored under its new
      // number. The id and the portion thereby stay with the card.
      Card card = c.cards.at(op.num);
      card.name = op.name;
      card.city = op.city;
      c.cards.erase(op.num);
      c.cards[op.newNum] = card;
      break;
    }
    case OpKind::kDelete:
      c.cards.erase(op.num);
      break;
    case OpKind::kPutPortion: {
      Card& card = c.cards.at(op.num);
      card.portionLength = op.portionLength;
      card.portionCrc = PortionCrc(PortionText(op));
      break;
    }
    case OpKind::kDropPortion:
      // Zero for both is also what ReadCards records for a card without a portion.
      c.cards.at(op.num).portionLength = c.cards.at(op.num).portionCrc = 0;
      break;
    case OpKind::kCreateIndex:
      c.indexes.insert(kCityIndex);
      break;
    case OpKind::kDropIndex:
      c.indexes.erase(kCityIndex);
      break;
    case OpKind::kSetAuto:
      // The value is the last number given out, not the next: after setting 40 the next automatic
      // id is 41.
      c.autoCounter = op.id;
      break;
  }
}

// Blanks out whatever op could have altered, so that contents from before, during or after it come
// out equal if the rest is intact. An insert of card 7, for example, removes card 7 and zeroes the
// counter, which the insert may have moved.
Contents Model::Untouched(const Contents& contents, const Op& op) {
  Contents c = contents;
  c.cards.erase(op.num);
  if (op.kind == OpKind::kUpdate) c.cards.erase(op.newNum);
  if (op.kind == OpKind::kCreateIndex || op.kind == OpKind::kDropIndex) c.indexes.erase(kCityIndex);
  if (op.kind == OpKind::kInsert || op.kind == OpKind::kSetAuto) c.autoCounter = 0;
  return c;
}

// Both ends use lower_bound, which gives a half-open range: from 1 it takes 1 to 100000 and leaves
// out 100001.
std::map<int32_t, Card> CardsFrom(const Contents& contents, int32_t firstNum) {
  return {contents.cards.lower_bound(firstNum), contents.cards.lower_bound(firstNum + kNumSpan)};
}

std::vector<Op> MakeWorkload(const Model& start, int count, unsigned seed, int32_t firstNum,
                             Mix mix) {
  std::mt19937 rng(seed);
  // A plain remainder instead of a standard distribution, whose results may differ between
  // libraries; mt19937 itself gives the same sequence everywhere. Adding, removing or reordering
  // draws changes all later ops of a seed.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Model model = start;
  std::vector<Op> ops;
  // Draws again until the number is free, so the range must still have unused numbers.
  auto freshNum = [&] {
    int32_t n;
    do n = firstNum + pick(kNumSpan);
    while (model.contents().cards.count(n) != 0);
    return n;
  };
  // Needs at least one card, as pick(0) would divide by zero; the haveCards test below sees to
  // that.
  auto someCard = [&] {
    auto it = model.contents().cards.begin();
    std::advance(it, pick(static_cast<int>(model.contents().cards.size())));
    return it->first;
  };
  // Few different names and cities, so that many cards share a key in those indexes.
  auto name = [&] { return "N" + std::to_string(pick(40)); };
  auto city = [&] { return "C" + std::to_string(pick(12)); };
  while (static_cast<int>(ops.size()) < count) {
    const int roll = pick(100);
    // With fewer than two cards the roll is overridden by an insert, so a delete never empties the
    // model.
    const bool haveCards = model.contents().cards.size() >= 2;
    Op op;
    if (roll < 30 || !haveCards) {
      op.kind = OpKind::kInsert;
      op.num = freshNum();
      op.name = name();
      op.city = city();
      // With autoNumbers, about seven in ten inserts leave the numbering to the engine. The others
      // take an id derived from the number: card 42 gets 500042.
      op.id = mix.autoNumbers && pick(10) < 7 ? 0 : op.num + 500000;
    } else if (roll < 33) {
      op.kind = OpKind::kInsert;  // a number that is taken: refused
      op.num = someCard();
      op.name = name();
      op.city = city();
      // The id stays 0, so this also checks that a refused insert does not move the counter.
      op.expected = QnErrDuplicate;
    } else if (roll < 53) {
      op.kind = OpKind::kUpdate;
      op.num = someCard();
      // One update in six aims at an existing card's number. If that is the card itself, a fresh
      // number replaces it; if it is another card, the update must be refused.
      op.newNum = pick(6) == 0 ? someCard() : freshNum();
      if (op.newNum == op.num) op.newNum = freshNum();
      if (model.contents().cards.count(op.newNum) != 0) op.expected = QnErrDuplicate;
      // Inserted names have no "U", so an updated card can be told from a new one.
      op.name = name() + "U";
      op.city = city();
    } else if (roll < 65) {
      op.kind = OpKind::kDelete;
      op.num = someCard();
    } else if (roll < 84) {
      op.kind = OpKind::kPutPortion;
      op.num = someCard();
      // At least 1, because an empty portion means removal, which is a kind of its own.
      op.portionLength = 1 + pick(kLongestPortion);
    } else if (roll < 91) {
      op.kind = OpKind::kDropPortion;
      op.num = someCard();
      // Nothing to drop, so the roll is thrown away; the loop counts stored ops, and the list
      // still reaches its full length.
      if (model.contents().cards.at(op.num).portionLength == 0) continue;
    } else if (!mix.schema) {
      continue;
    } else if (roll < 96) {
      // Chosen by the model's state, so an index is never created twice or dropped when absent.
      op.kind = model.contents().indexes.count(kCityIndex) ? OpKind::kDropIndex
                                                             : OpKind::kCreateIndex;
    } else {
      op.kind = OpKind::kSetAuto;
      // Moves the counter forward by 1 to 50: from 12 it goes to 13 at least and 62 at most.
      op.id = model.contents().autoCounter + 1 + pick(50);
    }
    model.Apply(op);
    ops.push_back(op);
  }
  return ops;
}

int16_t CreateDatabase(const std::string& path) {
  std::vector<QnFieldDef> fields = {{"name", QnString, kNameLength, 0},
                                    {"city", QnString, kCityLength, 0},
                                    {"num", QnLong, 4, 0},
                                    {"id", QnAuto, 4, 0},
                                    {"notes", QnVariable, 0, 0}};
  int32_t pageSize = kPageSize, prealloc = 0;
  int16_t h = 0, err = 0;
  QnCreate(path, pageSize, prealloc, fields, 4, h, err);
  // The number index alone is created with -1: the workload expects a duplicate number to be
  // refused, while names and cities repeat freely.
  if (err == 0) QnCreateIndex(h, kNumIndex, -1, {"num"}, err);
  if (err == 0) QnCreateIndex(h, kNameIndex, 0, {"name"}, err);
  // Closes the handle even if an index could not be made; err still holds that first failure.
  if (h > 0) QnClose(h);
  return err;
}

int16_t OpenForWork(const std::string& path, int16_t& handle) {
  int16_t err = 0;
  QnOpen(path, handle, err);
  if (err == 0) QnSetIndex(handle, kNumIndex, err);
  return err;
}

namespace {

// Makes the card numbered num current and reads it (which also loads its
// portion's place), into record.
int16_t SeekCard(int16_t h, int32_t num, std::vector<uint8_t>& record) {
  const std::vector<uint8_t> key = testdb::LongKey(num);
  int16_t err = 0;
  QnSeekEqual(h, key.data(), err);
  if (err == 0) QnGetRecord(h, record.data(), 0, err);
  return err;
}

}  // namespace

int16_t RunOp(int16_t h, const Op& op) {
  std::vector<uint8_t> record(kRecordLength);
  int16_t err = 0;
  switch (op.kind) {
    case OpKind::kInsert:
      record = RecordBytes(op.name, op.city, op.num, op.id);
      QnInsert(h, record.data(), 0, err);
      return err;
    case OpKind::kUpdate:
      if ((err = SeekCard(h, op.num, record)) != 0) return err;
      // The old id is read from record before the assignment replaces its bytes, so the update
      // keeps the card's id.
      record = RecordBytes(op.name, op.city, op.newNum, bytes::GetLong(record.data(), kIdOffset));
      QnUpdate(h, record.data(), 0, err);
      return err;
    case OpKind::kDelete:
      if ((err = SeekCard(h, op.num, record)) != 0) return err;
      QnDelete(h, err);
      return err;
    case OpKind::kPutPortion:
    case OpKind::kDropPortion:
      if ((err = SeekCard(h, op.num, record)) != 0) return err;
      QnPutVar(h, op.kind == OpKind::kPutPortion ? PortionText(op) : std::string(), 0, err);
      return err;
    case OpKind::kCreateIndex:
      QnCreateIndex(h, kCityIndex, 0, {"city"}, err);
      return err;
    case OpKind::kDropIndex:
      QnDropIndex(h, kCityIndex, err);
      return err;
    case OpKind::kSetAuto:
      // This call takes no handle, so h plays no part in it.
      return QnSetAutoValue("id", op.id);
  }
  return QnErrInvalid;
}

namespace {

// The stored auto-increment counter of the id field, straight from the
// header page's field definitions.
int32_t StoredAutoCounter(const std::string& file) {
  // The definitions lie one after another in the header page, so the id field's starts three
  // entries after the first.
  const int32_t at = layout::hdr::kFieldDefs + kIdField * layout::fielddef::kSize +
                     layout::fielddef::kAutoValue;
  if (file.size() < static_cast<size_t>(at + 4)) return -1;
  return bytes::GetLong(reinterpret_cast<const uint8_t*>(file.data()), at);
}

// Every card in physical order, with its portion.
int16_t ReadCards(int16_t h, Observed& o) {
  int16_t err = 0;
  QnSetIndex(h, "", err);
  if (err == 0) QnFirst(h, err);
  std::vector<uint8_t> record(kRecordLength);
  for (int steps = 0; err == 0 && QnGetCurrentAddress(h) != 0; ++steps) {
    // A damaged chain may lead back into itself; the limit turns an endless walk into an error.
    if (steps == kMostSteps) return QnErrNotInChain;
    QnGetRecord(h, record.data(), 0, err);
    std::string portion;
    if (err == 0) QnGetVar(h, portion, 0, err);
    if (err != 0) break;
    const int32_t num = bytes::GetLong(record.data(), kNumOffset);
    Card card{TextAt(record, kNameOffset, kNameLength), TextAt(record, kCityOffset, kCityLength),
              bytes::GetLong(record.data(), kIdOffset), static_cast<int32_t>(portion.size()),
              portion.empty() ? 0 : PortionCrc(portion)};
    // emplace keeps the first card of a number. A second one is noted as a problem and the walk
    // goes on.
    if (!o.contents.cards.emplace(num, card).second)
      o.problems.push_back("two cards numbered " + std::to_string(num));
    QnNext(h, err);
  }
  return err;
}

// Walks one index from its first key to its last: it must list every card
// once.
int16_t WalkIndex(int16_t h, const std::string& name, Observed& o) {
  // Relies on ReadCards having filled o.contents.cards, which is the list the index is held
  // against.
  int16_t err = 0;
  QnSetIndex(h, name, err);
  if (err == 0) QnFirst(h, err);
  std::vector<uint8_t> record(kRecordLength);
  std::vector<int32_t> listed;
  for (int steps = 0; err == 0 && QnGetCurrentAddress(h) != 0; ++steps) {
    if (steps == kMostSteps) return QnErrBadTree;
    QnGetRecord(h, record.data(), 0, err);
    if (err != 0) break;
    listed.push_back(bytes::GetLong(record.data(), kNumOffset));
    QnNext(h, err);
  }
  if (err != 0) return err;
  std::vector<int32_t> stored;
  for (const auto& [num, card] : o.contents.cards) stored.push_back(num);
  // The walk gives key order, while the map's numbers are ascending. After sorting, a card that is
  // missing, foreign or listed twice makes the two lists differ.
  std::sort(listed.begin(), listed.end());
  if (listed != stored)
    o.problems.push_back("index " + name + " lists " + std::to_string(listed.size()) +
                         " cards, not the " + std::to_string(stored.size()) + " stored");
  return 0;
}

}  // namespace

Observed ObserveOpen(const std::string& path, int16_t& handle) {
  Observed o;
  handle = 0;
  QnOpen(path, handle, o.openError);
  if (o.openError != 0) {
    handle = 0;
    return o;
  }
  // The checker and the raw read come after QnOpen, so they see the file as recovery left it.
  o.problems = CheckDatabaseFile(path).problems;
  const std::string file = ReadWholeFile(path);
  o.contents.autoCounter = StoredAutoCounter(file);
  o.readError = ReadCards(handle, o);
  for (const auto& index : testdb::ReadDefinitions(path).indexes) {
    o.contents.indexes.insert(Upper(index.name));
    // After a read error the remaining indexes are still recorded by name but no longer walked, so
    // the first error is the one kept.
    if (o.readError == 0) o.readError = WalkIndex(handle, index.name, o);
  }
  int16_t err = 0;
  // The walks leave another index selected; this makes the handle ready for RunOp.
  QnSetIndex(handle, kNumIndex, err);
  if (o.readError == 0) o.readError = err;
  return o;
}

// One item a line, each list preceded by its count. A card looks like "7 500007 0 0 [N3] [C5]":
// number, id, portion length, portion CRC, name, city.
void SaveObserved(const Observed& o, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  out << o.openError << ' ' << o.readError << ' ' << o.contents.autoCounter << '\n';
  out << o.problems.size() << '\n';
  for (const auto& p : o.problems) out << p << '\n';
  out << o.contents.indexes.size() << '\n';
  for (const auto& i : o.contents.indexes) out << i << '\n';
  out << o.contents.cards.size() << '\n';
  for (const auto& [num, c] : o.contents.cards)
    out << num << ' ' << c.id << ' ' << c.portionLength << ' ' << c.portionCrc << " [" << c.name
        << "] [" << c.city << "]\n";
}

Observed LoadObserved(const std::string& path) {
  Observed o;
  std::ifstream in(path);
  size_t n = 0;
  std::string line;
  auto lineOf = [&] {
    std::getline(in, line);
    return line;
  };
  if (!(in >> o.openError >> o.readError >> o.contents.autoCounter >> n)) {
    o.openError = QnErrCannotOpen;  // the checking program ended without a word
    return o;
  }
  // Extraction stops before the line's end, so the rest of the count's line must be consumed
  // before whole lines are read.
  lineOf();
  for (size_t i = 0; i < n; ++i) o.problems.push_back(lineOf());
  in >> n;
  lineOf();
  for (size_t i = 0; i < n; ++i) o.contents.indexes.insert(lineOf());
  in >> n;
  lineOf();
  for (size_t i = 0; i < n; ++i) {
    std::istringstream fields(lineOf());
    int32_t num = 0;
    Card c;
    fields >> num >> c.id >> c.portionLength >> c.portionCrc;
    std::string rest;
    std::getline(fields, rest);
    // The first pair of brackets holds the name and the last pair the city. In " [N3] [C5]" they
    // stand at 1, 4, 6 and 9, so the name is the 2 characters from 2 and the city the 2 from 7.
    const auto a = rest.find('['), b = rest.find(']'), d = rest.rfind('['), e = rest.rfind(']');
    c.name = rest.substr(a + 1, b - a - 1);
    c.city = rest.substr(d + 1, e - d - 1);
    o.contents.cards[num] = c;
  }
  return o;
}

}  // namespace crash
