// The journal file: its name beside the database, what a reader accepts
// (a whole header, then every whole record), the database a header names
// and the permissions the journal is created with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pager/journal_file.h"
#include "quarn/quarn.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

constexpr int32_t kPageSize = 512;
constexpr int32_t kNonce = 0x5EED1234;
constexpr int32_t kRecord = kJournalRecordHead + kPageSize;
const JournalHeader kHeader{kPageSize, 4096, kNonce, 5, "cards.dat"};

TEST(JournalFile, NameReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"pal.dat", "pal.qnj"},           {"/data/cards.DAT", "/data/cards.qnj"},
      {"a.b.c", "a.b.qnj"},             {"noext", "noext.qnj"},
      {"dir.d/noext", "dir.d/noext.qnj"}, {"dir/.hidden", "dir/.hidden.qnj"},
      {"odd.qnj", "odd.qnj.qnj"},       {"ODD.QNJ", "ODD.QNJ.qnj"}};
  for (const auto& [db, expected] : cases) EXPECT_EQ(JournalPathFor(db), expected) << db;
}

TEST(JournalFile, HeaderNamesItsDatabaseBlindToCase) {
  const JournalHeader h{kPageSize, 0, kNonce, 1, JournalNameFor("/data/Pal.Dat")};
  EXPECT_EQ(h.name, "Pal.Dat");
  EXPECT_TRUE(h.Names("pal.dat"));
  EXPECT_TRUE(h.Names("/elsewhere/PAL.DAT"));
  EXPECT_FALSE(h.Names("/data/pal.bak"));
  EXPECT_FALSE(h.Names("/data/pal.da"));
}

class JournalFileIo : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QnFileOpen(dir_.File("j.qnj"), 0, handle_), 0); }
  void TearDown() override { QnFileClose(handle_); }

  // A journal of header h with three pages, each filled with its number,
  // written in two appends.
  void WriteThreePages(const JournalHeader& h) {
    std::vector<JournalImage> images;
    for (int32_t page : {7, 0, 65535})
      images.push_back({page, std::vector<uint8_t>(kPageSize, static_cast<uint8_t>(page))});
    int64_t end = 0;
    ASSERT_EQ(AppendJournal(handle_, h, end, {&images[0], &images[1]}, buffer_), 0);
    EXPECT_EQ(end, kJournalHeaderSize + 2 * kRecord);
    ASSERT_EQ(AppendJournal(handle_, h, end, {&images[2]}, buffer_), 0);
    EXPECT_EQ(end, kJournalHeaderSize + 3 * kRecord);
  }

  JournalContents Read() {
    JournalContents c;
    EXPECT_EQ(ReadJournal(handle_, c), 0);
    return c;
  }

  std::string path() const { return dir_.File("j.qnj"); }

  ScratchDir dir_;
  int16_t handle_ = 0;
  WriteBuffer buffer_;
};

TEST_F(JournalFileIo, WhatIsWrittenReadsBack) {
  const JournalHeader h{kPageSize, int64_t{5} << 32 | 1024, kNonce, 77, "cards.dat"};
  WriteThreePages(h);
  const JournalContents c = Read();
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(c.header, h);
  ASSERT_EQ(c.images.size(), 3u);
  EXPECT_EQ(c.images[1].page, 0);
  EXPECT_EQ(c.images[2].page, 65535);
  EXPECT_EQ(c.images[2].bytes, std::vector<uint8_t>(kPageSize, 0xFF));
}

TEST_F(JournalFileIo, CutOrDamagedTailEndsTheJournal) {
  WriteThreePages(kHeader);
  const std::string whole = ReadWholeFile(path());
  // Every length a crash can leave: only whole records count.
  for (size_t length = 0; length <= whole.size(); length += 37) {
    WriteWholeFile(path(), whole.substr(0, length));
    const JournalContents c = Read();
    const bool headerWhole = length >= static_cast<size_t>(kJournalHeaderSize);
    EXPECT_EQ(c.valid, headerWhole) << length;
    const size_t records = headerWhole ? (length - kJournalHeaderSize) / kRecord : 0;
    EXPECT_EQ(c.images.size(), records) << length;
  }
  // A changed byte in the second record ends the journal before it.
  std::string damaged = whole;
  damaged[kJournalHeaderSize + kRecord + 100] ^= 1;
  WriteWholeFile(path(), damaged);
  EXPECT_EQ(Read().images.size(), 1u);
}

