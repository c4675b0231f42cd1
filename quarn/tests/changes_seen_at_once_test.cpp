// Two programs on one card file, taking turns: between every operation of
// the first, the second changes the file (inserts, deletes, key changes,
// data changes, indexes dropped and created again with the same name or
// with other fields, batches that split and merge nodes and reuse freed
// pages), and the first must see every change at once: each look-up, step
// and read answers as the file now stands.
//
// Both processes replay one script: a random but fixed sequence of actions
// chosen from a model of the file (cards, index definitions and the first
// program's position), which each process keeps in step. The process whose
// turn it is performs the action on the file and checks every answer
// against the model; the other only applies the action to its model. So
// each process tests its own view of the other's changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbcheck.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "pager/journal_file.h"
#include "pager/recovery.h"
#include "quarn/quarn.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

// Record layout: name, city, num, note. Long keys in the smallest pages
// give trees of three levels, duplicate lists over several pieces and many
// page reuses with a few hundred cards.
constexpr int32_t kNameAt = 0, kNameLength = 40;
constexpr int32_t kCityAt = 40, kCityLength = 60;
constexpr int32_t kNumAt = 100;
constexpr int32_t kNoteAt = 104, kNoteLength = 8;
constexpr int32_t kRecordLength = 112;
constexpr int32_t kPageSize = 1536;

constexpr int kInitialCards = 150;
constexpr int kSteps = 900;

struct Card {
  std::string name, city, note;
  int32_t num = 0;
  bool operator==(const Card&) const = default;
};

std::string Padded(const std::string& text, int32_t length) {
  std::string t = text;
  t.resize(static_cast<size_t>(length), ' ');
  return t;
}

std::vector<uint8_t> Bytes(const Card& c) {
  std::vector<uint8_t> b(kRecordLength, ' ');
  std::memcpy(b.data() + kNameAt, Padded(c.name, kNameLength).data(), kNameLength);
  std::memcpy(b.data() + kCityAt, Padded(c.city, kCityLength).data(), kCityLength);
  bytes::PutLong(b.data(), kNumAt, c.num);
  std::memcpy(b.data() + kNoteAt, Padded(c.note, kNoteLength).data(), kNoteLength);
  return b;
}

Card FromBytes(const std::vector<uint8_t>& b) {
  const auto text = [&](int32_t at, int32_t length) {
    return QnTrimText(std::string(reinterpret_cast<const char*>(b.data()) + at, static_cast<size_t>(length)));
  };
  return {text(kNameAt, kNameLength), text(kCityAt, kCityLength), text(kNoteAt, kNoteLength),
          bytes::GetLong(b.data(), kNumAt)};
}

std::string Describe(const Card& c) {
  return c.name + "/" + c.city + "/" + std::to_string(c.num) + "/" + c.note;
}

struct IndexDef {
  std::string name;
  std::vector<std::string> fields;
  bool unique = false;
  // With the name among its fields every key is one card's: the order of
  // the cards is the order of their keys, so steps can be foretold.
  bool Steppable() const { return std::find(fields.begin(), fields.end(), "name") != fields.end(); }
};

// A field's bytes in a key as the engine builds it (order false), or in a
// form whose byte order is the key order (order true: nums are never
// negative, so big-endian bytes sort as the engine's order of QnLong).
std::string FieldKey(const Card& c, const std::string& field, bool order) {
  if (field == "name") return Padded(c.name, kNameLength);
  if (field == "city") return Padded(c.city, kCityLength);
  const auto n = static_cast<uint32_t>(c.num);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(order ? 3 - i : i)] = static_cast<char>(n >> (8 * i));
  return s;
}

std::string Key(const IndexDef& ix, const Card& c, bool order) {
  std::string key;
  for (const std::string& f : ix.fields) key += FieldKey(c, f, order);
  return key;
}

// The definitions indexes are created with, and the names they take.
const std::vector<std::vector<std::string>> kFieldLists = {
    {"city", "name"}, {"num", "name"}, {"city"}, {"num"}, {"city", "num", "name"}, {"name", "num"}};
const std::vector<std::string> kSpareNames = {"ix1", "ix2", "ix3"};
const std::vector<std::string> kCities = {"AVON", "BATH", "CORK", "DOVER", "ELY", "FROME"};

// A fixed sequence of choices, the same in both processes.
class Dice {
 public:
  uint32_t Below(uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return n == 0 ? 0 : state_ % n;
  }

 private:
  uint32_t state_ = 2463534242u;
};

enum class Kind {
  // The second program's changes.
  kInsertOne, kInsertMany, kChangeNote, kChangeKey, kDeleteOne, kDeleteMany, kRedefine,
  kDropIndex, kAddIndex,
  // The first program's operations.
  kLookUp, kLookUpGone, kSeekAfterGone, kNext, kPrev, kFirst, kLast, kReread, kUse, kInsert,
  kUpdate, kDelete, kCount,
};

