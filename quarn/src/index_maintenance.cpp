#include "index_maintenance.h"

#include <string>
#include <vector>

#include "cursor.h"
#include "engine_state.h"
#include "handles.h"
#include "keys.h"
#include "pages.h"
#include "btree.h"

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

// Inserts or deletes the record's key in the named index.
int16_t InsertKey(const std::string& index, const uint8_t* record, int32_t address) {
  if (const int16_t rc = LoadIndexNamed(index); rc != QnOk) return rc;
  std::vector<uint8_t> key = KeyOf(record);
  E().index.keyRecord = address;
  return QnKeyInsert(key.data());
}

int16_t DeleteKey(const std::string& index, const uint8_t* record, int32_t address) {
  if (const int16_t rc = LoadIndexNamed(index); rc != QnOk) return rc;
  std::vector<uint8_t> key = KeyOf(record);
  E().index.keyRecord = address;
  return QnKeyDelete(key.data());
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

// The update re-keyed the handle's current index: its cursor finds the
// record again under the new key.
void FollowNewKey(const std::string& index, const uint8_t* newRecord) {
  if (QnCompareText(QnTrimText(E().currentIndex.name), QnTrimText(index)) != 0) return;
  if (LoadIndexNamed(index) != QnOk) return;
  E().currentIndex.key = KeyOf(newRecord);
}

class HeaderLock {
 public:
  HeaderLock() : rc_(QnLockHeader()) {}
  ~HeaderLock() {
    if (rc_ == QnOk) QnUnlockHeader();
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;
  int16_t rc() const { return rc_; }

 private:
  int16_t rc_;
};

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
  const std::vector<std::string> indexes = E().indexNames;
  std::vector<std::string> changed;
  for (const std::string& index : indexes) {
    int16_t order = 0;
    if (const int16_t rc = CompareOldAndNew(index, oldRecord, newRecord, order); rc != QnOk) return rc;
    if (order > 1 || order < -1) return QnErrNoChange;
    if (order != 0) changed.push_back(index);
  }
  // Puts the old key back into the indexes re-keyed so far.
  auto restore = [&](size_t upTo) {
    for (size_t j = 0; j < upTo; ++j) {
      DeleteKey(changed[j], newRecord, address);
      InsertKey(changed[j], oldRecord, address);
    }
  };
  for (size_t i = 0; i < changed.size(); ++i) {
    DistrustCursor();
    if (const int16_t rc = InsertKey(changed[i], newRecord, address); rc != QnOk) {
      restore(i);
      return rc;
    }
    DistrustCursor();
    if (const int16_t rc = DeleteKey(changed[i], oldRecord, address); rc != QnOk) {
      DeleteKey(changed[i], newRecord, address);
      restore(i);
      return rc;
    }
  }
  for (const std::string& index : changed) FollowNewKey(index, newRecord);
  return QnOk;
}
