#include "api/verify_snapshot.h"

#include <algorithm>
#include <new>

#include "api/engine_state.h"
#include "api/handles.h"
#include "format/bytes.h"
#include "format/header.h"
#include "format/layout.h"
#include "os/backoff.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"

namespace quarn::detail::verify {
namespace {

// Readings started again before the whole file is read in one hold.
constexpr int32_t kMaxRestarts = 3;
// The most bytes one read call asks for.
constexpr int64_t kLargestRead = int64_t{1} << 26;

// The snapshot's only contact with the engine's working state: the file of
// one handle, held under the header-page lock.
class OpenFile {
 public:
  explicit OpenFile(int16_t handle) : handle_(handle) {}

  // Makes the handle's database current; the engine may have served other
  // calls (a progress display's) since the last hold.
  int16_t Select() const { return SelectHandle(handle_, "", false, false); }
  int64_t Size() const { return QnFileSize(CurrentDb().file); }
  int16_t Read(int64_t position, uint8_t* out, int64_t length) const {
    const Db db = CurrentDb();
    for (int64_t done = 0; done < length;) {
      const auto part = static_cast<int32_t>(std::min(length - done, kLargestRead));
      if (const Code rc = ReadFileBytes(db, position + done, out + done, part); !rc.ok())
        return rc;
      done += part;
    }
    return QnOk;
  }

 private:
  int16_t handle_;
};

// The lock state inside the evidence is set to zero: programs change it by
// opening and closing the file and by choosing indexes.
void MaskIndexUseCounts(std::string& page, int16_t count) {
  auto* p = reinterpret_cast<uint8_t*>(page.data());
  const auto size = static_cast<int32_t>(page.size());
  int32_t at = layout::idxpage::kEntries;
  for (int16_t i = 0; i < count && at + layout::idxdef::kFixedSize <= size; ++i) {
    bytes::PutWord(p, at + layout::idxdef::kUseCount, 0);
    const int16_t segments = bytes::GetWord(p, at + layout::idxdef::kSegmentCount);
    if (segments < 1) break;
    at += layout::idxdef::kFixedSize + layout::segment::kSize * segments;
  }
}

class Reader {
 public:
  Reader(int16_t handle, const QnScanOptions& options, bool oneHold, Snapshot& out)
      : file_(handle), options_(options), oneHold_(oneHold), out_(out) {}

  int16_t Run() {
    out_.holds = 0;
    out_.restarts = 0;
    for (;;) {
      bool changed = false;
      if (const int16_t rc = ReadFile(changed); rc != QnOk) return rc;
      if (!changed) return QnOk;
      if (++out_.restarts >= kMaxRestarts) oneHold_ = true;
    }
  }

 private:
  // One reading of the whole file; changed when the evidence moved
  // between two holds.
  int16_t ReadFile(bool& changed) {
    out_.bytes.clear();
    evidence_.clear();
    wanted_ = -1;
    for (int32_t holds = 1;; ++holds) {
      if (const int16_t rc = ReadStep(changed); rc != QnOk || changed) return rc;
      out_.oneHold = holds == 1;
      if (static_cast<int64_t>(out_.bytes.size()) == wanted_) return QnOk;
      if (!Progress()) return QnErrLockTimeout;
      GiveLockWaitersATurn();
    }
  }

  // One hold of the header-page lock: the evidence, then the next pages.
  int16_t ReadStep(bool& changed) {
    if (const int16_t rc = file_.Select(); rc != QnOk) return rc;
    const HeaderLock hold(CurrentDb());
    if (!hold.held()) return hold.code();
    ++out_.holds;
    std::string evidence;
    if (const int16_t rc = ReadEvidence(evidence); rc != QnOk) return rc;
    if (wanted_ < 0) {
      evidence_ = evidence;
      out_.fileSize = size_;
      wanted_ = BytesToRead();
    } else if (evidence != evidence_) {
      changed = true;
      return QnOk;
    }
    const int64_t start = static_cast<int64_t>(out_.bytes.size());
    const int64_t length = oneHold_ ? wanted_ - start : std::min(wanted_ - start, StepBytes());
    try {
      out_.bytes.resize(static_cast<size_t>(start + length));
    } catch (const std::bad_alloc&) {
      return QnErrTableFull;
    }
    return file_.Read(start, reinterpret_cast<uint8_t*>(out_.bytes.data()) + start, length);
  }

  // The file size, the header page and the index-definition page, with
  // the lock state left out.
  int16_t ReadEvidence(std::string& evidence) {
    size_ = file_.Size();
    if (size_ < 0) return QnLastError();
    std::string header(static_cast<size_t>(std::min<int64_t>(size_, layout::hdr::kInitialSize)), '\0');
    if (const int16_t rc = file_.Read(0, Bytes(header), static_cast<int64_t>(header.size())); rc != QnOk)
      return rc;
    pageSize_ = header.size() < static_cast<size_t>(layout::hdr::kInitialSize)
                    ? 0
                    : bytes::GetLong(Bytes(header), layout::hdr::kPageSize);
    if (!PageSizeValid(pageSize_) || size_ < pageSize_) pageSize_ = 0;
    if (pageSize_ != 0) {
      header.resize(static_cast<size_t>(pageSize_));
      if (const int16_t rc = file_.Read(0, Bytes(header), pageSize_); rc != QnOk) return rc;
      bytes::PutWord(Bytes(header), layout::hdr::kBusyFlag, 0);
      bytes::PutWord(Bytes(header), layout::hdr::kOpenCount, 0);
    }
    evidence = std::to_string(size_) + ":" + header;
    if (pageSize_ == 0) return QnOk;
    const int32_t definitionPage = bytes::GetLong(Bytes(header), layout::hdr::kIndexDefPage);
    if (definitionPage < 1 || static_cast<int64_t>(definitionPage + 1) * pageSize_ > size_) return QnOk;
    std::string definitions(static_cast<size_t>(pageSize_), '\0');
    if (const int16_t rc = file_.Read(static_cast<int64_t>(definitionPage) * pageSize_,
                                      Bytes(definitions), pageSize_);
        rc != QnOk)
      return rc;
    MaskIndexUseCounts(definitions, bytes::GetWord(Bytes(header), layout::hdr::kIndexCount));
    evidence += definitions;
    return QnOk;
  }

  // Whole pages, at most as many as page numbers can name; only the header
  // sector when no page size can be had from it.
  int64_t BytesToRead() const {
    if (pageSize_ == 0) return std::min<int64_t>(size_, layout::hdr::kInitialSize);
    const int64_t pages = std::min<int64_t>(size_ / pageSize_, layout::kMaxPageNumber + 1);
    return pages * pageSize_;
  }

  int64_t StepBytes() const {
    if (pageSize_ == 0) return wanted_;
    return std::max<int64_t>(options_.bytesPerHold / pageSize_, 1) * pageSize_;
  }

  bool Progress() const {
    if (!options_.progress || pageSize_ == 0) return true;
    return options_.progress(QnProgress{QnStageReading, "",
                                        static_cast<int32_t>(out_.bytes.size() / pageSize_),
                                        static_cast<int32_t>(wanted_ / pageSize_)});
  }

  static uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

  OpenFile file_;
  const QnScanOptions& options_;
  bool oneHold_;
  Snapshot& out_;
  std::string evidence_;
  int64_t wanted_ = -1;
  int64_t size_ = 0;
  int32_t pageSize_ = 0;
};

}  // namespace

int16_t TakeSnapshot(int16_t handle, const QnScanOptions& options, bool oneHold, Snapshot& out) {
  return Reader(handle, options, oneHold, out).Run();
}

}  // namespace quarn::detail::verify
