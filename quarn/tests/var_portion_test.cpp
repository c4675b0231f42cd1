// Variable-length portions: pieces over heap pages, reading into a short
// text, replacing and removing, deletion of the owner and the refusals.
#include <gtest/gtest.h>

#include "child_process.h"
#include "record_db.h"

using namespace quarn::detail;

namespace {

using testdb::Database;
using testdb::Rec;

// A heap directory entry as stored in the file.
struct StoredPiece {
  // The fields are copied out of the file. A next of 0 ends the portion, length counts the bytes
  // of this piece, total is the length of the whole portion and is repeated in every piece, and
  // sequence counts from 0.
  int32_t page = 0;
  int32_t backLink = 0;
  int32_t next = 0;
  int32_t length = 0;
  int32_t total = 0;
  int16_t sequence = 0;
};

// Fixture for the portion tests. Put and Get go through the engine and work on the handle's
// current record, so a test first inserts or reads the record it means. SlotPortion, Pieces and
// HeapFreeBytes go round the engine and decode the stored file: the slot gives the address of the
// first piece, and the directory entries lead on from there.
class Portions : public ::testing::Test {
 protected:
  Portions() : db(dir, {0, true}) {}

  std::string File() const { return ReadWholeFile(db.path()); }
  const uint8_t* Bytes(const std::string& file) const {
    return reinterpret_cast<const uint8_t*>(file.data());
  }

  // The pieces of a portion, from its first piece along the chain.
  std::vector<StoredPiece> Pieces(int32_t first) const {
    // One copy of the file serves the whole walk, and it has to stay alive while e points into it.
    // The limit of 100 pieces stops a chain that loops.
    const std::string file = File();
    std::vector<StoredPiece> pieces;
    for (int32_t a = first; a != 0 && pieces.size() < 100;) {
      const uint8_t* e = Bytes(file) + layout::AddressPage(a) * db.pageSize() + layout::AddressOffset(a);
      StoredPiece p;
      p.page = layout::AddressPage(a);
      p.backLink = bytes::GetLong(e, layout::heapentry::kBackLink);
      p.next = bytes::GetLong(e, layout::heapentry::kNextPiece);
      p.length = bytes::GetLong(e, layout::heapentry::kLength);
      p.total = bytes::GetLong(e, layout::heapentry::kTotalLength);
      p.sequence = bytes::GetWord(e, layout::heapentry::kSequence);
      pieces.push_back(p);
      a = p.next;
    }
    return pieces;
  }

  // Address of the record's first piece as stored in its slot, or 0 when it has no portion.
  int32_t SlotPortion(int32_t record) const {
    const std::string file = File();
    return bytes::GetLong(Bytes(file), layout::AddressPage(record) * db.pageSize() +
                                           layout::AddressOffset(record) + layout::slot::kVarAddress);
  }

  int32_t HeapFreeBytes(int32_t page) const {
    const std::string file = File();
    return bytes::GetLong(Bytes(file), page * db.pageSize() + layout::heap::kFreeBytes);
  }

  // Expects success unless the test names another code.
  void Put(const std::string& text, int16_t expected = 0) {
    int16_t err = 0;
    QnPutVar(db.handle(), text, 0, err);
    EXPECT_EQ(err, expected);
  }
  std::string Get() {
    std::string text;
    int16_t err = 0;
    QnGetVar(db.handle(), text, 0, err);
    EXPECT_EQ(err, 0);
    return text;
  }

  // Repeats a run of 23 characters. The pieces of a long text start at different points of the
  // run, for example 1394 % 23 = 14, so pieces joined in the wrong order would not compare equal.
  static std::string Text(size_t length, char seed) {
    std::string t(length, ' ');
    for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>(seed + i % 23);
    return t;
  }