struct Action {
  explicit Action(Kind k) : kind(k) {}
  Kind kind;
  std::vector<Card> cards;          // new cards, or new versions of cards
  std::vector<std::string> names;   // cards to delete
  std::string index;                // index named by the action
  std::vector<std::string> fields;  // its new definition
  std::optional<Card> between;      // a card changed between drop and re-creation
  std::optional<Card> target;       // the card a look-up or seek is for
  std::optional<std::string> expect;  // the card the first program must end on
};

struct Model {
  std::map<std::string, Card> cards;
  std::vector<IndexDef> indexes;
  std::vector<Card> gone;
  std::string p1Index = "name";
  std::optional<std::string> p1Current;  // unknown (or none) in a duplicate-key index
  int nextName = 0;

  const IndexDef& Index(const std::string& name) const {
    return *std::find_if(indexes.begin(), indexes.end(), [&](const IndexDef& d) { return d.name == name; });
  }
  bool HasIndex(const std::string& name) const {
    return std::any_of(indexes.begin(), indexes.end(), [&](const IndexDef& d) { return d.name == name; });
  }
  const Card& Any(Dice& dice) const {
    auto it = cards.begin();
    std::advance(it, dice.Below(static_cast<uint32_t>(cards.size())));
    return it->second;
  }
  // A card other than the first program's current one.
  std::optional<Card> AnyButCurrent(Dice& dice) const {
    const Card& c = Any(dice);
    if (p1Current && c.name == *p1Current) return std::nullopt;
    return c;
  }
  Card NewCard(Dice& dice, const char* prefix) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%05d", prefix, nextName++);
    return {name, kCities[dice.Below(static_cast<uint32_t>(kCities.size()))],
            "N" + std::to_string(dice.Below(1000)), static_cast<int32_t>(dice.Below(50))};
  }
  Card Changed(Card c, Dice& dice) const {
    c.city = kCities[dice.Below(static_cast<uint32_t>(kCities.size()))];
    c.num = static_cast<int32_t>(dice.Below(50));
    return c;
  }
  std::vector<std::string> Droppable() const {
    std::vector<std::string> names;
    for (const IndexDef& d : indexes)
      if (d.name != "name" && d.name != p1Index) names.push_back(d.name);
    return names;
  }
  std::optional<std::string> FreeName() const {
    for (const std::string& n : kSpareNames)
      if (!HasIndex(n)) return n;
    return std::nullopt;
  }

  // The card whose key comes first after (before) key in an index of
  // distinct keys; from the start (end) when key is empty.
  std::optional<std::string> Neighbour(const IndexDef& ix, const std::string& key, bool after) const {
    std::optional<std::string> best;
    std::string bestKey;
    for (const auto& [name, c] : cards) {
      const std::string k = Key(ix, c, true);
      const bool beyond = key.empty() || (after ? k > key : k < key);
      if (beyond && (!best || (after ? k < bestKey : k > bestKey))) {
        best = name;
        bestKey = k;
      }
    }
    return best;
  }
  std::optional<std::string> First(const IndexDef& ix) const { return Neighbour(ix, "", true); }
  std::optional<std::string> Last(const IndexDef& ix) const { return Neighbour(ix, "", false); }
  bool CurrentKnown() const { return p1Current.has_value(); }
  bool Steppable() const { return Index(p1Index).Steppable(); }
};

// ---------------------------------------------------------------------------
// Choosing the next action, the same in both processes.
// ---------------------------------------------------------------------------
Action WithCards(Kind kind, std::vector<Card> cards) {
  Action a(kind);
  a.cards = std::move(cards);
  return a;
}
Action Deleting(Kind kind, std::vector<std::string> names) {
  Action a(kind);
  a.names = std::move(names);
  return a;
}
Action OnIndex(Kind kind, const std::string& index, std::vector<std::string> fields) {
  Action a(kind);
  a.index = index;
  a.fields = std::move(fields);
  return a;
}

Action ChooseChange(Model& m, Dice& dice) {
  for (;;) {
    const uint32_t roll = dice.Below(100);
    if (roll < 14 && m.cards.size() < 320) return WithCards(Kind::kInsertOne, {m.NewCard(dice, "B")});
    if (roll < 22 && m.cards.size() < 280) {
      Action a(Kind::kInsertMany);
      for (uint32_t n = 10 + dice.Below(25); n > 0; --n) a.cards.push_back(m.NewCard(dice, "B"));
      return a;
    }
    if (roll < 36) {
      Card c = m.Any(dice);
      c.note = "M" + std::to_string(dice.Below(1000));
      return WithCards(Kind::kChangeNote, {c});
    }
    if (roll < 56) {
      if (auto c = m.AnyButCurrent(dice)) return WithCards(Kind::kChangeKey, {m.Changed(*c, dice)});
      continue;
    }
    if (roll < 68 && m.cards.size() > 40) {
      if (auto c = m.AnyButCurrent(dice)) return Deleting(Kind::kDeleteOne, {c->name});
      continue;
    }
    if (roll < 74 && m.cards.size() > 100) {
      Action a(Kind::kDeleteMany);
      for (uint32_t n = 10 + dice.Below(25); n > 0; --n) {
        auto c = m.AnyButCurrent(dice);
        if (c && std::find(a.names.begin(), a.names.end(), c->name) == a.names.end())
          a.names.push_back(c->name);
      }
      return a;
    }
    const std::vector<std::string> droppable = m.Droppable();
    if (roll < 90 && !droppable.empty()) {
      Action a(Kind::kRedefine);
      a.index = droppable[dice.Below(static_cast<uint32_t>(droppable.size()))];
      // Half the time the same definition again, so that the new index
      // starts with the counter the old one started with.
      a.fields = dice.Below(2) == 0 ? m.Index(a.index).fields
                                    : kFieldLists[dice.Below(static_cast<uint32_t>(kFieldLists.size()))];
      if (dice.Below(2) == 0) {
        if (auto c = m.AnyButCurrent(dice)) a.between = m.Changed(*c, dice);
      }
      return a;
    }
    if (roll < 95 && droppable.size() > 1) {
      return OnIndex(Kind::kDropIndex, droppable[dice.Below(static_cast<uint32_t>(droppable.size()))], {});
    }
    if (auto name = m.FreeName()) {
      return OnIndex(Kind::kAddIndex, *name,
                     kFieldLists[dice.Below(static_cast<uint32_t>(kFieldLists.size()))]);
    }
  }
}

