/*
 * Changes an engine input in place, mostly at whole fields of the database image, so that many
 * results still look like a file to the engine. One Mutation makes one to three changes in a row,
 * each drawn from a generator seeded by the caller. Page size and page count are worked out again
 * from the current bytes whenever they are needed, because an earlier change may have altered
 * them. The total size, the image's start and the script's length are shared by the steps: a
 * script change moves the image, and a cut shortens the whole.
 */
#include "image_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_input.h"
#include "image_view.h"
#include "format/layout.h"

namespace fuzz {

namespace layout = quarn::detail::layout;

namespace {

// A field of a page: its offset and width (1, 2 or 4 bytes).
struct Field {
  // Counted from the start of the page, not of the image.
  int32_t offset;
  int32_t width;
};

// Works directly on the caller's buffer, which must have room for maxSize bytes and hold at least
// the two length bytes on entry.
class Mutation {
 public:
  Mutation(uint8_t* data, size_t size, size_t maxSize, unsigned int seed, ByteMutator mutateBytes)
      : data_(data), size_(size), maxSize_(maxSize), rng_(seed), mutateBytes_(mutateBytes) {
    const EngineInput input = SplitEngineInput(data, size);
    // Measured from the end, because the script view may be cut at kMaxScript while the image
    // still starts after the full declared length.
    imageStart_ = size - input.image.size();
    scriptLength_ = input.script.size();
  }

  size_t Run() {
    const int changes = 1 + Below(3);
    for (int i = 0; i < changes; ++i) {
      // Of 20 draws, 4 change the script, 10 a field, 2 tie a cycle, 1 cuts, 1 copies a page and 2
      // mutate page bytes. Without a whole page only the script can change; with a single page the
      // draws from 4 up all go to ChangeField, since ties and copies need a page after page 0.
      const int choice = Below(20);
      if (Pages() == 0 || choice < 4) {
        MutateScript();
      } else if (choice < 14 || Pages() < 2) {
        ChangeField();
      } else if (choice < 16) {
        TieCycle();
      } else if (choice < 17) {
        CutShort();
      } else if (choice < 18) {
        CopyPage();
      } else {
        MutatePageBytes();
      }
    }
    return size_;
  }

 private:
  // Gives 0 to n - 1, and 0 for n of 1 or less, so callers may pass a count that came out as zero
  // or negative without a division by zero.
  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  ImageView View() const {
    return ImageView(
        std::string_view(reinterpret_cast<const char*>(data_) + imageStart_, size_ - imageStart_));
  }
  int32_t PageSize() const { return View().PageSize(); }
  int32_t Pages() const { return View().Pages(); }
  // Has no bounds check of its own: the page must be below Pages(). The address depends on the
  // stored page size, so a pointer is stale once the header or the image's start has changed.
  uint8_t* PageBytes(int32_t page) {
    return data_ + imageStart_ + static_cast<size_t>(page) * static_cast<size_t>(PageSize());
  }

  // Field offsets are partly computed from damaged counts and lengths, so they may fall outside
  // the page; this check is what keeps Put and Get within it.
  bool Inside(int32_t page, Field f) const {
    return page >= 0 && page < Pages() && f.offset >= 0 && f.offset + f.width <= PageSize();
  }
  void Put(int32_t page, Field f, int64_t value) {
    if (!Inside(page, f)) return;
    // Stores the low bytes first and drops what does not fit: 0x7FFF0000 becomes 0 in a field of 2
    // bytes, and -1 fills any width with 0xFF.
    uint8_t* at = PageBytes(page) + f.offset;
    for (int32_t b = 0; b < f.width; ++b)
      at[b] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
  }
  int64_t Get(int32_t page, Field f) {
    if (!Inside(page, f)) return 0;
    const uint8_t* at = PageBytes(page) + f.offset;
    uint32_t v = 0;
    for (int32_t b = 0; b < f.width; ++b) v |= static_cast<uint32_t>(at[b]) << (8 * b);
    // Fields of 2 bytes are sign-extended, so 0xFFFF reads as -1; a field of 1 byte reads as 0 to
    // 255.
    return f.width == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
  }

  // A value that is likely to matter in a field of page.
  int64_t Value(int32_t page, int64_t old) {
    const int32_t pageSize = PageSize();
    const int32_t pages = Pages();
    switch (Below(16)) {
      case 0: return 0;
      case 1: return -1;
      // In a link field, the page's own number makes the page point to itself.
      case 2: return page;
      case 3: return page + (Below(2) == 0 ? 1 : -1);
      // Runs from 0 to pages + 1, so two of the possible values lie just past the last page.
      case 4: return Below(pages + 2);
      case 5: return pageSize;
      case 6: return pageSize - 4 * Below(8);
      case 7: return Below(pageSize);
      // Moves the old value by -8 to 8, which suits counts and offsets that should be off by a
      // little.
      case 8: return old + Below(17) - 8;
      case 9: return 0x7FFFFFFF;
      case 10: return INT32_MIN;
      case 11: return 0x7FFF0000;
      // Gives 0x7FFF to 0x8001, the step over the signed 16-bit limit: in a 2-byte field these
      // read back as 32767, -32768 and -32767.
      case 12: return int64_t{0x7FFF} + Below(3);
      case 13:
        // An address of one of the first four directory entries of some page, so a stored record
        // address can lead to a real page but the wrong piece.
        return layout::MakeAddress(Below(pages),
                                   layout::heap::kDirectory + layout::heap::kEntrySize * Below(4));
      case 14: return 1 << (Below(31));
      default: return layout::kMaxPageNumber + Below(3) - 1;
    }
  }

  // The fields of the page that its kind gives a meaning.
  std::vector<Field> FieldsOf(int32_t page) {
    std::vector<Field> fields = {{layout::page::kKind, 2}, {layout::page::kLink, 4}};
    const ImageView view = View();
    const int32_t pageSize = PageSize();
    const auto add = [&](std::initializer_list<Field> list) { fields.insert(fields.end(), list); };
    // Page 0 is recognised by its number, not its kind word, so a damaged kind there does not hide
    // the header fields.
    if (page == 0) {
      namespace h = layout::hdr;
      add({{h::kPageSize, 4},      {h::kBusyFlag, 2},      {h::kOpenCount, 2},     {h::kRecordLength, 4},
           {h::kFieldCount, 2},    {h::kVarFlag, 2},       {h::kFirstDefPage, 4},  {h::kDefPageCount, 4},
           {h::kIndexDefPage, 4},  {h::kIndexCount, 2},    {h::kFirstFreePage, 4}, {h::kFreePageCount, 4},
           {h::kFirstDataPage, 4}, {h::kLastDataPage, 4},  {h::kDataPageCount, 4}, {h::kFirstSlotPage, 4},
           {h::kSlotPageCount, 4}, {h::kFirstHeapPage, 4}, {h::kHeapPageCount, 4}, {h::kActiveRecords, 4},
           {h::kHeapDirEntries, 4}});
      // One definition is drawn per call. The stored count may be far too large, and the
      // definition then lies past the page, where Put ignores it.
      const int32_t field =
          h::kFieldDefs + layout::fielddef::kSize * Below(std::max<int>(1, view.Word(h::kFieldCount)));
      add({{field + layout::fielddef::kLength, 4},
           {field + layout::fielddef::kType, 2},
           {field + layout::fielddef::kAutoValue, 4}});
      return fields;
    }
    switch (view.Kind(page)) {
      case layout::kind::kIndexDef: {
        namespace d = layout::idxdef;
        fields.push_back({layout::idxpage::kFreeBytes, 4});
        // The first entry, or a later one at a plausible place.
        const int32_t entry = layout::idxpage::kEntries + (Below(2) == 0 ? 0 : 80 * Below(4));
        add({{entry + d::kRoot, 4},
             {entry + d::kDupFlag, 1},
             {entry + d::kSegmentCount, 2},
             {entry + d::kKeyLength, 4},
             {entry + d::kMinFill, 2},
             {entry + d::kFirstPage, 4},
             {entry + d::kLastPage, 4},
             {entry + d::kUseCount, 2},
             {entry + d::kChangeCounter, 4}});
        // Either of the first two segments, whatever the entry's segment count says.
        const int32_t segment = entry + d::kSegments + layout::segment::kSize * Below(2);
        add({{segment + layout::segment::kOffset, 4},
             {segment + layout::segment::kLength, 4},
             {segment + layout::segment::kType, 2},
             {segment + layout::segment::kDescending, 2}});
        break;
      }
      case layout::kind::kData: {
        namespace dp = layout::datapage;
        add({{dp::kNext, 4}, {dp::kPrev, 4}, {dp::kSlotNext, 4}, {dp::kFirstFree, 4}});
        const int32_t recordLength = view.Long(layout::hdr::kRecordLength);
        // The record length comes from the header and may be damaged; only a length that is not
        // negative and is below the page size is used to place slots.
        if (recordLength >= 0 && recordLength < pageSize) {
          const int32_t slotSize = recordLength + layout::slot::kOverhead;
          // Slots lie one after another from kSlots, so this picks one of those that fit whole;
          // the maximum of 1 still yields the first slot when none does.
          const int32_t slot = dp::kSlots + slotSize * Below(std::max(1, (pageSize - dp::kSlots) / slotSize));
          add({{slot + layout::slot::kVarAddress, 4},
               {slot + layout::slot::kLockCount, 2},
               {slot + layout::slot::kFreeMark, 4},
               {slot + layout::slot::kCrc, 4}});
        }
        break;
      }
      case layout::kind::kHeap:
      case layout::kind::kIndexHeap: {
        namespace he = layout::heapentry;
        add({{layout::heap::kPrev, 4}, {layout::heap::kFreeBytes, 4}});
        // An estimate of the directory's size from the page size alone, not from the entry count
        // stored in the header.
        const int32_t entries = std::max(1, pageSize / layout::hdr::kHeapDirDivisor);
        const int32_t entry = layout::heap::kDirectory + layout::heap::kEntrySize * Below(entries);
        add({{entry + he::kBackLink, 4},
             {entry + he::kNextPiece, 4},
             {entry + he::kDataOffset, 4},
             {entry + he::kLength, 4},
             {entry + he::kCrc, 4},
             {entry + he::kTotalLength, 4},
             {entry + he::kSequence, 2}});
        break;
      }
      case layout::kind::kNode:
      case layout::kind::kLeaf: {
        namespace n = layout::node;
        add({{n::kPrev, 4},
             {n::kParent, 4},
             {n::kKeyCount, 2},
             {n::kPointerCount, 2},
             {n::kPrevLeaf, 4},
             {n::kNextLeaf, 4}});
        // A pointer of the arrays that an index's key length places.
        const std::vector<ImageIndex> indexes = view.Indexes();
        if (!indexes.empty()) {
          // The page is not matched to its index here, so one index is drawn and its key length
          // places the arrays; with several indexes the offsets may belong to another one.
          const int32_t k = indexes[static_cast<size_t>(Below(static_cast<int>(indexes.size())))].keyLength;
          if (k > 0 && k < pageSize) {
            // The key capacity of an internal node and of a leaf. The pointers start after room
            // for that many keys, not after the keys in use, so their place depends on the
            // capacity.
            const int32_t internal = (pageSize - n::kInternalReserve) / (k + n::kPointerSize);
            const int32_t leaf = (pageSize - n::kLeafReserve) / (k + n::kLeafEntryExtra);
            const int32_t i =
                Below(std::max(1, static_cast<int>(view.Word(view.Position(page, n::kKeyCount)))) + 1);
            // Pointer i as an internal node places it, entry i of the two pointer arrays of a
            // leaf, and the first 4 bytes of key i. With 3 keys i runs from 0 to 3, one past the
            // last key. All four are offered for both page kinds.
            add({{n::kKeys + internal * k + n::kPointerSize * i, 4},
                 {n::kKeys + leaf * k + n::kPointerSize * i, 4},
                 {n::kKeys + leaf * k + n::kPointerSize * (leaf + i), 4},
                 {n::kKeys + k * i, 4}});
          }
        }
        break;
      }
      default: break;
    }
    // One aligned 4-byte word anywhere in the page, so that pages of an unknown kind and places
    // without a named field are reached too.
    fields.push_back({4 * Below(pageSize / 4), 4});
    return fields;
  }

  void ChangeField() {
    const int32_t page = Below(Pages());
    const std::vector<Field> fields = FieldsOf(page);
    const Field f = fields[static_cast<size_t>(Below(static_cast<int>(fields.size())))];
    Put(page, f, Value(page, Get(page, f)));
  }

