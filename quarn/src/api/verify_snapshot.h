// The image of an open database that verification and salvage work on:
// the file read into memory under the header-page lock, which every change
// holds for its whole length, so a read inside one hold sees the file as
// it stood between two operations of other programs.
//
// A file larger than one hold's worth of bytes is read in several holds
// with the lock released between them, so that other programs are kept
// waiting only for a bounded time; between two holds the reader pauses
// long enough for every program that waits for the lock to get it. Each
// hold first reads the change
// evidence again: the header page and the index-definition page without
// the lock state in them (open count, busy flag, index use counts). Every
// insert and delete moves the header's record count, every page taken
// moves a chain head or the file size, every key inserted or deleted moves
// its index's change counter, so a change of the evidence means the pages
// read before may belong to another state: reading starts again. After a
// few restarts the whole file is read in one hold. What the evidence does
// not see is a change that rewrites pages in place (a record update that
// changes no key, a variable-length portion written anew); QnVerify checks
// again in one hold before it reports a problem found in several holds.
#pragma once

#include <cstdint>
#include <string>

#include "quarn/quarn.h"

namespace quarn::detail::verify {

struct Snapshot {
  std::string bytes;     // whole pages from the start of the file
  int64_t fileSize = 0;  // as it was when the pages were read
  int32_t holds = 0;     // holds of the header-page lock taken, restarts included
  int32_t restarts = 0;  // readings started again after the file changed
  bool oneHold = false;  // the bytes were read in one hold: one state of the file
};

// Reads the file of the database behind handle. oneHold reads it in one
// hold whatever its size. Results: 0; -13, -14; the header lock's code;
// -27 when options.progress answered false; -2 when there is no memory for
// the image; read errors.
int16_t TakeSnapshot(int16_t handle, const QnScanOptions& options, bool oneHold, Snapshot& out);

}  // namespace quarn::detail::verify