Action ChooseOperation(Model& m, Dice& dice) {
  const IndexDef& ix = m.Index(m.p1Index);
  for (;;) {
    const uint32_t roll = dice.Below(100);
    if (roll < 20) {
      Action a(Kind::kLookUp);
      a.target = m.Any(dice);
      if (ix.Steppable()) a.expect = a.target->name;
      return a;
    }
    if (roll < 30 && ix.Steppable() && !m.gone.empty()) {
      Action a(roll < 24 ? Kind::kLookUpGone : Kind::kSeekAfterGone);
      a.target = m.gone[dice.Below(static_cast<uint32_t>(m.gone.size()))];
      if (a.kind == Kind::kSeekAfterGone) a.expect = m.Neighbour(ix, Key(ix, *a.target, true), true);
      return a;
    }
    if (roll < 52 && ix.Steppable() && m.CurrentKnown()) {
      const bool next = roll < 44;
      const std::string key = Key(ix, m.cards.at(*m.p1Current), true);
      Action a(next ? Kind::kNext : Kind::kPrev);
      a.expect = m.Neighbour(ix, key, next);
      return a;
    }
    if (roll < 58 && ix.Steppable()) {
      Action a(roll < 55 ? Kind::kFirst : Kind::kLast);
      a.expect = a.kind == Kind::kFirst ? m.First(ix) : m.Last(ix);
      return a;
    }
    if (roll < 66 && m.CurrentKnown()) return Action(Kind::kReread);
    if (roll < 72) {
      Action a(Kind::kUse);
      a.index = m.indexes[dice.Below(static_cast<uint32_t>(m.indexes.size()))].name;
      if (m.Index(a.index).Steppable()) a.expect = m.First(m.Index(a.index));
      return a;
    }
    if (roll < 78 && m.cards.size() < 320) return WithCards(Kind::kInsert, {m.NewCard(dice, "A")});
    if (roll < 90 && m.CurrentKnown()) {
      Card c = m.cards.at(*m.p1Current);
      if (dice.Below(2) == 0) {
        c = m.Changed(c, dice);
      } else {
        c.note = "P" + std::to_string(dice.Below(1000));
      }
      return WithCards(Kind::kUpdate, {c});
    }
    if (roll < 96 && ix.Steppable() && m.CurrentKnown() && m.cards.size() > 40) {
      Action a = Deleting(Kind::kDelete, {*m.p1Current});
      a.expect = m.Neighbour(ix, Key(ix, m.cards.at(*m.p1Current), true), true);
      return a;
    }
    if (roll >= 96) return Action(Kind::kCount);
  }
}

// Both processes change their model alike once an action is done.
void Apply(Model& m, const Action& a) {
  for (const Card& c : a.cards) m.cards[c.name] = c;
  for (const std::string& name : a.names) {
    m.gone.push_back(m.cards.at(name));
    m.cards.erase(name);
  }
  if (a.between) m.cards[a.between->name] = *a.between;
  const auto drop = [&](const std::string& name) {
    m.indexes.erase(std::find_if(m.indexes.begin(), m.indexes.end(),
                                 [&](const IndexDef& d) { return d.name == name; }));
  };
  switch (a.kind) {
    case Kind::kRedefine:
      drop(a.index);
      m.indexes.push_back({a.index, a.fields});
      break;
    case Kind::kDropIndex:
      drop(a.index);
      break;
    case Kind::kAddIndex:
      m.indexes.push_back({a.index, a.fields});
      break;
    case Kind::kUse:
      m.p1Index = a.index;
      m.p1Current = a.expect;
      break;
    case Kind::kInsert:
      m.p1Current = a.cards.front().name;
      break;
    case Kind::kLookUp:
    case Kind::kLookUpGone:
    case Kind::kSeekAfterGone:
    case Kind::kNext:
    case Kind::kPrev:
    case Kind::kFirst:
    case Kind::kLast:
    case Kind::kDelete:
      m.p1Current = a.expect;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// One program's handle on the file, with the checks of its answers.
// ---------------------------------------------------------------------------
class Program {
 public:
  Program(int16_t handle, const Model& model) : handle_(handle), model_(model) {}

  // What went wrong, empty while all answers were right.
  const std::string& failure() const { return failure_; }

  bool Perform(const Action& a) {
    switch (a.kind) {
      case Kind::kInsertOne:
      case Kind::kInsertMany:
      case Kind::kInsert:
        for (const Card& c : a.cards) Insert(c);
        return Done();
      case Kind::kChangeNote:
      case Kind::kChangeKey:
        if (Locate(a.cards.front().name)) Rewrite(a.cards.front());
        return Release();
      case Kind::kDeleteOne:
      case Kind::kDeleteMany:
        for (const std::string& name : a.names)
          if (Locate(name)) Call("delete", [&](int16_t& err) { QnDelete(handle_, err); });
        return Release();
      case Kind::kRedefine:
        Call("drop " + a.index, [&](int16_t& err) { QnDropIndex(handle_, a.index, err); });
        if (a.between && Locate(a.between->name)) Rewrite(*a.between);
        Release();
        Call("create " + a.index, [&](int16_t& err) { QnCreateIndex(handle_, a.index, 0, a.fields, err); });
        return Done();
      case Kind::kDropIndex:
        Call("drop " + a.index, [&](int16_t& err) { QnDropIndex(handle_, a.index, err); });
        return Done();
      case Kind::kAddIndex:
        Call("create " + a.index, [&](int16_t& err) { QnCreateIndex(handle_, a.index, 0, a.fields, err); });
        return Done();
      case Kind::kLookUp:
      case Kind::kLookUpGone:
        Seek(a, false);
        return Done();
      case Kind::kSeekAfterGone:
        Seek(a, true);
        return Done();
      case Kind::kNext:
        Move("next", [&](int16_t& err) { QnNext(handle_, err); }, a.expect);
        return Done();
      case Kind::kPrev:
        Move("prev", [&](int16_t& err) { QnPrev(handle_, err); }, a.expect);
        return Done();
      case Kind::kFirst:
        Move("first", [&](int16_t& err) { QnFirst(handle_, err); }, a.expect);
        return Done();
      case Kind::kLast:
        Move("last", [&](int16_t& err) { QnLast(handle_, err); }, a.expect);
        return Done();
      case Kind::kReread:
        ExpectCurrent(*model_.p1Current, "reread");
        return Done();
      case Kind::kUse:
        if (model_.Index(a.index).Steppable()) {
          Move("use " + a.index, [&](int16_t& err) { QnSetIndex(handle_, a.index, err); }, a.expect);
        } else {
          Call("use " + a.index, [&](int16_t& err) { QnSetIndex(handle_, a.index, err); });
        }
        return Done();
      case Kind::kUpdate:
        if (ExpectCurrent(*model_.p1Current, "read before update")) Rewrite(a.cards.front());
        return Done();
      case Kind::kDelete:
        Move("delete", [&](int16_t& err) { QnDelete(handle_, err); }, a.expect);
        return Done();
      case Kind::kCount:
        if (QnRecordCount(handle_) != static_cast<int32_t>(model_.cards.size()))
          Fail("count " + std::to_string(QnRecordCount(handle_)) + ", not " +
               std::to_string(model_.cards.size()));
        return Done();
    }
    return Done();
  }

  // The cards of a steppable index from first to last, as the model has them.
  void ExpectOrder(const IndexDef& ix) {
    std::vector<std::string> expected, seen;
    for (auto c = model_.First(ix); c; c = model_.Neighbour(ix, Key(ix, model_.cards.at(*c), true), true))
      expected.push_back(*c);
    Call("use " + ix.name, [&](int16_t& err) { QnSetIndex(handle_, ix.name, err); });
    while (failure_.empty() && QnGetCurrentAddress(handle_) != 0 && seen.size() <= expected.size()) {
      seen.push_back(Read().name);
      Call("next", [&](int16_t& err) { QnNext(handle_, err); });
    }
    if (seen != expected) Fail("the order of " + ix.name + " differs");
  }

 private:
  template <typename Body>
  bool Call(const std::string& what, Body body) {
    if (!failure_.empty()) return false;
    int16_t err = 0;
    body(err);
    if (err != 0) Fail(what + " answered " + std::to_string(err));
    return err == 0;
  }
  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }
  bool Done() const { return failure_.empty(); }

  Card Read() {
    std::vector<uint8_t> b(kRecordLength);
    Call("read", [&](int16_t& err) { QnGetRecord(handle_, b.data(), 0, err); });
    return FromBytes(b);
  }
  bool ExpectCurrent(const std::string& name, const std::string& after) {
    if (QnGetCurrentAddress(handle_) == 0) {
      Fail(after + ": no card, not " + name);
      return false;
    }
    const Card read = Read();
    const Card& expected = model_.cards.at(name);
    if (failure_.empty() && !(read == expected))
      Fail(after + ": read " + Describe(read) + ", not " + Describe(expected));
    return failure_.empty();
  }
  // After a move: on the expected card, or on none with the end flags of a
  // move past the end.
  template <typename Body>
  void Move(const std::string& what, Body body, const std::optional<std::string>& expect) {
    if (!Call(what, body)) return;
    if (expect) {
      ExpectCurrent(*expect, what);
    } else if (QnGetCurrentAddress(handle_) != 0) {
      Fail(what + ": found " + Read().name + " where no card is left");
    }
  }
  void Seek(const Action& a, bool greaterOrEqual) {
    const IndexDef& ix = model_.Index(model_.p1Index);
    const std::string key = Key(ix, *a.target, false);
    const std::string what = std::string(greaterOrEqual ? "seek-ge " : "seek ") + ix.name + " " +
                             Describe(*a.target);
    const auto seek = [&](int16_t& err) {
      if (greaterOrEqual) {
        QnSeekGreaterOrEqual(handle_, key.data(), err);
      } else {
        QnSeekEqual(handle_, key.data(), err);
      }
    };
    if (a.kind == Kind::kLookUp && !ix.Steppable()) {
      // A key that several cards may share: any of them, as stored now.
      if (!Call(what, seek)) return;
      if (QnGetCurrentAddress(handle_) == 0) return Fail(what + ": not found");
      const Card read = Read();
      const auto stored = model_.cards.find(read.name);
      if (stored == model_.cards.end() || !(stored->second == read) || Key(ix, read, false) != key)
        Fail(what + ": read " + Describe(read));
      return;
    }
    Move(what, seek, a.expect);
  }
  void Insert(const Card& c) {
    std::vector<uint8_t> b = Bytes(c);
    Call("insert " + c.name, [&](int16_t& err) { QnInsert(handle_, b.data(), 0, err); });
  }
  void Rewrite(const Card& c) {
    const std::vector<uint8_t> b = Bytes(c);
    Call("update " + c.name, [&](int16_t& err) { QnUpdate(handle_, b.data(), 0, err); });
  }
  // The second program finds a card through the name index, which it
  // lets go again when its change is done (Release), so that the other
  // indexes can be dropped.
  bool Locate(const std::string& name) {
    Call("use name", [&](int16_t& err) { QnSetIndex(handle_, "name", err); });
    const std::string key = Padded(name, kNameLength);
    Call("seek " + name, [&](int16_t& err) { QnSeekEqual(handle_, key.data(), err); });
    return failure_.empty() && ExpectCurrent(name, "seek " + name);
  }
  bool Release() {
    Call("use none", [&](int16_t& err) { QnSetIndex(handle_, "", err); });
    return Done();
  }

  int16_t handle_;
  const Model& model_;
  std::string failure_;
};

Model InitialModel() {
  Model m;
  Dice dice;
  m.indexes = {{"name", {"name"}}, {"ix1", {"city", "name"}}, {"ix2", {"num", "name"}}, {"ix3", {"city"}}};
  for (int i = 0; i < kInitialCards; ++i) {
    const Card c = m.NewCard(dice, "C");
    m.cards[c.name] = c;
  }
  return m;
}

int16_t CreateFile(const std::string& path, const Model& m) {
  std::vector<QnFieldDef> fields = {{"name", QnString, kNameLength, 0},
                                    {"city", QnString, kCityLength, 0},
                                    {"num", QnLong, 4, 0},
                                    {"note", QnString, kNoteLength, 0}};
  int32_t pageSize = kPageSize, prealloc = 0;
  int16_t handle = 0, err = 0;
  QnCreate(path, pageSize, prealloc, fields, 6, handle, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(pageSize, kPageSize);
  for (const IndexDef& ix : m.indexes) {
    QnCreateIndex(handle, ix.name, ix.unique ? 1 : 0, ix.fields, err);
    EXPECT_EQ(err, 0) << ix.name;
  }
  for (const auto& [name, c] : m.cards) {
    std::vector<uint8_t> b = Bytes(c);
    QnInsert(handle, b.data(), 0, err);
    EXPECT_EQ(err, 0) << name;
  }
  QnSetIndex(handle, "name", err);
  EXPECT_EQ(err, 0);
  return handle;
}

// Step k is the second program's change when k is even, the first
// program's operation when k is odd.
bool ChangesTurn(int step) { return step % 2 == 0; }

TEST(SeenAtOnce, EveryChangeOfAnotherProgramBetweenEveryOperation) {
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  Model model = InitialModel();
  const int16_t handle = CreateFile(path, model);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const Model start = model;

  ChildProcess changer([&](ChildProcess& self) {
    Model m = start;
    Dice dice;
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    if (err != 0) return 1;
    Program program(h, m);
    for (int step = 0; step < kSteps; ++step) {
      if (ChangesTurn(step)) {
        const Action a = ChooseChange(m, dice);
        if (!program.Perform(a)) {
          std::fprintf(stderr, "changer, step %d: %s\n", step, program.failure().c_str());
          return 2;
        }
        self.SignalParent();
        Apply(m, a);
      } else {
        const Action a = ChooseOperation(m, dice);
        if (!self.WaitForParent()) return 0;  // the first program found a fault
        Apply(m, a);
      }
    }
    QnClose(h);
    return 0;
  });

  Dice dice;
  Program program(handle, model);
  for (int step = 0; step < kSteps; ++step) {
    if (ChangesTurn(step)) {
      const Action a = ChooseChange(model, dice);
      if (!changer.WaitForChild()) break;  // the changer failed
      Apply(model, a);
    } else {
      const Action a = ChooseOperation(model, dice);
      if (!program.Perform(a)) {
        ADD_FAILURE() << "step " << step << ": " << program.failure();
        break;
      }
      changer.SignalChild();
      Apply(model, a);
    }
  }
  changer.CloseToChild();
  EXPECT_EQ(changer.Join(), 0);
  if (!::testing::Test::HasFailure()) {
    for (const IndexDef& ix : model.indexes)
      if (ix.Steppable()) program.ExpectOrder(ix);
    EXPECT_EQ(program.failure(), "");
  }
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace

namespace {

// An index's definition entry as stored: where it lies and the fields a
// page cache could tell indexes apart by.
struct StoredEntry {
  int32_t offset = -1;
  int32_t root = 0, counter = 0, firstPage = 0, lastPage = 0, stamp = 0;
  bool SameButStamp(const StoredEntry& o) const {
    return offset == o.offset && root == o.root && counter == o.counter && firstPage == o.firstPage &&
           lastPage == o.lastPage;
  }
};

StoredEntry ReadStoredEntry(const std::string& path, const std::string& name) {
  const std::string file = ReadWholeFile(path);
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  const int32_t pageSize = bytes::GetLong(data, layout::hdr::kPageSize);
  const int32_t defPage = bytes::GetLong(data, layout::hdr::kIndexDefPage);
  const int16_t count = bytes::GetWord(data, layout::hdr::kIndexCount);
  const uint8_t* page = data + static_cast<int64_t>(defPage) * pageSize;
  StoredEntry found;
  int32_t offset = layout::idxpage::kEntries;
  for (int16_t i = 0; i < count; ++i) {
    const uint8_t* e = page + offset;
    const std::string stored(reinterpret_cast<const char*>(e), layout::idxdef::kNameLen);
    if (QnTrimText(stored) == name) {
      found.offset = offset;
      found.root = bytes::GetLong(e, layout::idxdef::kRoot);
      found.counter = bytes::GetLong(e, layout::idxdef::kChangeCounter);
      found.firstPage = bytes::GetLong(e, layout::idxdef::kFirstPage);
      found.lastPage = bytes::GetLong(e, layout::idxdef::kLastPage);
      found.stamp = bytes::GetLong(e, layout::idxdef::kStamp);
    }
    offset += layout::idxdef::kFixedSize +
              layout::segment::kSize * bytes::GetWord(e, layout::idxdef::kSegmentCount);
  }
  return found;
}

// The smallest case of an index dropped and made again: one leaf, rebuilt
// from as many cards as before, so that root, page chain and change counter
// come back with the values they had, in the same place of the definition
// page. Only the cards under its keys have changed, and the first program,
// which read the old leaf, must read the new one.
TEST(SeenAtOnce, AnIndexMadeAgainInTheSamePlaceIsAnotherIndex) {
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  Model model;
  model.indexes = {{"name", {"name"}}, {"ix1", {"city"}}};
  for (const Card& c : {Card{"ANN", "BATH", "", 1}, Card{"BOB", "CORK", "", 2}}) model.cards[c.name] = c;
  const int16_t handle = CreateFile(path, model);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto nameAt = [&](const std::string& city) {
    int16_t err = 0;
    QnSetIndex(handle, "ix1", err);
    EXPECT_EQ(err, 0);
    const std::string key = Padded(city, kCityLength);
    QnSeekEqual(handle, key.data(), err);
    std::vector<uint8_t> b(kRecordLength);
    QnGetRecord(handle, b.data(), 0, err);
    EXPECT_EQ(err, 0);
    QnSetIndex(handle, "name", err);
    return FromBytes(b).name;
  };
  ASSERT_EQ(nameAt("BATH"), "ANN");
  const StoredEntry before = ReadStoredEntry(path, "ix1");

  ChildProcess other([&](ChildProcess&) {
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    QnDropIndex(h, "ix1", err);
    if (err != 0) return 1;
    // The two cards swap cities: the same keys, under other cards.
    for (const Card& c : {Card{"ANN", "CORK", "", 1}, Card{"BOB", "BATH", "", 2}}) {
      QnSetIndex(h, "name", err);
      const std::string key = Padded(c.name, kNameLength);
      QnSeekEqual(h, key.data(), err);
      std::vector<uint8_t> b(kRecordLength);
      QnGetRecord(h, b.data(), 0, err);
      b = Bytes(c);
      QnUpdate(h, b.data(), 0, err);
      if (err != 0) return 2;
    }
    QnSetIndex(h, "", err);
    QnCreateIndex(h, "ix1", 0, {"city"}, err);
    QnClose(h);
    return err == 0 ? 0 : 3;
  });
  ASSERT_EQ(other.Join(), 0);
  const StoredEntry after = ReadStoredEntry(path, "ix1");
  ASSERT_TRUE(after.SameButStamp(before)) << "the case this test is for";
  EXPECT_NE(after.stamp, before.stamp);
  EXPECT_EQ(nameAt("BATH"), "BOB");
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace

namespace {

// An insert refused by a unique index after it had added its key to an
// index before it: the values that index's entry had for that moment go
// back with the rest. Another program's next insert then gives the entry
// exactly those values again (one key more, the same root and page chain),
// and the first program must read the new leaf, not the one it kept.
class RefusedInsertCase : public ::testing::TestWithParam<bool> {};

TEST_P(RefusedInsertCase, KeepsNoPageForValuesThatWentBack) {
  const bool inBatch = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  Model model;
  // The unique index comes after the one the refused insert keys first.
  model.indexes = {{"city", {"city"}}, {"name", {"name"}, true}};
  for (const Card& c : {Card{"ANN", "BATH", "", 1}, Card{"BOB", "CORK", "", 2}}) model.cards[c.name] = c;
  const int16_t handle = CreateFile(path, model);
  ASSERT_FALSE(::testing::Test::HasFailure());
  int16_t err = 0;
  const auto insert = [](int16_t h, const Card& c) {
    int16_t e = 0;
    std::vector<uint8_t> b = Bytes(c);
    QnInsert(h, b.data(), 0, e);
    return e;
  };
  const auto nameAt = [&](const std::string& city) {
    int16_t e = 0;
    QnSetIndex(handle, "city", e);
    const std::string key = Padded(city, kCityLength);
    QnSeekEqual(handle, key.data(), e);
    if (e != 0 || QnEof(handle)) return std::string("(none)");
    std::vector<uint8_t> b(kRecordLength);
    QnGetRecord(handle, b.data(), 0, e);
    return e == 0 ? FromBytes(b).name : std::string("(error)");
  };
  ASSERT_EQ(nameAt("BATH"), "ANN");
  const StoredEntry before = ReadStoredEntry(path, "city");

  if (inBatch) QnBeginBatch(handle, err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(insert(handle, Card{"ANN", "DOVER", "", 3}), QnErrDuplicate);
  if (inBatch) QnEndBatch(handle, err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(ReadStoredEntry(path, "city").counter, before.counter) << "the refused insert went back";

  ChildProcess other([&](ChildProcess&) {
    int16_t h = 0, e = 0;
    QnOpen(path, h, e);
    if (e != 0) return 1;
    e = insert(h, Card{"CAT", "DOVER", "", 4});
    QnClose(h);
    return e == 0 ? 0 : 2;
  });
  ASSERT_EQ(other.Join(), 0);
  const StoredEntry after = ReadStoredEntry(path, "city");
  ASSERT_EQ(after.root, before.root) << "the case this test is for";
  ASSERT_EQ(after.firstPage, before.firstPage);
  ASSERT_EQ(after.lastPage, before.lastPage);
  EXPECT_EQ(nameAt("DOVER"), "CAT");
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

INSTANTIATE_TEST_SUITE_P(SeenAtOnce, RefusedInsertCase, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("InABatch") : std::string("OnItsOwn");
                         });

}  // namespace

namespace {

// A file of these cards under one index on their names.
int16_t NamedCards(const std::string& path, const std::vector<Card>& cards) {
  Model model;
  model.indexes = {{"name", {"name"}}};
  for (const Card& c : cards) model.cards[c.name] = c;
  return CreateFile(path, model);
}

// Runs work on the file in another program: work's code, 100 when the file
// does not open.
int InOtherProgram(const std::string& path, const std::function<int(int16_t)>& work) {
  ChildProcess other([&](ChildProcess&) {
    int16_t h = 0, err = 0;
    QnOpen(path, h, err);
    if (err != 0) return 100;
    const int rc = work(h);
    QnClose(h);
    return rc;
  });
  return other.Join();
}

// Reads the record at address and rewrites it as card; the update's code.
int Rewrite(int16_t handle, int32_t address, const Card& card) {
  int16_t err = 0;
  std::vector<uint8_t> b(kRecordLength);
  QnGetRecordAt(handle, address, b.data(), 0, err);
  if (err != 0) return err;
  b = Bytes(card);
  QnUpdate(handle, b.data(), 0, err);
  return err;
}

// Waits until the clock of lock waits has moved on by ticks.
void WaitTicks(int64_t ticks) {
  for (const int64_t start = QnTickCount(); QnTickCount() - start < ticks;) usleep(10000);
}

// A read without locks keeps the data page it read, and serves the next
// read of a record on that page from it while the journal still shows the
// mark both reads were made under: one call (the journal's header) instead
// of two. Another program's change of a neighbour on that page moves the
// mark, and the neighbour is read as it now is; a record lock taken and
// given back by another program is written in place, moves no mark, and
// leaves the kept page serving (a plain read does not look at lock counts).
TEST(SeenAtOnce, APageKeptForReadsWithoutLocksServesOnlyUnderItsMark) {
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  const int16_t handle = NamedCards(path, {Card{"ANN", "BATH", "old", 1}, Card{"BOB", "CORK", "old", 2}});
  ASSERT_FALSE(::testing::Test::HasFailure());
  int32_t address[2] = {};
  for (int i = 0; i < 2; ++i) {
    int16_t err = 0;
    QnSeekEqual(handle, Padded(i == 0 ? "ANN" : "BOB", kNameLength).data(), err);
    ASSERT_EQ(err, 0);
    address[i] = QnGetCurrentAddress(handle);
  }
  ASSERT_EQ(layout::AddressPage(address[0]), layout::AddressPage(address[1])) << "the case this test is for";
  // A plain read of the card at address, and the reads of files it made
  // (through a memory map or with pread alike).
  const auto read = [&](int i, int64_t& calls) {
    std::vector<uint8_t> b(kRecordLength);
    int16_t err = 0;
    const int64_t before = QnGetIoCounters().FileReads();
    QnGetRecordAt(handle, address[i], b.data(), 0, err);
    calls = QnGetIoCounters().FileReads() - before;
    EXPECT_EQ(err, 0);
    return FromBytes(b);
  };
  int64_t calls = 0;
  EXPECT_EQ(read(0, calls).note, "old");
  EXPECT_EQ(calls, 2) << "the data page, then the journal's header";
  EXPECT_EQ(read(1, calls).note, "old");
  EXPECT_EQ(calls, 1) << "the kept page, then the journal's header";

  ASSERT_EQ(InOtherProgram(path, [&](int16_t h) { return Rewrite(h, address[1], Card{"BOB", "CORK", "new", 2}); }), 0);
  EXPECT_EQ(read(1, calls).note, "new");
  EXPECT_EQ(read(0, calls).note, "old");
  EXPECT_EQ(read(1, calls).note, "new");
  EXPECT_EQ(calls, 1) << "kept again under the new mark";

  ASSERT_EQ(InOtherProgram(path, [&](int16_t h) {
              int16_t err = 0;
              std::vector<uint8_t> b(kRecordLength);
              QnGetRecordAt(h, address[0], b.data(), QnLockModeWaitAndLock, err);
              if (err != 0) return static_cast<int>(err);
              QnUnlockRecord(h);
              return 0;
            }),
            0);
  EXPECT_EQ(read(0, calls).note, "old");
  EXPECT_EQ(calls, 1) << "lock counts move no mark";

  // Nobody should delete a journal in use; one deleted and made anew by
  // the next writer keeps the old mark in the file this program has open,
  // and within the time the journal's name is asked again the read finds
  // the change made through the new journal.
  SetJournalNameCheckTicksForTests(1);
  ASSERT_EQ(std::remove(JournalPathFor(path).c_str()), 0);
  ASSERT_EQ(InOtherProgram(path, [&](int16_t h) { return Rewrite(h, address[0], Card{"ANN", "BATH", "newer", 1}); }), 0);
  WaitTicks(2);
  EXPECT_EQ(read(0, calls).note, "newer");
  SetJournalNameCheckTicksForTests(0);
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

// A program knows the file's size from its last change for as long as the
// journal's mark shows that no change came between. Nobody should delete a
// journal in use; one deleted and made anew by another program, which then
// grows the file, leaves the old mark in the journal the first program has
// open. Its next insert, within the time the name is trusted, goes by the
// old size: it fails (its commit finds the journal's name leading
// elsewhere, or its reads find pages past that size) and writes nothing.
// Once the name is asked again the insert goes in, and nothing is lost.
TEST(SeenAtOnce, AJournalMadeAnewVouchesForNoSizeKeptFromBefore) {
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  const int16_t handle = NamedCards(path, {Card{"ANN", "BATH", "", 1}});
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto insert = [](int16_t h, const std::string& name) {
    int16_t err = 0;
    std::vector<uint8_t> b = Bytes(Card{name, "CORK", "", 2});
    QnInsert(h, b.data(), 0, err);
    return err;
  };
  ASSERT_EQ(std::remove(JournalPathFor(path).c_str()), 0);
  ASSERT_EQ(InOtherProgram(path,
                           [&](int16_t h) {
                             int16_t err = 0;
                             for (int i = 0; i < 40 && err == 0; ++i) err = insert(h, "OTHER" + std::to_string(i));
                             return static_cast<int>(err);
                           }),
            0);
  SetJournalNameCheckTicksForTests(int64_t{1} << 40);
  const int16_t first = insert(handle, "BOB");
  SetJournalNameCheckTicksForTests(1);
  if (first != QnOk) {
    WaitTicks(2);
    EXPECT_EQ(insert(handle, "BOB"), QnOk) << "after " << first;
  }
  SetJournalNameCheckTicksForTests(0);
  EXPECT_EQ(QnRecordCount(handle), 42);
  QnClose(handle);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace
