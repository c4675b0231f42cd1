// Record operations: auto-increment numbers, inserts refused by an index,
// lock modes and lock counts, CRC checks, deletes and the busy flag.
#include <gtest/gtest.h>

#include "record_db.h"

using namespace quarn::detail;

namespace {

using testdb::Database;
using testdb::Rec;

// A stored word or long of the file at a record's slot.
int32_t SlotLong(const Database& db, int32_t address, int32_t field) {
  // The file is read afresh on each call, so the tests compare what is stored on disk and not what
  // a handle remembers.
  const std::string file = ReadWholeFile(db.path());
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  // Page number times page size gives the page's start in the file; the offset within the page and
  // the field's place in the slot are added to it.
  return bytes::GetLong(p, layout::AddressPage(address) * db.pageSize() + layout::AddressOffset(address) + field);
}
int16_t LockCount(const Database& db, int32_t address) {
  // The lock count is a word, but the helper reads four bytes. The file keeps the low byte first,
  // so the mask cuts off the two bytes that follow the count and the cast restores its sign.
  return static_cast<int16_t>(SlotLong(db, address, layout::slot::kLockCount) & 0xFFFF);
}

// A cancel test that answers "cancelled" from its nth question on.
struct CancelAfter {
  explicit CancelAfter(int n) : left(n) {
    // CancelAfter(3) counts down to 2, 1 and 0 on the first three questions and answers false; the
    // fourth gives -1 and answers true.
    QnSetCancelTest([this] { return --left < 0; });
  }
  // The installed test refers to this object, so it has to be taken out before the object goes;
  // otherwise a later wait would count down in dead memory.
  ~CancelAfter() { QnSetCancelTest({}); }
  int left;
};

TEST(AutoIncrement, NumbersNewRecordsAndKeepsTheCallersOwn) {
  ScratchDir dir;
  Database db(dir);
  db.Insert({"A", 0, 0});
  EXPECT_EQ(db.lastInserted.id, 1) << "the number is written back to the caller's buffer";
  db.Insert({"B", 0, 0});
  EXPECT_EQ(db.lastInserted.id, 2);
  // An id of 0 asks for a number; any other value, such as 500 here, is stored as it is.
  db.Insert({"C", 0, 500});
  EXPECT_EQ(db.lastInserted.id, 500);
  db.Insert({"D", 0, 0});
  EXPECT_EQ(db.lastInserted.id, 3) << "a caller's number leaves the counter alone";
  EXPECT_EQ(db.Current().id, 3);
  int32_t value = 0;
  // The field name is found in spite of its capitals and the trailing blank. The value is 4, one
  // past the 3 given to D, and not 501.
  EXPECT_EQ(QnNextAutoValue("ID ", value), 0);
  EXPECT_EQ(value, 4);
  // The value set counts as the last number used, so the next insert gets 101 and not 100.
  EXPECT_EQ(QnSetAutoValue("id", 100), 0);
  db.Insert({"E", 0, 0});
  EXPECT_EQ(db.lastInserted.id, 101);
  EXPECT_EQ(QnNextAutoValue("num", value), QnErrBadFieldDef) << "not an auto-increment field";
  EXPECT_EQ(QnNextAutoValue("nosuch", value), QnErrBadFieldDef);
  EXPECT_EQ(QnSetAutoValue("", 1), QnErrBadFieldDef);
}

TEST(AutoIncrement, CounterWrapsAfterTheLargestNumber) {
  ScratchDir dir;
  Database db(dir);
  // One below the largest 32-bit number: the insert takes 2147483647 and the request after it gets
  // 0, not a negative number.
  ASSERT_EQ(QnSetAutoValue("id", 2147483646), 0);
  db.Insert({"A", 0, 0});
  EXPECT_EQ(db.lastInserted.id, 2147483647);
  int32_t value = -1;
  EXPECT_EQ(QnNextAutoValue("id", value), 0);
  EXPECT_EQ(value, 0);
}

// The second of two unique indexes refuses the key: neither index, the
// record count nor the counter keep a trace of the insert.
TEST(InsertRefused, LeavesCountCounterAndEveryIndexAsTheyWere) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"}, true);
  db.Index("name", {"name"}, true);
  db.Insert({"A", 1, 0});
  db.Insert({"B", 2, 0});
  // Number 3 is free in the num index while the name A is taken, so only the name index has a
  // reason to refuse.
  std::vector<uint8_t> clash = db.Bytes({"A", 3, 0});
  int16_t err = 0;
  QnInsert(db.handle(), clash.data(), 0, err);
  EXPECT_EQ(err, QnErrDuplicate);
  EXPECT_EQ(Database::FromBytes(clash).id, 0) << "the number given back is not left in the buffer";
  EXPECT_EQ(QnRecordCount(db.handle()), 2);
  EXPECT_EQ(db.Walk("num"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(db.Walk("name"), (std::vector<std::string>{"A", "B"}));
  // This record uses num 3 again. The num index is unique, so a key left behind by the refused
  // insert would make this one a duplicate as well.
  db.Insert({"C", 3, 0});
  EXPECT_EQ(db.lastInserted.id, 3) << "the refused insert consumed no number";
}

struct LockModeCase {
  int16_t mode;
  int16_t readErr;       // result of QnGetRecord
  int16_t countAfter;    // lock count after the read
};
// Printed as its mode, so the test list names the case the same in every build.
void PrintTo(const LockModeCase& c, std::ostream* out) { *out << "mode " << c.mode; }

class ReadLockModes : public ::testing::TestWithParam<LockModeCase> {};

TEST_P(ReadLockModes, LockOrReleaseAsTheModeSays) {
  const LockModeCase& c = GetParam();
  ScratchDir dir;
  Database db(dir);
  const int32_t address = db.Insert({"A", 1});
  db.Current(c.mode);
  EXPECT_EQ(db.lastErr, c.readErr) << "mode " << c.mode;
  EXPECT_EQ(LockCount(db, address), c.countAfter) << "mode " << c.mode;
}

// Modes 0, 1 and 3 leave an unlocked record unlocked, 2 and 4 raise its count to 1, and 5 finds no
// lock to release: it reports that and leaves the count at 0 instead of taking it to -1.
INSTANTIATE_TEST_SUITE_P(Modes, ReadLockModes,
                         ::testing::Values(LockModeCase{0, 0, 0}, LockModeCase{1, 0, 0},
                                           LockModeCase{2, 0, 1}, LockModeCase{3, 0, 0},
                                           LockModeCase{4, 0, 1},
                                           LockModeCase{5, QnErrNotLocked, 0}));

TEST(RecordLocks, ReadLockedThenUpdateReleasingLeavesTheCountAsBefore) {
  ScratchDir dir;
  Database db(dir);
  const int32_t address = db.Insert({"A", 1});
  db.Current(4);
  EXPECT_EQ(LockCount(db, address), 1);
  // The third value is the id. The insert gave this record number 1, so the update alters num
  // alone.
  std::vector<uint8_t> changed = db.Bytes({"A", 2, 1});
  int16_t err = 0;
  QnUpdate(db.handle(), changed.data(), 5, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(LockCount(db, address), 0);
  EXPECT_EQ(db.Current().num, 2);
}

// The release of an update in mode 5 goes with the update's own change: a
// refused update keeps the lock (the table and the count), and an update
// of a record this handle did not lock reports -31 and leaves the count.
TEST(RecordLocks, UpdateReleasingThatIsRefusedKeepsTheLock) {
  ScratchDir dir;
  Database db(dir);
  db.Index("name", {"name"}, true);
  db.Insert({"A", 1});
  // The last record inserted is the current one, so the lock taken next is on B, whose id is 2.
  const int32_t address = db.Insert({"B", 2});
  db.Current(4);
  ASSERT_EQ(LockCount(db, address), 1);
  std::vector<uint8_t> clash = db.Bytes({"A", 3, 2});
  int16_t err = 0;
  QnUpdate(db.handle(), clash.data(), 5, err);
  EXPECT_EQ(err, QnErrDuplicate);
  EXPECT_EQ(LockCount(db, address), 1);
  // Unlocking needs the handle's own entry for the record. Had the refused update dropped that
  // entry, the count in the file would stay at 1.
  QnUnlockRecord(db.handle());
  EXPECT_EQ(LockCount(db, address), 0) << "the table still held the lock";
  std::vector<uint8_t> changed = db.Bytes({"B", 4, 2});
  QnUpdate(db.handle(), changed.data(), 5, err);
  EXPECT_EQ(err, QnErrNotLocked);
  EXPECT_EQ(LockCount(db, address), 0);
  EXPECT_EQ(db.Current().num, 4) << "the update stays";
}

TEST(RecordLocks, OwnLockMakesWaitingModesWaitUntilCancelled) {
  ScratchDir dir;
  Database db(dir);
  db.Insert({"A", 1});
  db.Current(4);
  {
    // The handle waits for a lock that it holds itself, so nothing but the cancel test can end the
    // wait. The block's end removes that test before the next step.
    CancelAfter cancel(3);
    db.Current(2);
    EXPECT_EQ(db.lastErr, QnErrBusy) << "a locking read waits for the record";
  }
  {
    CancelAfter cancel(3);
    std::vector<uint8_t> changed = db.Bytes({"A", 2, 1});
    int16_t err = 0;
    QnUpdate(db.handle(), changed.data(), 2, err);
    EXPECT_EQ(err, QnErrBusy) << "an update in mode 2 counts its own lock as busy";
  }
  // No cancel test is installed here, so a mode that waited would hang the test; mode 4 has to
  // answer by itself.
  db.Current(4);
  EXPECT_EQ(db.lastErr, QnErrBusy) << "mode 4 fails at once";
  QnUnlockRecord(db.handle());
  db.Current(4);
  EXPECT_EQ(db.lastErr, 0);
  QnUnlockAll(db.handle());
}

TEST(Update, OfAnUnchangedBufferWritesNothing) {
  ScratchDir dir;
  Database db(dir);
  db.Insert({"A", 1});
  std::vector<uint8_t> same = db.Bytes(db.Current());
  same = db.Bytes(db.lastInserted);
  // Taken after the reads that fetch the record, so that only the update lies between the two
  // counts. Just the writes are compared, as the update may still read.
  const QnIoCounters before = QnGetIoCounters();
  int16_t err = 0;
  QnUpdate(db.handle(), same.data(), 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(QnGetIoCounters().writes, before.writes);
}

// Two handles of one program have separate states, like two programs.
TEST(Update, AfterAnotherHandleChangedTheRecordIsRefused) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Insert({"A", 1});
  int16_t other = 0, err = 0;
  QnOpen(db.path(), other, err);
  ASSERT_EQ(err, 0);
  // Both handles read the record while num is 1, so each remembers the same CRC. The other
  // handle's update to 5 then makes the one remembered here out of date.
  db.Current();
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  QnGetRecord(other, buffer.data(), 0, err);
  std::vector<uint8_t> theirs = db.Bytes({"A", 5, 1});
  QnUpdate(other, theirs.data(), 0, err);
  ASSERT_EQ(err, 0);
  std::vector<uint8_t> mine = db.Bytes({"A", 9, 1});
  QnUpdate(db.handle(), mine.data(), 0, err);
  EXPECT_EQ(err, QnErrChanged);
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, QnErrChanged) << "a delete checks the remembered CRC too";
  QnClose(other);
  // One entry is left, so the refused delete took neither the record nor its key.
  EXPECT_EQ(db.Walk("num").size(), 1u);
}

// Directory order: num first, then the unique name index, which refuses:
// the num index gets its old key back.
TEST(Update, RefusedByALaterIndexLeavesEveryIndexMatchingTheRecord) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  db.Index("name", {"name"}, true);
  db.Insert({"A", 1});
  db.Insert({"B", 2});
  const std::vector<uint8_t> clash = db.Bytes({"A", 3, 2});
  int16_t err = 0;
  QnUpdate(db.handle(), clash.data(), 0, err);
  EXPECT_EQ(err, QnErrDuplicate);
  EXPECT_EQ(db.Current().name, "B");
  EXPECT_EQ(db.Current().num, 2);
  // Seeks go through the selected index, so the two below test the num index itself: key 2 must
  // lead to B again, and key 3, which the refused update asked for, must end at end of file.
  QnSetIndex(db.handle(), "num", err);
  std::vector<uint8_t> key = testdb::LongKey(2);
  QnSeekEqual(db.handle(), key.data(), err);
  EXPECT_EQ(db.Current().name, "B");
  key = testdb::LongKey(3);
  QnSeekEqual(db.handle(), key.data(), err);
  EXPECT_EQ(QnEof(db.handle()), -1);
}

TEST(Update, OfASegmentThatMayNotChangeIsRefused) {
  ScratchDir dir;
  Database db(dir);
  std::vector<QnSegmentDef> segments = {{testdb::kNumOffset, 4, QnLong, 0, -1, 0}};
  int16_t err = 0;
  QnCreateIndexSegments(db.handle(), "num", segments, 1, 0, err);
  ASSERT_EQ(err, 0);
  db.Insert({"A", 1});
  std::vector<uint8_t> changed = db.Bytes({"A", 2, 1});
  QnUpdate(db.handle(), changed.data(), 0, err);
  EXPECT_EQ(err, QnErrNoChange);
  // Here num keeps its value 1 and only the name changes. The restriction covers the bytes of the
  // segment, not the whole record.
  changed = db.Bytes({"Z", 1, 1});
  QnUpdate(db.handle(), changed.data(), 0, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(db.Current().name, "Z");
}

TEST(Delete, OfARecordThisHandleLockedWaitsForItsUnlock) {
  ScratchDir dir;
  Database db(dir);
  db.Insert({"A", 1});
  db.Insert({"B", 2});
  int16_t err = 0;
  QnFirst(db.handle(), err);
  db.Current(4);
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, QnErrBusy);
  EXPECT_EQ(QnRecordCount(db.handle()), 2);
  // The BusyFlag test shows a refused delete leaving no current record. Going to the first record
  // again makes sure that the unlock and the second delete both mean A.
  QnFirst(db.handle(), err);
  QnUnlockRecord(db.handle());
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(db.Current().name, "B") << "the following record becomes current";
}

TEST(Delete, OfTheOnlyRecordLeavesEndOfFileAndTheSlotForReuse) {
  ScratchDir dir;
  Database db(dir);
  db.Index("num", {"num"});
  const int32_t address = db.Insert({"A", 1});
  int16_t err = 0;
  QnSetIndex(db.handle(), "num", err);
  QnDelete(db.handle(), err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(QnGetCurrentAddress(db.handle()), 0);
  // The engine's true is -1, not 1.
  EXPECT_EQ(QnEof(db.handle()), -1);
  EXPECT_EQ(QnRecordCount(db.handle()), 0);
  // The address equals that of the deleted record: its slot is handed out again before new space
  // is used.
  EXPECT_EQ(db.Insert({"B", 2}), address);
}

TEST(Read, OfARecordAlteredInTheFileReportsDamage) {
  ScratchDir dir;
  Database db(dir);
  const int32_t address = db.Insert({"A", 1});
  db.Close();
  std::string file = ReadWholeFile(db.path());
  // Only a data byte changes and the slot's stored CRC stays, so the two no longer agree when the
  // record is read.
  file[static_cast<size_t>(layout::AddressPage(address) * db.pageSize() + layout::AddressOffset(address) +
                           layout::slot::kData)] = 'X';
  WriteWholeFile(db.path(), file);
  int16_t h = 0, err = 0;
  QnOpen(db.path(), h, err);
  ASSERT_EQ(err, 0);
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  QnGetRecord(h, buffer.data(), 0, err);
  EXPECT_EQ(err, QnErrBadCrc);
  QnGetRecordAt(h, address + 1, buffer.data(), 0, err);
  EXPECT_EQ(err, QnErrNotDataPage) << "an address that is no slot";
  QnClose(h);
}

TEST(BusyFlag, RefusesEveryChange) {
  ScratchDir dir;
  Database db(dir, {0, true});
  db.Index("num", {"num"});
  db.Insert({"A", 1});
  db.Close();
  std::string file = ReadWholeFile(db.path());
  // Set while the database is closed, so the handle opened next meets the flag as another program
  // would have left it.
  file[layout::hdr::kBusyFlag] = 1;
  WriteWholeFile(db.path(), file);
  int16_t h = 0, err = 0;
  QnOpen(db.path(), h, err);
  std::vector<uint8_t> buffer(static_cast<size_t>(db.recordLength()));
  // This read also fills the buffer that the refused insert and update below pass in.
  QnGetRecord(h, buffer.data(), 0, err);
  EXPECT_EQ(err, 0) << "reads go on";
  QnInsert(h, buffer.data(), 0, err);
  EXPECT_EQ(err, QnErrBusy);
  // The byte must differ from the stored one: an update with an unchanged buffer writes nothing,
  // so it would not show that changes are refused.
  buffer[0] = 'B';
  QnUpdate(h, buffer.data(), 0, err);
  EXPECT_EQ(err, QnErrBusy);
  QnPutVar(h, "text", 0, err);
  EXPECT_EQ(err, QnErrBusy);
  // The delete comes after the update and the variable text because it leaves no current record
  // for them to work on. The index calls that follow need none.
  QnDelete(h, err);
  EXPECT_EQ(err, QnErrBusy);
  EXPECT_EQ(QnGetCurrentAddress(h), 0) << "a refused delete leaves no current record";
  QnCreateIndex(h, "name", 0, {"name"}, err);
  EXPECT_EQ(err, QnErrBusy);
  QnDropIndex(h, "num", err);
  EXPECT_EQ(err, QnErrBusy);
  QnClose(h);
}

TEST(Records, WithoutALayoutAreRefused) {
  ScratchDir dir;
  int16_t h = 0, err = 0;
  QnOpen(dir.File("empty.dat"), h, err);
  ASSERT_EQ(err, 0);
  uint8_t buffer[4] = {};
  QnInsert(h, buffer, 0, err);
  EXPECT_EQ(err, QnErrNoRecord);
  QnGetRecord(h, buffer, 0, err);
  EXPECT_EQ(err, QnErrNoRecord);
  QnClose(h);
  // Once the only handle is closed, either answer will do: the engine has stopped, or it runs and
  // does not know the handle.
  QnInsert(h, buffer, 0, err);
  EXPECT_TRUE(err == QnErrNotRunning || err == QnErrBadHandle);
}

}  // namespace
