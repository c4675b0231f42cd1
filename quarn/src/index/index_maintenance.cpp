#include "index/index_maintenance.h"

#include "format/names.h"
#include "index/btree.h"
#include "index/definitions.h"
#include "pager/header_lock.h"

namespace quarn::detail {

namespace {

// Inserts or deletes the record's key in the loaded index.
Code InsertLoadedKey(const Db& db, IndexDescriptor& index, const uint8_t* record, int32_t address) {
  const std::vector<uint8_t> key = KeyOf(index, record);
  return KeyInsert(db, index, key.data(), address);
}

Code DeleteLoadedKey(const Db& db, IndexDescriptor& index, const uint8_t* record, int32_t address) {
  const std::vector<uint8_t> key = KeyOf(index, record);
  return KeyDelete(db, index, key.data(), address);
}

// The same in the named index.
Code InsertKey(const Db& db, const std::string& name, IndexDescriptor& index, const uint8_t* record,
               int32_t address) {
  if (const Code rc = LoadIndex(db, PadIndexName(name), index); !rc.ok()) return rc;
  return InsertLoadedKey(db, index, record, address);
}

Code DeleteKey(const Db& db, const std::string& name, IndexDescriptor& index, const uint8_t* record,
               int32_t address) {
  if (const Code rc = LoadIndex(db, PadIndexName(name), index); !rc.ok()) return rc;
  return DeleteLoadedKey(db, index, record, address);
}

}  // namespace

Code IndexAddRecord(const Db& db, const IndexNames& indexes, IndexDescriptor& index,
                    const uint8_t* record, int32_t address) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const AllIndexLocks locks(db, IndexLocksFor::kChange);
  if (!locks.held()) return locks.code();
  for (size_t i = 0; i < indexes.size(); ++i) {
    // A refusal takes back the keys added before it with the scope.
    if (const Code rc = InsertKey(db, indexes[i], index, record, address); !rc.ok()) return rc;
  }
  return header.Finish(QnOk);
}

Code IndexRemoveRecord(const Db& db, const IndexNames& indexes, IndexDescriptor& index,
                       const uint8_t* record, int32_t address) {
  HeaderLock header(db);
  if (!header.held()) return header.code();
  const AllIndexLocks locks(db, IndexLocksFor::kChange);
  if (!locks.held()) return locks.code();
  Code first = QnOk;
  for (const std::string& name : indexes) {
    const Code rc = DeleteKey(db, name, index, record, address);
    if (first.ok()) first = rc;
  }
  return header.Finish(first);
}

Code IndexUpdateRecord(const Db& db, const IndexNames& indexes, IndexDescriptor& index,
                       const uint8_t* oldRecord, const uint8_t* newRecord, int32_t address,
                       std::vector<RekeyedIndex>& rekeyed) {
  rekeyed.clear();
  HeaderLock header(db);
  if (!header.held()) return header.code();
  // No definition changes while the header-page lock is held: each index's
  // descriptor is loaded once, in the check pass (tree inserts and deletes
  // read root and counter again themselves).
  std::vector<IndexDescriptor> changed;
  std::vector<RekeyedIndex> toChange;
  for (const std::string& name : indexes) {
    if (const Code rc = LoadIndex(db, PadIndexName(name), index); !rc.ok()) return rc;
    const std::vector<uint8_t> newKey = KeyOf(index, newRecord);
    const int16_t order = CompareKeys(index, KeyOf(index, oldRecord).data(), newKey.data());
    if (order > 1 || order < -1) return QnErrNoChange;
    if (order != 0) {
      changed.push_back(index);
      toChange.push_back({name, newKey});
    }
  }
  rekeyed = std::move(toChange);
  if (changed.empty()) return header.Finish(QnOk);
  const AllIndexLocks locks(db, IndexLocksFor::kChange);
  if (!locks.held()) return locks.code();
  // A refusal takes back the indexes re-keyed before it with the scope.
  for (IndexDescriptor& each : changed) {
    index = each;
    if (const Code rc = InsertLoadedKey(db, index, newRecord, address); !rc.ok()) return rc;
    if (const Code rc = DeleteLoadedKey(db, index, oldRecord, address); !rc.ok()) return rc;
  }
  return header.Finish(QnOk);
}

}  // namespace quarn::detail
