// Opening and closing databases: new and foreign files, the ID check, the
// handle slots, the open count and the engine's shutdown and restart.
#include <gtest/gtest.h>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "api/engine_state.h"
#include "format/layout.h"

using namespace quarn::detail;

namespace {

class OpenClose : public EngineTest {
 protected:
  // QnOpen takes the handle by reference: the slot asked for goes in, the slot given comes out.
  // With 0 the engine picks the slot. After an error the result is 0, whatever was left in handle.
  int16_t Open(const std::string& path, int16_t wanted = 0) {
    int16_t handle = wanted, err = 0;
    QnOpen(path, handle, err);
    lastError = err;
    return err == 0 ? handle : 0;
  }
  int16_t lastError = 0;
};

TEST_F(OpenClose, AMissingFileBecomesAnEmptyDatabase) {
  const std::string path = dir.File("new.dat");
  const int16_t h = Open(path);
  ASSERT_EQ(lastError, 0);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(QnGetPageSize(h), 512);
  EXPECT_EQ(QnGetRecordLength(h), 0);
  EXPECT_EQ(QnGetCurrentAddress(h), 0);
  EXPECT_EQ(Engine().handles[h].saved.eof, -1);
  EXPECT_EQ(Engine().handles[h].saved.bof, -1);
  const std::string bytes = ReadWholeFile(path);
  ASSERT_EQ(bytes.size(), 512u);
  // The match also fixes the length of the default ID at 49 characters; whatever follows it in the
  // field is not compared.
  EXPECT_EQ(bytes.substr(layout::hdr::kDatabaseId, 49), QnDefaultDatabaseId);
  // Read from the file while the handle is still open, so the count must be written at the open
  // and not first at the close.
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 1);
  QnClose(h);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 0);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(OpenClose, AnEmptyFileIsInitialisedAndAShortOneRefused) {
  const std::string empty = dir.File("empty.dat");
  WriteWholeFile(empty, "");
  EXPECT_NE(Open(empty), 0);
  EXPECT_EQ(ReadWholeFile(empty).size(), 512u);

  const std::string shortFile = dir.File("short.dat");
  // 100 bytes are fewer than the smallest page of 512. Unlike the empty file, this one has
  // contents, so the refusal must leave it byte for byte as it was.
  WriteWholeFile(shortFile, std::string(100, '\0'));
  EXPECT_EQ(Open(shortFile), 0);
  EXPECT_EQ(lastError, QnErrCannotOpen);
  EXPECT_EQ(ReadWholeFile(shortFile), std::string(100, '\0'));
}