TEST_F(JournalFileIo, DamagedHeaderIsNoJournal) {
  WriteThreePages(kHeader);
  const std::string whole = ReadWholeFile(path());
  // The size before, the nonce, the salt, the name and the page size are
  // all under the header's CRC; a page size no database has is refused as
  // well.
  for (size_t at : {size_t{4}, size_t{9}, size_t{17}, size_t{21}, size_t{26}}) {
    std::string damaged = whole;
    damaged[at] ^= 1;
    WriteWholeFile(path(), damaged);
    const JournalContents c = Read();
    EXPECT_FALSE(c.valid) << at;
    EXPECT_TRUE(c.images.empty()) << at;
  }
}

TEST_F(JournalFileIo, RecordsOfAnEarlierChangeDoNotCount) {
  WriteThreePages(kHeader);
  // The next change writes its journal over the first one: one record.
  JournalHeader next = kHeader;
  next.salt = kHeader.salt + 1;
  const JournalImage image{9, std::vector<uint8_t>(kPageSize, 9)};
  int64_t end = 0;
  ASSERT_EQ(AppendJournal(handle_, next, end, {&image}, buffer_), 0);
  const JournalContents c = Read();
  ASSERT_TRUE(c.valid);
  ASSERT_EQ(c.images.size(), 1u) << "the first change's later records have another salt";
  EXPECT_EQ(c.images[0].page, 9);
}

TEST_F(JournalFileIo, EmptiedJournalHoldsNothingAndANewMark) {
  WriteThreePages(kHeader);
  const size_t length = ReadWholeFile(path()).size();
  bool has = false;
  uint64_t mark = 0;
  ASSERT_EQ(JournalHasHeader(handle_, has, mark), 0);
  EXPECT_TRUE(has);
  EXPECT_EQ(mark, 0u) << "a journal that holds a change has no emptied mark";
  // A usual journal keeps its blocks for the next change; one that grew
  // large is cut to its header. Every emptying leaves a mark of its own.
  uint64_t last = 0;
  for (int64_t end : {int64_t{kJournalHeaderSize + 3 * kRecord}, int64_t{kJournalHeaderSize},
                      kJournalKeptBytes + 1}) {
    uint64_t written = 0;
    ASSERT_EQ(EmptyJournal(handle_, end, written), 0);
    EXPECT_EQ(ReadWholeFile(path()).size(),
              end > kJournalKeptBytes ? static_cast<size_t>(kJournalHeaderSize) : length);
    EXPECT_FALSE(Read().valid);
    ASSERT_EQ(JournalHasHeader(handle_, has, mark), 0);
    EXPECT_FALSE(has);
    EXPECT_NE(written, 0u);
    EXPECT_EQ(mark, written);
    EXPECT_NE(mark, last);
    last = mark;
  }
}

TEST(JournalFilePermissions, CreatedWithTheDatabaseFilesMode) {
  ScratchDir dir;
  const std::string db = dir.File("cards.dat");
  WriteWholeFile(db, std::string(512, '\0'));
  for (mode_t mode : {0660, 0640, 0666}) {
    ASSERT_EQ(chmod(db.c_str(), mode), 0);
    const std::string j = JournalPathFor(db);
    std::remove(j.c_str());
    int16_t dbHandle = 0, jHandle = 0;
    ASSERT_EQ(QnFileOpen(db, 0, dbHandle), 0);
    const mode_t old = umask(077);  // a user whose own files nobody else may touch
    EXPECT_EQ(QnFileOpenLike(j, dbHandle, jHandle), 0);
    umask(old);
    struct stat st{};
    ASSERT_EQ(stat(j.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    QnFileClose(jHandle);
    QnFileClose(dbHandle);
  }
}

}  // namespace
