// Reads of a local file from a shared read-only memory map of it.
//
// A read from the map is a copy out of the kernel's page cache, the same
// pages pread copies from, so it sees every write of every program of the
// machine exactly when pread would; it only saves the system call (about
// as dear here as the copy of a whole page). Network files are never
// mapped: their clients keep pages that byte-range locks must drop
// (os/coherence.h), and mapped pages stay in use.
//
// The window is reserved once, longer than the file, and only the part the
// file is known to reach is read from it: the furthest end a read, a write
// or a size answer of this program has met ("proven"). A file cut shorter
// since, by another program, faults on a memory page wholly past its end;
// the copy is guarded, the fault ends it, the window forgets what it knew
// and the read is made with pread, which tells the end as before. The part
// of a memory page past a cut end reads as zeros without a fault, so a copy
// that is all zeros is made again with pread: this system cuts a database
// file only to a whole number of its pages and reads within one page, so a
// read past its cuts is all zeros.
//
// A file cut by something else in the middle of a page would read its tail
// as zeros instead of ending early. So a database file is read from its map
// only inside a MappedReadScope: the reads that take no lock, which look at
// nothing but a record whose CRC matches, a slot list and definition entry
// values they compare, and whose every doubt sends the operation to the
// path under locks, which reads with pread and reports such a page as
// short. The journal is mapped for its header alone, read everywhere: a
// header cut short fails its check sum, and an emptied one shows a mark
// this program does not know, which only sends readers to the locks.
//
// Copies out of the map are followed by an acquire fence: a read that
// takes no lock reads a page and then the journal's header, and the header
// must not be read before the page (pager/unlocked_read.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

struct OpenFile;

struct MappedWindow {
  const uint8_t* base = nullptr;  // nullptr: not mapped
  int64_t reserved = 0;           // bytes of the window
  int64_t proven = 0;             // the file is known to reach this far
  bool everyRead = false;         // else only inside a MappedReadScope
};

// Maps an open local file for reads over its first reserve bytes (rounded
// up to memory pages), for every read (kEveryRead) or for reads inside a
// MappedReadScope only (kInScope). A network file, or one that cannot be
// mapped, keeps pread: the map is only ever a shortcut.
enum class MapUse : uint8_t { kEveryRead, kInScope };
void MapForReads(int16_t handle, int64_t reserve, MapUse use);

// While one lives, the files mapped kInScope are read from their maps.
class MappedReadScope {
 public:
  MappedReadScope();
  ~MappedReadScope();
  MappedReadScope(const MappedReadScope&) = delete;
  MappedReadScope& operator=(const MappedReadScope&) = delete;
};

// Gives the window back; the file is unmapped.
void UnmapReads(OpenFile& entry);

// Copies length bytes at position out of the map when the file is known to
// reach past them; false when the read must be made with pread (not
// mapped, not known to reach, or the file was found cut shorter).
bool ReadMapped(OpenFile& entry, uint8_t* bytes, int64_t position, size_t length);

// The file reaches at least to end (a read or write of this program met
// it); a size the program was told or set is noted with NoteSize.
void NoteReached(OpenFile& entry, int64_t end);
void NoteSize(OpenFile& entry, int64_t size);

// The size of a memory page.
int64_t MemoryPageSize();

}  // namespace quarn::detail
