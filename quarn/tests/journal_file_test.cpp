// The journal file: its name beside the database, what a reader accepts
// (a whole header of this database, then every whole record) and the
// permissions it is created with.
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
constexpr int32_t kRecord = journal::kRecordHead + kPageSize;

TEST(JournalFile, NameReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"pal.dat", "pal.qnj"},           {"/data/cards.DAT", "/data/cards.qnj"},
      {"a.b.c", "a.b.qnj"},             {"noext", "noext.qnj"},
      {"dir.d/noext", "dir.d/noext.qnj"}, {"dir/.hidden", "dir/.hidden.qnj"}};
  for (const auto& [db, expected] : cases) EXPECT_EQ(journal::PathFor(db), expected) << db;
}

class JournalFileIo : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QnFileOpen(dir_.File("j.qnj"), 0, handle_), 0); }
  void TearDown() override { QnFileClose(handle_); }

  // A journal of header h with three pages, each filled with its number.
  void WriteThreePages(const journal::Header& h) {
    ASSERT_EQ(journal::WriteHeader(handle_, h), 0);
    int64_t end = journal::kHeaderSize;
    for (int32_t page : {7, 0, 65535}) {
      const std::vector<uint8_t> image(kPageSize, static_cast<uint8_t>(page));
      ASSERT_EQ(journal::AppendImage(handle_, h, end, page, image.data()), 0);
    }
    EXPECT_EQ(end, journal::kHeaderSize + 3 * kRecord);
  }

  journal::Contents Read(int32_t pageSize = kPageSize, int32_t nonce = kNonce) {
    journal::Contents c;
    EXPECT_EQ(journal::ReadJournal(handle_, pageSize, nonce, c), 0);
    return c;
  }

  std::string path() const { return dir_.File("j.qnj"); }

  ScratchDir dir_;
  int16_t handle_ = 0;
};

TEST_F(JournalFileIo, WhatIsWrittenReadsBack) {
  const journal::Header h{kPageSize, int64_t{5} << 32 | 1024, kNonce};
  WriteThreePages(h);
  const journal::Contents c = Read();
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(c.header, h);
  ASSERT_EQ(c.images.size(), 3u);
  EXPECT_EQ(c.images[2].page, 65535);
  EXPECT_EQ(c.images[2].bytes, std::vector<uint8_t>(kPageSize, 0xFF));
}

TEST_F(JournalFileIo, CutOrDamagedTailEndsTheJournal) {
  WriteThreePages({kPageSize, 4096, kNonce});
  const std::string whole = ReadWholeFile(path());
  // Every length a crash can leave: only whole records count.
  for (size_t length = 0; length <= whole.size(); length += 37) {
    WriteWholeFile(path(), whole.substr(0, length));
    const journal::Contents c = Read();
    const bool headerWhole = length >= static_cast<size_t>(journal::kHeaderSize);
    EXPECT_EQ(c.valid, headerWhole) << length;
    const size_t records = headerWhole ? (length - journal::kHeaderSize) / kRecord : 0;
    EXPECT_EQ(c.images.size(), records) << length;
  }
  // A changed byte in the second record ends the journal before it.
  std::string damaged = whole;
  damaged[journal::kHeaderSize + kRecord + 100] ^= 1;
  WriteWholeFile(path(), damaged);
  EXPECT_EQ(Read().images.size(), 1u);
}

TEST_F(JournalFileIo, JournalOfAnotherFileIsNotValid) {
  WriteThreePages({kPageSize, 4096, kNonce});
  struct Case {
    int32_t pageSize, nonce;
  } cases[] = {{1024, kNonce}, {kPageSize, kNonce + 1}, {kPageSize, 0}};
  for (const Case& c : cases) {
    const journal::Contents found = Read(c.pageSize, c.nonce);
    EXPECT_FALSE(found.valid);
    EXPECT_TRUE(found.images.empty());
  }
  std::string damaged = ReadWholeFile(path());
  damaged[9] ^= 1;  // the size before, under the header's CRC
  WriteWholeFile(path(), damaged);
  EXPECT_FALSE(Read().valid);
}

TEST_F(JournalFileIo, EmptiedJournalHoldsNothing) {
  WriteThreePages({kPageSize, 4096, kNonce});
  ASSERT_EQ(journal::EmptyJournal(handle_), 0);
  EXPECT_EQ(ReadWholeFile(path()).size(), 0u);
  EXPECT_FALSE(Read().valid);
}

TEST(JournalFilePermissions, CreatedWithTheDatabaseFilesMode) {
  ScratchDir dir;
  const std::string db = dir.File("cards.dat");
  WriteWholeFile(db, std::string(512, '\0'));
  for (mode_t mode : {0660, 0640, 0666}) {
    ASSERT_EQ(chmod(db.c_str(), mode), 0);
    const std::string j = journal::PathFor(db);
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
