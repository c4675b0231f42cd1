// Coherent I/O on network file systems.
//
// On a local file system every program of the machine shares one page
// cache, so a read after a lock sees the last write. A network client keeps
// caches of its own, and byte-range locks do not govern them all:
//   - the kernel keeps the file's pages (FUSE keeps them, whatever another
//     machine wrote, until it next asks the server for the attributes);
//   - the kernel and the client keep the attributes, the size among them,
//     for a while (about a second on GlusterFS), and a FUSE client answers
//     even a question that insists on the server (AT_STATX_FORCE_SYNC) from
//     what it keeps: a page another machine appended reads as past the end;
//   - a FUSE client may confirm a write before the server has it (GlusterFS
//     write-behind), so a lock let go right after it can reach the server
//     first;
//   - a FUSE client may keep the whole of a small file, filled whenever any
//     program of the machine looks the file up by its name, and answer
//     reads from it for a while (GlusterFS quick-read, files up to 64 KiB
//     unless set higher).
//
// So on such a file every byte-range lock is a point of coherence:
//   - after a lock is taken, the kernel's pages of the file are dropped
//     (posix_fadvise DONTNEED), and on FUSE a change that changes nothing
//     is sent: allocating the first byte, which the file already has. The
//     server answers it with the file's attributes, which the client then
//     keeps in place of its own, and a change made through the client
//     discards its copy of a small file;
//   - a network file opened while a lock is held has missed that lock's
//     step, so it takes the same step when it is opened;
//   - before a lock is let go, the server is asked for the attributes of a
//     file written since it last answered (statx with AT_STATX_FORCE_SYNC),
//     which a client answers only once its writes in flight are there;
//   - the size always comes from the server, and a read that meets the end
//     of the file early asks the server for the size once more.
// A lock is such a point for every network file of the program, not only
// the locked one, because the journal, a file of its own, is read and
// written under the database's locks.
//
// Local file systems take none of these steps: their I/O is unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "os/service_state.h"

namespace quarn::detail {

// The kind of file system (QnFsLocal ...) of a file just opened as fd.
int16_t FileSystemOf(int fd, const std::string& fileName);

inline bool OnNetwork(const OpenFile& file) { return file.fileSystem != QnFsLocal; }

// A lock was just taken: the program's cached views of its network files
// are dropped.
void SettleAfterLock();

// A network file was just opened into file: its cached views are dropped,
// as a lock's would have been.
void SettleAfterOpen(OpenFile& file);

// A lock is about to be let go: the program's writes to its network files
// are made to reach the server first.
void SettleBeforeUnlock();

// Bookkeeping of a network file after a write or a change of its size.
void NoteWrite(OpenFile& file);

// The file's size as its server reports it now; false (errno set) when the
// question failed.
bool ServerSize(OpenFile& file, int64_t& size);

}  // namespace quarn::detail
