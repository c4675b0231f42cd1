/*
 * Answers page reads of one file from images in a PageStore. Each image carries a tag, a source
 * and an epoch, for what vouches for it: TagFor chooses it when a page is read or written, and
 * Trusted tests it before the image is handed out. Pages of an entered index can outlast a
 * transaction; pages tagged with the transaction go when it ends. A new epoch makes old images
 * worthless without visiting them. While markPages_ is open, Serve and Took use it instead of the
 * store.
 */
#include "pager/page_cache.h"

#include <algorithm>
#include <cstring>

#include "format/bytes.h"
#include "format/layout.h"

namespace quarn::detail {

namespace {

bool IsIndexPage(int16_t kind) {
  return kind == layout::kind::kNode || kind == layout::kind::kLeaf ||
         kind == layout::kind::kIndexHeap;
}

}  // namespace

FileCache::FileCache(PageStore& store) : store_(store), file_(store.NewFileId()) {}

FileCache::~FileCache() { store_.ForgetFile(file_); }

void FileCache::UsePageSize(int32_t pageSize) {
  if (pageSize == pageSize_) return;
  ForgetAll();
  pageSize_ = pageSize;
}

bool FileCache::Trusted(const PageTag& tag) const {
  if (tag.source == kTransactionSource) return inTransaction_ && tag.epoch == transaction_;
  // For a source below kFirstOwnerSource the subtraction wraps; the next line refuses it before
  // slot is used.
  const size_t slot = tag.source - kFirstOwnerSource;
  if (tag.source < kFirstOwnerSource || slot >= owners_.size()) return false;
  return owners_[slot].trusted && owners_[slot].epoch == tag.epoch;
}

PageTag FileCache::TagFor(int16_t kind) const {
  // Without an entered index, an index page is tagged like a data page; outside a transaction too,
  // the empty tag makes Keep drop it.
  if (IsIndexPage(kind) && current_ != kNoOwner) {
    const auto slot = static_cast<size_t>(current_);
    return {static_cast<uint32_t>(slot) + kFirstOwnerSource, owners_[slot].epoch};
  }
  if (inTransaction_) return {kTransactionSource, transaction_};
  return {};
}

bool FileCache::Serve(int32_t page, int32_t offset, uint8_t* out, int32_t length) {
  if (markPages_.open()) {
    const uint8_t* kept = markPages_.Find(page, pageSize_);
    // A miss ends here without trying the store, whose tags say nothing about the open mark. The
    // sum is taken in 64 bits because offset + length could overflow 32.
    if (kept == nullptr || offset < 0 || length < 0 || int64_t{offset} + length > pageSize_) return false;
    std::memcpy(out, kept + offset, static_cast<size_t>(length));
    return true;
  }
  PageTag tag;
  const std::vector<uint8_t>* image = store_.Find(file_, page, tag);
  if (image == nullptr || !Trusted(tag)) return false;
  if (offset < 0 || length < 0 || int64_t{offset} + length > static_cast<int64_t>(image->size()))
    return false;
  std::memcpy(out, image->data() + offset, static_cast<size_t>(length));
  return true;
}

const uint8_t* FileCache::Peek(int32_t page, int32_t pageSize) {
  PageTag tag;
  const std::vector<uint8_t>* image = store_.Find(file_, page, tag);
  if (image == nullptr || !Trusted(tag) || static_cast<int64_t>(image->size()) != pageSize) return nullptr;
  return image->data();
}

void FileCache::Keep(int32_t page, const PageTag& tag, const uint8_t* image, int32_t pageSize) {
  if (tag.source == 0) {
    store_.Forget(file_, page);
    return;
  }
  if (tag.source == kTransactionSource) NoteTransactionPage(page);
  store_.Keep(file_, page, tag, image, pageSize);
}

void FileCache::NoteTransactionPage(int32_t page) {
  transactionPages_.push_back(page);
  // A long transaction (a batch) keeps the same pages again and again: the
  // list is cut to one entry a page whenever it has doubled since the last
  // cut, which costs a constant time per page noted.
  if (transactionPages_.size() > 2 * distinctTransactionPages_ + 1024) {
    // From an empty start the first cut comes at the 1025th note; if 300 pages remain, the next
    // comes at 1625 entries.
    std::sort(transactionPages_.begin(), transactionPages_.end());
    transactionPages_.erase(std::unique(transactionPages_.begin(), transactionPages_.end()),
                            transactionPages_.end());
    distinctTransactionPages_ = transactionPages_.size();
  }
}

void FileCache::Took(int32_t page, const uint8_t* image, int32_t pageSize) {
  if (markPages_.open()) {
    markPages_.Took(page, image, pageSize);
    return;
  }
  Keep(page, TagFor(bytes::GetWord(image, layout::page::kKind)), image, pageSize);
}

void FileCache::NoteWrite(int32_t page, int32_t offset, int32_t length, int32_t pageSize) {
  wrote_ = true;
  markPages_.Forget(page);
  // Counts the pages up to the last one the write fills to its end: with 4096-byte pages, a whole
  // write of page 10 gives 11, while 8 bytes at offset 100 give 10. A negative knownPages_ means
  // the size is unknown, and it stays so.
  const int64_t end = page + (int64_t{offset} + length) / pageSize;
  if (knownPages_ >= 0 && end > knownPages_) knownPages_ = end;
}

void FileCache::Wrote(int32_t page, int32_t offset, const uint8_t* bytes, int32_t length,
                      int32_t pageSize) {
  NoteWrite(page, offset, length, pageSize);
  if (offset == 0 && length == pageSize) {
    Took(page, bytes, pageSize);
    return;
  }
  // Only an image that matches the file may take the new bytes: patched
  // into an image that is out of date they would make it look current.
  PageTag tag;
  const std::vector<uint8_t>* image = store_.Find(file_, page, tag);
  if (image == nullptr) return;
  if (!Trusted(tag) || int64_t{offset} + length > static_cast<int64_t>(image->size())) {
    store_.Forget(file_, page);
    return;
  }
  // The kind after the write decides the tag (the kind word may be among
  // the bytes written).
  std::vector<uint8_t> kindBytes(image->begin(), image->begin() + 2);
  // A write at offset 1 keeps the old first byte and takes bytes[0] as the second.
  for (int32_t i = 0; i < 2; ++i)
    if (i >= offset && i < offset + length) kindBytes[static_cast<size_t>(i)] = bytes[i - offset];
  const PageTag next = TagFor(bytes::GetWord(kindBytes.data(), 0));
  if (next.source == kTransactionSource) NoteTransactionPage(page);
  if (next.source == 0 || !store_.Patch(file_, page, offset, bytes, length, next))
    store_.Forget(file_, page);
}

// The caller can hold this tag and pass it to WroteWhole after current_ has changed; its epoch
// then shows whether the index's pages still count.
PageTag FileCache::IndexWritingTag() const {
  if (current_ == kNoOwner) return {};
  const auto slot = static_cast<size_t>(current_);
  return {static_cast<uint32_t>(slot) + kFirstOwnerSource, owners_[slot].epoch};
}

void FileCache::WroteWhole(int32_t page, const uint8_t* bytes, int32_t pageSize, const PageTag& writer) {
  const size_t slot = writer.source - kFirstOwnerSource;
  // Neither trusted nor current_ is asked here: an equal epoch is enough to file the page under
  // its index.
  const bool stillCurrent = writer.source >= kFirstOwnerSource && slot < owners_.size() &&
                            owners_[slot].epoch == writer.epoch;
  if (!stillCurrent || !IsIndexPage(bytes::GetWord(bytes, layout::page::kKind))) {
    Wrote(page, 0, bytes, pageSize, pageSize);
    return;
  }
  NoteWrite(page, 0, pageSize, pageSize);
  Keep(page, writer, bytes, pageSize);
}

void FileCache::WriteFailed(int32_t page) {
  wrote_ = true;
  markPages_.Forget(page);
  // A write that failed past the end may have grown the file in part: only
  // a new question tells its size.
  exact_ = false;
  store_.Forget(file_, page);
}

void FileCache::KnowPages(int64_t pages) {
  if (!inTransaction_) return;
  knownPages_ = pages;
  exact_ = true;
}

void FileCache::BeginTransaction(uint64_t mark) {
  inTransaction_ = true;
  wrote_ = false;
  notedOwnChange_ = false;
  // The known page count is carried over only if the last transaction ended under the same nonzero
  // mark; otherwise exact_ is false until KnowPages.
  exact_ = sizeFromMark_ = mark != 0 && mark == sizeMark_ && knownPages_ >= 0;
}

void FileCache::EndTransaction(bool succeeded, uint64_t mark) {
  sizeMark_ = succeeded && exact_ ? mark : 0;
  for (const int32_t page : transactionPages_) {
    PageTag tag;
    // A page kept again under an index since it was noted has another tag and stays.
    if (store_.Find(file_, page, tag) != nullptr && tag.source == kTransactionSource)
      store_.Forget(file_, page);
  }
  transactionPages_.clear();
  distinctTransactionPages_ = 0;
  inTransaction_ = false;
  ++transaction_;
  // Owners keep their epochs and images but must be entered again, with their mark compared,
  // before these are served.
  for (Owner& o : owners_) o.trusted = false;
  current_ = kNoOwner;
  // A change taken back leaves the entries' values it noted behind too.
  if (!succeeded && (wrote_ || notedOwnChange_)) ForgetAll();
}

int FileCache::OwnerSlot(const IndexIdentity& index) {
  const auto found = FindOwner(index);
  if (found != owners_.end()) return static_cast<int>(found - owners_.begin());
  // Tags hold the slot number, so owners are appended and not removed one by one; ForgetAll clears
  // them along with the file's images.
  owners_.push_back(Owner{index, {}, NextEpoch(), false});
  return static_cast<int>(owners_.size()) - 1;
}

void FileCache::EnterIndex(const IndexIdentity& index, const IndexMark& mark) {
  const int slot = OwnerSlot(index);
  Owner& owner = owners_[static_cast<size_t>(slot)];
  if (!(owner.mark == mark)) {
    // A mark that differs means the index may have changed since; the fresh epoch makes its kept
    // images fail Trusted.
    owner.epoch = NextEpoch();
    owner.mark = mark;
  }
  owner.trusted = true;
  current_ = slot;
}

std::vector<FileCache::Owner>::iterator FileCache::FindOwner(const IndexIdentity& index) {
  return std::find_if(owners_.begin(), owners_.end(), [&](const Owner& o) { return o.index == index; });
}

bool FileCache::KnowsIndex(const IndexIdentity& index) const {
  return std::any_of(owners_.begin(), owners_.end(), [&](const Owner& o) { return o.index == index; });
}

bool FileCache::EnterIndexIfKept(const IndexIdentity& index, const IndexMark& mark) {
  const auto found = FindOwner(index);
  if (found == owners_.end() || !(found->mark == mark)) return false;
  found->trusted = true;
  current_ = static_cast<int>(found - owners_.begin());
  keptOnly_ = true;
  return true;
}

void FileCache::NoteOwnChange(const IndexMark& mark) {
  if (current_ == kNoOwner) return;
  // The epoch stays: pages this change wrote are current, and the next EnterIndex with this mark
  // goes on serving them.
  owners_[static_cast<size_t>(current_)].mark = mark;
  notedOwnChange_ = true;
}

void FileCache::LeaveIndex() {
  // Inside a transaction the owner stays trusted, so its pages are still served until
  // EndTransaction.
  if (current_ != kNoOwner && !inTransaction_) owners_[static_cast<size_t>(current_)].trusted = false;
  current_ = kNoOwner;
  keptOnly_ = false;
}

// Images and owners go together: a new owner would otherwise take a slot number that old tags
// still carry.
void FileCache::ForgetAll() {
  markPages_.ForgetAll();
  store_.ForgetFile(file_);
  transactionPages_.clear();
  distinctTransactionPages_ = 0;
  ForgetPages();
  owners_.clear();
  current_ = kNoOwner;
  keptOnly_ = false;
}

}  // namespace quarn::detail
