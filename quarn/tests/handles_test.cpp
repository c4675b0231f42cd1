// Engine start-up, the database ID text, handle selection and the queries
// on a handle's saved state.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "api/engine_state.h"
#include "api/handles.h"

using namespace quarn::detail;

namespace {

class Handles : public EngineTest {};

TEST_F(Handles, FirstOpenStartsTheEngineWithFourHandlesAndTheDefaultId) {
  Engine() = EngineState{};  // a program that never started the engine
  EXPECT_EQ(SelectHandle(1, "", false, false), QnErrNotRunning);
  EXPECT_EQ(QnGetDatabaseId(), "");
  int16_t h = 0, err = 0;
  QnOpen(dir.File("a.dat"), h, err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Engine().maxHandles, 4);
  EXPECT_EQ(QnGetDatabaseId(), QnDefaultDatabaseId);
  EXPECT_EQ(QnGetLockTimeout(), 182);
  // Once the engine runs, the ID is fixed and the refused call leaves it unchanged.
  EXPECT_EQ(QnSetDatabaseId("TOO LATE"), QnErrInvalid);
  EXPECT_EQ(QnGetDatabaseId(), QnDefaultDatabaseId);
}

TEST_F(Handles, AnIdSetBeforeStartUpIsKeptAndCutTo64Characters) {
  Engine() = EngineState{};
  EXPECT_EQ(QnSetDatabaseId(std::string(70, 'Z')), 0);
  // The first ID wins even before start-up.
  EXPECT_EQ(QnSetDatabaseId("SECOND"), QnErrInvalid);
  ASSERT_EQ(QnStartup(3), 0);
  EXPECT_EQ(QnGetDatabaseId(), std::string(64, 'Z'));
  int16_t h = 0, err = 0;
  QnOpen(dir.File("z.dat"), h, err);
  ASSERT_EQ(err, 0);
  // Opening a name that does not exist yet creates the database, and its header carries the ID as
  // 64 bytes from offset 16.
  EXPECT_EQ(ReadWholeFile(dir.File("z.dat")).substr(16, 64), std::string(64, 'Z'));
  QnCloseAll();
  // TearDown does not reset the ID, so it is put back here; otherwise later tests in this process
  // would run with the Z text, while MakeRaw writes the default one.
  Engine().databaseId = QnDefaultDatabaseId;
}

TEST_F(Handles, StartupClosesWhatIsOpenAndResetsTheTimeout) {
  int16_t h = 0, err = 0;
  QnOpen(dir.File("a.dat"), h, err);
  ASSERT_EQ(err, 0);
  QnSetLockTimeout(1000);
  ASSERT_EQ(QnStartupDefault(), 0);
  // The old handle number now answers like one that was never opened.
  EXPECT_EQ(QnGetPageSize(h), -1);
  EXPECT_EQ(FileWord(dir.File("a.dat"), 12), 0) << "the open count went down again";
  EXPECT_EQ(QnGetLockTimeout(), 182);
  EXPECT_EQ(QnStartup(0), QnErrInvalid);
}

TEST_F(Handles, QueriesAnswerNeutrallyForBadHandles) {
  int16_t h = 0, err = 0;
  QnOpen(dir.File("a.dat"), h, err);
  ASSERT_EQ(err, 0);
  // 0 and -3 lie below the valid numbers, 2 is a number with no database open on it, and 5 is
  // beyond a table of four.
  for (const int16_t bad : {int16_t{0}, int16_t{2}, int16_t{5}, int16_t{-3}}) {
    EXPECT_EQ(QnGetFileHandle(bad), -1);
    EXPECT_EQ(QnGetPageSize(bad), -1);
    EXPECT_EQ(QnGetRecordLength(bad), -1);
    EXPECT_EQ(QnGetVarFlag(bad), 0);
    EXPECT_EQ(QnGetCurrentAddress(bad), 0);
    EXPECT_EQ(QnGetCurrentCrc(bad), 0);
    EXPECT_EQ(QnGetIndexName(bad), "");
    EXPECT_EQ(QnGetVarAddress(bad), 0);
    EXPECT_EQ(SelectHandle(bad, "", false, false), QnErrBadHandle);
  }
  // Numbers 0 to 2 belong to the standard streams.
  EXPECT_GT(QnGetFileHandle(h), 2);
  EXPECT_EQ(QnGetIndexName(h), "");
  // A stored page size that is no multiple of 512 reads as 0.
  Engine().handles[h].saved.pageSize = 1000;
  // 1000 is 512 + 488, so the query answers 0, which differs from the -1 of a bad handle.
  EXPECT_EQ(QnGetPageSize(h), 0);
  // The test changed the engine's own saved state, so a valid size goes back before TearDown
  // closes the handle.
  Engine().handles[h].saved.pageSize = 512;
}

TEST_F(Handles, SelectionCopiesTheSavedStateAndSavingCopiesItBack) {
  const int16_t a = CreateText("a.dat", 10, -1);
  const int16_t b = CreateText("b.dat", 20, -1);
  ASSERT_EQ(SelectHandle(b, "", false, false), 0);
  EXPECT_EQ(QnGetWorkingState().currentHandle, b);
  EXPECT_EQ(QnGetWorkingState().database->recordLength, 20);
  // Changes the working copy alone; the handle's saved state gets the address, page 1 and offset
  // 20, through SaveHandle.
  Engine().work.currentRecord = 0x00010014;
  SaveHandle();
  EXPECT_EQ(QnGetCurrentAddress(b), 0x00010014);
  ASSERT_EQ(SelectHandle(a, "", false, false), 0);
  EXPECT_EQ(QnGetWorkingState().database->recordLength, 10);
  // The address saved for b must not carry over when a is selected.
  EXPECT_EQ(QnGetCurrentAddress(a), 0);
  // Naming an index that the database does not have.
  EXPECT_EQ(SelectHandle(a, "CITY", false, false), QnErrNoSuchIndex);
}

}  // namespace

namespace {

TEST_F(Handles, PortionQueriesReadTheCurrentRecordsPortion) {
  const int16_t h = Create("v.dat", {{"K", QnString, 10, 0}, {"V", QnVariable, 0, 0}}, -1);
  std::vector<uint8_t> record(10, 'k');
  int16_t err = 0;
  QnInsert(h, record.data(), 0, err);
  ASSERT_EQ(err, 0);
  // The insert made this record current, but it has no portion until QnPutVar stores one.
  EXPECT_EQ(QnGetVarAddress(h), 0);
  EXPECT_EQ(QnGetVarLength(h), 0);
  QnPutVar(h, std::string(3000, 'p'), 0, err);
  ASSERT_EQ(err, 0);
  const int32_t address = QnGetVarAddress(h);
  EXPECT_NE(address, 0);
  EXPECT_EQ(QnGetVarLength(h), 3000);
  EXPECT_EQ(Engine().handles[h].saved.varAddress, address);
  // A database without portions reports none.
  const int16_t plain = CreateText("plain.dat", 10, -1);
  // The same 10 bytes fit both databases, because a variable field adds nothing to the fixed
  // record.
  QnInsert(plain, record.data(), 0, err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(QnGetVarAddress(plain), 0);
}

}  // namespace