// Every case starts from a fresh, valid header and spoils a single field, so the refusal can be
// put down to that field.
TEST_F(OpenClose, HeadersThatAreNoDatabaseAreRefused) {
  struct Case {
    const char* what;
    int32_t offset;
    int32_t value;
    // The width of the field: true writes value as 16 bits, false as 32. A wrong choice would
    // spoil the bytes next to the field or leave half of it unwritten.
    bool word;
  };
  // The page sizes aim at one rule at a time: 65536 is 128 * 512 and passes as a multiple, so just
  // the upper bound of 65024 (127 * 512) can refuse it, while 1000 is within the bounds and fails
  // as 512 + 488.
  const Case cases[] = {
      {"page kind", layout::hdr::kKind, 3, true},
      {"link", layout::hdr::kLink, 7, false},
      {"page size not a multiple of 512", layout::hdr::kPageSize, 1000, false},
      {"page size 0", layout::hdr::kPageSize, 0, false},
      {"page size above 65024", layout::hdr::kPageSize, 65536, false},
      {"record without room for a slot", layout::hdr::kRecordLength, 500, false},
      {"more fields than the header holds", layout::hdr::kFieldCount, 7, true},
      {"negative field count", layout::hdr::kFieldCount, -1, true},
      {"indexes without a definition page", layout::hdr::kIndexCount, 2, true},
      {"heap directory larger than the page", layout::hdr::kHeapDirEntries, 100, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("foreign.dat");
    QnCloseAll();
    std::remove(path.c_str());
    ASSERT_NE(Open(path), 0);
    QnCloseAll();
    if (c.word)
      PutFileWord(path, c.offset, static_cast<int16_t>(c.value));
    else
      PutFileLong(path, c.offset, c.value);
    const std::string before = ReadWholeFile(path);
    EXPECT_EQ(Open(path), 0) << c.what;
    EXPECT_EQ(lastError, QnErrBadPageKind) << c.what;
    EXPECT_EQ(ReadWholeFile(path), before) << c.what << ": the open count is untouched";
  }
}

TEST_F(OpenClose, TheIdTextMustMatchUnlessItIsOneBlank) {
  const std::string path = dir.File("ids.dat");
  ASSERT_NE(Open(path), 0);
  QnCloseAll();
  // Stored as ABC padded with NULs.
  std::string bytes = ReadWholeFile(path);
  // The file keeps its size only while kDatabaseIdLen is 64, the number of NULs put in.
  bytes.replace(layout::hdr::kDatabaseId, layout::hdr::kDatabaseIdLen, std::string(64, '\0'));
  bytes.replace(layout::hdr::kDatabaseId, 3, "ABC");
  WriteWholeFile(path, bytes);

  EXPECT_EQ(Open(path), 0);
  EXPECT_EQ(lastError, QnErrWrongId);
  QnReplaceDatabaseId("ABC");
  EXPECT_NE(Open(path), 0);
  QnCloseAll();
  QnReplaceDatabaseId(" ");
  EXPECT_NE(Open(path), 0);
  QnCloseAll();
  QnReplaceDatabaseId(QnDefaultDatabaseId);
}

TEST_F(OpenClose, HandleSlotsAreLimited) {
  const std::string path = dir.File("slots.dat");
  EXPECT_EQ(Open(path, 2), 2);
  EXPECT_EQ(Open(path, 2), 0);
  EXPECT_EQ(lastError, QnErrBadHandle);
  EXPECT_EQ(Open(path, 5), 0);
  EXPECT_EQ(lastError, QnErrBadHandle);
  // With slot 2 taken, opens that leave the choice to the engine fill the lowest free slots: 1,
  // then 3 and 4.
  EXPECT_EQ(Open(path), 1);
  EXPECT_EQ(Open(path), 3);
  EXPECT_EQ(Open(path), 4);
  EXPECT_EQ(Open(path), 0);
  EXPECT_EQ(lastError, QnErrNoHandleFree);
  // Seven opens were tried; the three refused ones left no trace in the count.
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 4);
  QnClose(3);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 3);
  QnClose(3);  // not open: nothing happens
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 3);
  EXPECT_EQ(QnGetPageSize(3), -1);
}

TEST_F(OpenClose, ClosingTheLastDatabaseShutsDownAndTheNextOpenRestarts) {
  ASSERT_EQ(QnStartup(2), 0);
  QnReplaceDatabaseId("MY CARDS");
  const std::string path = dir.File("restart.dat");
  const int16_t h = Open(path);
  QnClose(h);
  EXPECT_EQ(Engine().status, kShutDown);
  EXPECT_EQ(QnGetPageSize(h), -1);
  EXPECT_NE(Open(path), 0);
  EXPECT_NE(Open(path), 0);
  EXPECT_EQ(Open(path), 0);
  EXPECT_EQ(lastError, QnErrNoHandleFree) << "the restart keeps N = 2";
  EXPECT_EQ(QnGetDatabaseId(), "MY CARDS");
  QnCloseAll();
  QnReplaceDatabaseId(QnDefaultDatabaseId);
}

TEST_F(OpenClose, OperatingSystemRefusalsKeepTheirCodes) {
  // A missing file is created but a missing directory is not, and the system's own code comes
  // through instead of QnErrCannotOpen.
  EXPECT_EQ(Open(dir.File("no/such/dir/x.dat")), 0);
  EXPECT_EQ(lastError, QnOsPathNotFound);
  EXPECT_EQ(Open(""), 0);
  EXPECT_EQ(lastError, QnErrCannotOpen);
}

TEST_F(OpenClose, ProgramsCountThemselvesInTheOpenCount) {
  const std::string path = dir.File("shared.dat");
  const int16_t h = Open(path);
  ASSERT_NE(h, 0);
  ChildProcess child([&](ChildProcess& self) {
    int16_t ch = 0, err = 0;
    QnOpen(path, ch, err);
    if (err != 0) return 1;
    // The two signals fix the order: the parent reads the count as 2 while both programs have the
    // file open, and only then lets the child close it.
    self.SignalParent();
    self.WaitForParent();
    QnClose(ch);
    return 0;
  });
  child.WaitForChild();
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 2);
  child.SignalChild();
  // Join comes before the next look at the count, so the child's close is sure to be over by then.
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 1);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace
