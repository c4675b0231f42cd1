#include "index/index_maintenance.h"

#include <string>
#include <vector>

#include "api/cursor.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "index/keys.h"
#include "pager/pages.h"
#include "pager/scoped_locks.h"
#include "index/btree.h"

namespace {

eng::State& E() { return eng::Engine(); }

// Loads the descriptor of an index of the current database, leaving the
// handle's own state alone.
int16_t LoadIndexNamed(const std::string& name) {
  E().indexWork.name = QnPadIndexName(name);
  return QnLoadIndex();
}

// The key of record under the loaded index.
std::vector<uint8_t> KeyOf(const uint8_t* record) {
  std::vector<uint8_t> key(static_cast<size_t>(E().index.keyLength > 0 ? E().index.keyLength : 0));
  QnBuildKey(record, key.data());
  return key;
}

// Inserts or deletes the record's key in the loaded index.
int16_t InsertLoadedKey(const uint8_t* record, int32_t address) {
  std::vector<uint8_t> key = KeyOf(record);
  E().index.keyRecord = address;
  return QnKeyInsert(key.data());
}

int16_t DeleteLoadedKey(const uint8_t* record, int32_t address) {
  std::vector<uint8_t> key = KeyOf(record);
  E().index.keyRecord = address;
  return QnKeyDelete(key.data());
}

// The same in the named index.
int16_t InsertKey(const std::string& index, const uint8_t* record, int32_t address) {
  if (const int16_t rc = LoadIndexNamed(index); rc != QnOk) return rc;
  return InsertLoadedKey(record, address);
}

int16_t DeleteKey(const std::string& index, const uint8_t* record, int32_t address) {
  if (const int16_t rc = LoadIndexNamed(index); rc != QnOk) return rc;
  return DeleteLoadedKey(record, address);
}

// Both keys of one index compared: 0 unchanged, magnitude above 1 when a
// no-change segment differs.
int16_t CompareOldAndNew(const std::string& index, const uint8_t* oldRecord,
                         const uint8_t* newRecord, int16_t& order) {
  if (const int16_t rc = LoadIndexNamed(index); rc != QnOk) return rc;
  const std::vector<uint8_t> a = KeyOf(oldRecord);
  const std::vector<uint8_t> b = KeyOf(newRecord);
  order = QnCompareKeys(a.data(), b.data());
  return QnOk;
}

// The handle's cursor must find its record again by key after its index
// changed under it.
void DistrustCursor() { E().currentIndex.savedCounter = cursor::kUntrusted; }

// The update re-keyed the loaded index; when it is the handle's current
// index, its cursor finds the record again under the new key.
void FollowNewKey(const std::string& index, const uint8_t* newRecord) {
  if (QnCompareText(QnTrimText(E().currentIndex.name), QnTrimText(index)) != 0) return;
  E().currentIndex.key = KeyOf(newRecord);
}

}  // namespace

int16_t QnIndexAddRecord(const uint8_t* record, int32_t address) {
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  const std::vector<std::string> indexes = E().indexNames;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (const int16_t rc = InsertKey(indexes[i], record, address); rc != QnOk) {
      for (size_t j = 0; j < i; ++j) DeleteKey(indexes[j], record, address);
      return rc;
    }
  }
  return QnOk;
}

int16_t QnIndexRemoveRecord(const uint8_t* record, int32_t address) {
  HeaderLock header;
  if (header.rc() != QnOk) return header.rc();
  int16_t first = QnOk;
  for (const std::string& index : E().indexNames) {
    const int16_t rc = DeleteKey(index, record, address);
    if (first == QnOk) first = rc;
  }
  return first;
}

int16_t QnIndexUpdateRecord(const uint8_t* oldRecord, const uint8_t* newRecord, int32_t address) {
  // The caller holds the header-page lock, so no definition changes while
  // the update runs: each index's descriptor is loaded once, in the check
  // pass (tree inserts and deletes read root and counter again themselves).
  struct Changed {
    std::string name;
    eng::IndexDescriptor descriptor;
  };
  std::vector<Changed> changed;
  for (const std::string& index : E().indexNames) {
    int16_t order = 0;
    if (const int16_t rc = CompareOldAndNew(index, oldRecord, newRecord, order); rc != QnOk) return rc;
    if (order > 1 || order < -1) return QnErrNoChange;
    if (order != 0) changed.push_back({index, E().index});
  }
  const auto insertKey = [&](size_t i, const uint8_t* record) {
    E().index = changed[i].descriptor;
    return InsertLoadedKey(record, address);
  };
  const auto deleteKey = [&](size_t i, const uint8_t* record) {
    E().index = changed[i].descriptor;
    return DeleteLoadedKey(record, address);
  };
  // Puts the old key back into the indexes re-keyed so far.
  const auto restore = [&](size_t upTo) {
    for (size_t j = 0; j < upTo; ++j) {
      deleteKey(j, newRecord);
      insertKey(j, oldRecord);
    }
  };
  for (size_t i = 0; i < changed.size(); ++i) {
    DistrustCursor();
    if (const int16_t rc = insertKey(i, newRecord); rc != QnOk) {
      restore(i);
      return rc;
    }
    DistrustCursor();
    if (const int16_t rc = deleteKey(i, oldRecord); rc != QnOk) {
      deleteKey(i, newRecord);
      restore(i);
      return rc;
    }
  }
  for (const Changed& c : changed) {
    E().index = c.descriptor;
    FollowNewKey(c.name, newRecord);
  }
  return QnOk;
}