  // Two pages of one kind whose links name each other (or one page that
  // names itself): the cycles a damaged chain or tree can hold.
  void TieCycle() {
    // Page 0 is left out, as it is the header and no part of a chain.
    const int32_t a = 1 + Below(Pages() - 1);
    int32_t b = a;
    const int16_t kind = View().Kind(a);
    // Up to eight draws look for a different page of the same kind; if none turns up, b stays a
    // and the page is linked to itself.
    for (int tries = 0; tries < 8 && b == a; ++tries) {
      const int32_t candidate = 1 + Below(Pages() - 1);
      if (View().Kind(candidate) == kind) b = candidate;
    }
    Field link{layout::page::kLink, 4};
    if (kind == layout::kind::kData)
      link.offset = Below(2) == 0 ? layout::datapage::kNext : layout::datapage::kPrev;
    if (kind == layout::kind::kLeaf && Below(2) == 0)
      link.offset = Below(2) == 0 ? layout::node::kNextLeaf : layout::node::kPrevLeaf;
    if (kind == layout::kind::kIndexHeap || kind == layout::kind::kHeap) {
      // A piece whose next piece is a piece of the other page.
      const int32_t entry = layout::heap::kDirectory + layout::heap::kEntrySize * Below(2);
      Put(a, {entry + layout::heapentry::kNextPiece, 4}, layout::MakeAddress(b, entry));
      Put(b, {entry + layout::heapentry::kNextPiece, 4}, layout::MakeAddress(a, entry));
      return;
    }
    // Both pages get the same field, so following it in one direction goes from a to b and back
    // without end.
    Put(a, link, b);
    Put(b, link, a);
  }

  // The file ends inside a page, or pages earlier.
  void CutShort() {
    const size_t image = size_ - imageStart_;
    // Either 1 byte to one less than a page, which leaves a partial page at the end, or one to
    // three whole pages.
    const size_t cut = Below(2) == 0 ? static_cast<size_t>(1 + Below(PageSize() - 1))
                                     : static_cast<size_t>(PageSize()) * static_cast<size_t>(1 + Below(3));
    // A cut as long as the image or longer is skipped, so at least one byte of it stays.
    if (cut < image) size_ -= cut;
  }

  void CopyPage() {
    // The header may be the source but not the target: overwriting page 0 would lose the page size
    // that the other steps go by.
    const int32_t from = Below(Pages());
    const int32_t to = 1 + Below(Pages() - 1);
    if (from != to && to < Pages())
      std::memmove(PageBytes(to), PageBytes(from), static_cast<size_t>(PageSize()));
  }

  // Byte mutations inside one page, the page keeping its size.
  void MutatePageBytes() {
    const int32_t page = Below(Pages());
    std::vector<uint8_t> bytes(PageBytes(page), PageBytes(page) + PageSize());
    // The limit equals the page's size, so the page cannot grow. If the mutator returns fewer
    // bytes, only those are copied back and the rest of the page keeps its old content.
    const size_t length = mutateBytes_(bytes.data(), bytes.size(), bytes.size());
    std::memcpy(PageBytes(page), bytes.data(), std::min(length, bytes.size()));
  }

  // The script changes; the file moves with its end.
  void MutateScript() {
    const size_t image = size_ - imageStart_;
    // Checked before the subtraction below, which is unsigned and would wrap to a huge room.
    if (maxSize_ < kScriptLengthBytes + image) return;
    const size_t room = std::min(kMaxScript, maxSize_ - kScriptLengthBytes - image);
    std::vector<uint8_t> script(std::max<size_t>(room, 1));
    std::memcpy(script.data(), data_ + kScriptLengthBytes, std::min(scriptLength_, room));
    size_t length = std::min(scriptLength_, room);
    if (room > 0) length = mutateBytes_(script.data(), length, room);
    // The image moves before the new script is written, because a longer script would overwrite
    // the image's first bytes; the two ranges may overlap, hence memmove.
    std::memmove(data_ + kScriptLengthBytes + length, data_ + imageStart_, image);
    std::memcpy(data_ + kScriptLengthBytes, script.data(), length);
    // The stored length must follow the new script, or the next split would look for the image in
    // the wrong place. It is at most kMaxScript, so two bytes hold it.
    data_[0] = static_cast<uint8_t>(length & 0xFF);
    data_[1] = static_cast<uint8_t>(length >> 8);
    scriptLength_ = length;
    imageStart_ = kScriptLengthBytes + length;
    size_ = imageStart_ + image;
  }

  uint8_t* data_;
  size_t size_;
  size_t maxSize_;
  std::minstd_rand rng_;
  ByteMutator mutateBytes_;
  // Offset of the image in data_; size_ minus this is the image's length, which a script change
  // leaves as it is.
  size_t imageStart_ = 0;
  size_t scriptLength_ = 0;
};

}  // namespace

size_t MutateEngineInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed,
                         ByteMutator mutateBytes) {
  if (size < kScriptLengthBytes) {
    if (maxSize < kScriptLengthBytes) return size;
    // An input too short for its length becomes an empty script with an empty image, so this run
    // can only grow a script.
    data[0] = data[1] = 0;
    size = kScriptLengthBytes;
  }
  return Mutation(data, size, maxSize, seed, mutateBytes).Run();
}

}  // namespace fuzz
