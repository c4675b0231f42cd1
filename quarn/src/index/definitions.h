// Finding an index's definition by name in the index-definition page, the
// locks that guard definitions, and the fields of a definition that tree
// operations change (root, change counter).
//
// Two locks guard definitions: the index-definition page's lock (its first
// 10 bytes), held by every reader and writer of the page, and the index
// lock (the whole definition entry), held by every tree search, insert,
// delete and cursor move of that index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/keys.h"
#include "os/code.h"
#include "os/range_lock.h"
#include "pager/db.h"
#include "pager/header_lock.h"

namespace quarn::detail {

// The lock of the index-definition page, waiting until cancelled.
RangeLock LockDefinitionPage(const Db& db, int32_t page);

// A definition looked up by name. While the object lives and found() holds,
// the header-page lock and the index-definition page lock are held and the
// descriptor is filled (except the segment table); otherwise no lock stays.
class DefinitionLookup {
 public:
  DefinitionLookup(const Db& db, const std::string& name, IndexDescriptor& index);

  bool found() const { return code_ == QnOk; }
  // 0 found; -23 an empty or too long name, no index-definition page, no
  // indexes, or no index of that name; -11 a damaged definition page; lock
  // and page errors.
  Code code() const { return code_; }
  // The index-definition page as read.
  const std::vector<uint8_t>& page() const { return page_; }
  // The operation's result, for the header lock's release.
  Code Finish(Code rc) { return header_ ? header_->Finish(rc) : rc; }

 private:
  Code Find(const Db& db, const std::string& name, IndexDescriptor& index);

  std::optional<HeaderLock> header_;
  std::optional<RangeLock> definitionPage_;
  std::vector<uint8_t> page_;
  int16_t code_ = QnOk;
};

// Loads the named index's definition into the descriptor, segment table
// included, and checks it: -23 no such index, -11 a definition no index
// creation could have written (segments, node capacity, minimum fill). No
// lock stays held.
Code LoadIndex(const Db& db, const std::string& name, IndexDescriptor& index);

// The index lock of the loaded index, held while the object lives. It is
// taken under the definition page's lock, which is given back at once.
class IndexLock {
 public:
  IndexLock(const Db& db, const IndexDescriptor& index);
  Code code() const { return code_; }
  bool held() const { return entry_.held(); }

 private:
  int16_t code_ = QnOk;
  RangeLock entry_ = RangeLock::None();
};

// A field of the loaded index's definition entry: its page and offset.
int32_t DefinitionPage(const IndexDescriptor& index);
int32_t DefinitionField(const IndexDescriptor& index, int32_t field);

// Re-reads root page, minimum fill and change counter from the definition
// entry into the descriptor (the caller holds the index lock).
Code RefreshRootAndCounter(const Db& db, IndexDescriptor& index);

// Writes the root field of the definition and the descriptor.
Code StoreRoot(const Db& db, IndexDescriptor& index, int32_t page);

// Advances the change counter in the file and in the descriptor, read from
// the file just before (the caller holds the index lock).
Code AdvanceChangeCounter(const Db& db, IndexDescriptor& index);

}  // namespace quarn::detail