  // Declared before db, which is constructed from it.
  ScratchDir dir;
  Database db;
};

TEST_F(Portions, LongTextIsStoredInPiecesOfTheLargestSize) {
  ASSERT_EQ(db.pageSize(), 1536);
  const int32_t record = db.Insert({"A", 1});
  const std::string text = Text(3000, 'a');
  Put(text);
  const std::vector<StoredPiece> pieces = Pieces(SlotPortion(record));
  ASSERT_EQ(pieces.size(), 3u);
  // A page of 1536 bytes holds a piece of at most 1394, so 3000 bytes become 1394 + 1394 + 212.
  const int32_t lengths[] = {1394, 1394, 212};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i].length, lengths[i]);
    EXPECT_EQ(pieces[i].sequence, static_cast<int16_t>(i));
    EXPECT_EQ(pieces[i].total, 3000);
  }
  // The first piece links back to the record that owns the portion.
  EXPECT_EQ(pieces[0].backLink, record);
  EXPECT_EQ(Get(), text);
  EXPECT_EQ(QnGetVarLength(db.handle()), 3000);
}

TEST_F(Portions, ShortTextGrowsToTheWholePortion) {
  db.Insert({"A", 1});
  const std::string text = Text(500, 'k');
  Put(text);
  // Starts shorter than the stored text, so the read has to enlarge it from 2 to 500 characters.
  std::string small = "xy";
  int16_t err = 0;
  QnGetVar(db.handle(), small, 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(small, text);
}

TEST_F(Portions, SmallPiecesShareAPageUntilItsDirectoryIsFull) {
  std::vector<int32_t> records;
  for (int i = 0; i < 5; ++i) {
    records.push_back(db.Insert({"R" + std::to_string(i), i}));
    Put(Text(10, static_cast<char>('a' + i)));
  }
  std::vector<int32_t> pages;
  for (int32_t r : records) pages.push_back(Pieces(SlotPortion(r)).at(0).page);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(pages[static_cast<size_t>(i)], pages[0]);
  // The first four portions use only 40 bytes, so it is the full directory and not a lack of space
  // that sends the fifth to another page.
  EXPECT_NE(pages[4], pages[0]) << "four directory entries a page at this size";
}

TEST_F(Portions, ReplacingAndRemovingKeepTheHeapPageConsistent) {
  const int32_t a = db.Insert({"A", 1});
  Put(Text(100, 'a'));
  db.Insert({"B", 2});
  Put(Text(40, 'b'));
  const int32_t page = Pieces(SlotPortion(a)).at(0).page;
  const int32_t freeBefore = HeapFreeBytes(page);
  int16_t err = 0;
  // Makes A current again, since B was inserted last and Put would otherwise replace B's portion.
  // The record bytes themselves are not needed.
  QnGetRecordAt(db.handle(), a, std::vector<uint8_t>(static_cast<size_t>(db.recordLength())).data(), 0, err);
  ASSERT_EQ(err, 0);
  Put(Text(60, 'c'));
  // Replacing 100 bytes with 60 gives back 40.
  EXPECT_EQ(HeapFreeBytes(page), freeBefore + 40);
  EXPECT_EQ(Get(), Text(60, 'c'));
  // An empty text removes the portion: the slot's address becomes 0 and the other 60 bytes are
  // freed, 100 in all.
  Put("");
  EXPECT_EQ(SlotPortion(a), 0);
  EXPECT_EQ(Get(), "");
  EXPECT_EQ(HeapFreeBytes(page), freeBefore + 100);
  db.Close();
}

TEST_F(Portions, DeletingTheRecordFreesItsPortion) {
  const int32_t a = db.Insert({"A", 1});
  Put(Text(300, 'q'));
  const int32_t page = Pieces(SlotPortion(a)).at(0).page;
  const int32_t freeBefore = HeapFreeBytes(page);
  int16_t err = 0;
  // Deletes the current record, the one just inserted, and its 300 portion bytes must come back to
  // the page.
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(HeapFreeBytes(page), freeBefore + 300);
}

// The new portion is written before the old one is freed: a write that
// cannot get its heap page leaves the record with its old portion.
TEST_F(Portions, WriteThatFailsPartWayKeepsTheOldPortion) {
  std::vector<int32_t> records;
  for (int i = 0; i < 5; ++i) {
    records.push_back(db.Insert({"R" + std::to_string(i), i}));
    Put(Text(10, static_cast<char>('a' + i)));
  }
  // Four entries fill the first heap page; the fifth portion opened a new
  // page, which is now the head of the heap chain.
  const int32_t head = Pieces(SlotPortion(records[4])).at(0).page;
  const std::string path = db.path();
  const int32_t pageSize = db.pageSize();
  ChildProcess child([=](ChildProcess& self) {
    QnServicesInstall();
    int16_t fh = 0;
    if (QnFileOpen(path, QnShareDenyNone, fh) != 0) return 1;
    // Locks exactly the head page. The child keeps the lock until the parent signals, which covers
    // the whole write attempt.
    if (QnRegionLock(fh, int64_t{head} * pageSize, pageSize) != 0) return 2;
    self.SignalParent();
    self.WaitForParent();
    return 0;
  });
  child.WaitForChild();
  const int32_t before = SlotPortion(records[0]);
  int16_t err = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  QnGetRecordAt(db.handle(), records[0], buffer.data(), 0, err);
  // Answers true during the write only. It is set after the record is read and cleared right after
  // the write, so the other calls do not run under it.
  QnSetCancelTest([] { return true; });
  QnPutVar(db.handle(), Text(10, 'z'), 0, err);
  QnSetCancelTest({});
  EXPECT_NE(err, 0);
  child.SignalChild();
  EXPECT_EQ(child.Join(), 0);
  // Both the address in the slot and the text behind it must be the old ones.
  EXPECT_EQ(SlotPortion(records[0]), before);
  EXPECT_EQ(Get(), Text(10, 'a'));
  db.Close();
}

TEST_F(Portions, LongerThanAReaderCanTakeIsRefused) {
  const int32_t a = db.Insert({"A", 1});
  // 32767 is the largest length accepted, the top of a signed 16-bit number. One byte more is
  // refused and leaves the slot without a portion.
  Put(std::string(32768, 'z'), QnErrTableFull);
  EXPECT_EQ(SlotPortion(a), 0);
  Put(std::string(32767, 'z'));
  EXPECT_EQ(Get().size(), 32767u);
}

TEST_F(Portions, OfARecordAnotherHandleChangedAreNotWritten) {
  db.Insert({"A", 1});
  db.Current();
  int16_t other = 0, err = 0;
  QnOpen(db.path(), other, err);
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  QnGetRecord(other, buffer.data(), 0, err);
  // The second handle changes the record after db last read it, so db's idea of the record is out
  // of date when it tries to write.
  buffer[0] = 'Z';
  QnUpdate(other, buffer.data(), 0, err);
  ASSERT_EQ(err, 0);
  Put("mine", QnErrChanged);
  QnClose(other);
}

TEST_F(Portions, AreRefusedWhereTheDatabaseHasNone) {
  ScratchDir other;
  // Built without the options the fixture passes, so this database has no portions, and both calls
  // are refused although a record was just inserted.
  Database plain(other);
  plain.Insert({"A", 1});
  int16_t err = 0;
  QnPutVar(plain.handle(), "text", 0, err);
  EXPECT_EQ(err, QnErrNoRecord);
  std::string text = "x";
  QnGetVar(plain.handle(), text, 0, err);
  EXPECT_EQ(err, QnErrNoRecord);
}

TEST_F(Portions, DamagedPieceBytesAreReported) {
  const int32_t a = db.Insert({"A", 1});
  Put(Text(50, 'd'));
  const StoredPiece first = Pieces(SlotPortion(a)).at(0);
  // Closed before the file is edited, and opened again afterwards, so that the damaged bytes are
  // read from the file.
  db.Close();
  std::string file = ReadWholeFile(db.path());
  const std::string before = file;
  // The piece's bytes start after the directory (4 entries at this size).
  file[static_cast<size_t>(first.page * db.pageSize() + layout::heap::kDirectory + 4 * layout::heap::kEntrySize)] ^= 1;
  WriteWholeFile(db.path(), file);
  int16_t h = 0, err = 0;
  QnOpen(db.path(), h, err);
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  QnGetRecordAt(h, a, buffer.data(), 0, err);
  std::string text;
  QnGetVar(h, text, 0, err);
  EXPECT_EQ(err, QnErrVarCrc);
  QnClose(h);
  // Puts the undamaged file back once the handle is closed.
  WriteWholeFile(db.path(), before);
}

}  // namespace
