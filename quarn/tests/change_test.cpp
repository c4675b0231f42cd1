// A change of a database file, seen from the pager: held in memory until it
// commits, then written out behind the journal; taken back without a trace;
// rolled back by the next holder of the header lock when its writer died at
// any write of the commit, whole or torn; counters written around it.
#include "pager/change.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine_fixture.h"
#include "format/bytes.h"
#include "format/index_entry.h"
#include "format/layout.h"
#include "os/io_faults.h"
#include "pager/header_lock.h"
#include "pager/journal.h"
#include "pager/journal_file.h"
#include "pager/page_buffer.h"
#include "pager/page_io.h"
#include "quarn/quarn.h"
#include "scratch.h"

using namespace quarn::detail;

namespace {

constexpr int32_t kPageSize = 512;
constexpr int32_t kPages = 8;
constexpr int32_t kDefPage = 7;
constexpr int32_t kNonce = 0x6E6F6E63;
constexpr int32_t kCounterAt = layout::idxpage::kEntries + layout::idxdef::kChangeCounter;

// A file of kPages pages: a header whose index directory names page 7 with
// one entry, and pages 1..6 filled with their own number.
std::string MakeFile() {
  std::string bytes(static_cast<size_t>(kPages * kPageSize), '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  bytes::PutLong(b, layout::hdr::kPageSize, kPageSize);
  bytes::PutWord(b, layout::hdr::kOpenCount, 1);
  bytes::PutLong(b, layout::hdr::kJournalNonce, kNonce);
  bytes::PutLong(b, layout::hdr::kIndexDefPage, kDefPage);
  bytes::PutWord(b, layout::hdr::kIndexCount, 1);
  for (int32_t page = 1; page < kDefPage; ++page)
    std::fill_n(b + page * kPageSize, kPageSize, static_cast<uint8_t>(page));
  uint8_t* def = b + kDefPage * kPageSize;
  std::fill_n(def, kPageSize, uint8_t{0});
  bytes::PutWord(def, layout::page::kKind, layout::kind::kIndexDef);
  QnSegmentDef segment{};
  segment.length = 4;
  segment.type = QnLong;
  const std::vector<uint8_t> entry = MakeIndexEntry("BYNUMBER", {segment}, 1, true, 4, 2, 1);
  std::copy(entry.begin(), entry.end(), def + layout::idxpage::kEntries);
  return bytes;
}

uint8_t* At(std::string& file, int32_t page, int32_t offset) {
  return reinterpret_cast<uint8_t*>(file.data()) + page * kPageSize + offset;
}

int32_t StoredCounter(std::string file) {
  return bytes::GetLong(At(file, kDefPage, kCounterAt), 0);
}

// A page the change adds past the file's end: page kPages, the first, is
// filled with 0xF8, each one after with a byte of its own.
uint8_t AddedPageByte(int32_t page) { return static_cast<uint8_t>(0xF0 + page); }

// More added pages than go out in one write (512-byte pages, 256 KB).
constexpr int32_t kManyAddedPages = 600;

// The change the tests make: page 2 rewritten whole, a field of page 3, of
// the header and of the index definition, and `added` new pages past the
// end.
Code MakeChange(const Db& db, int32_t added = 1) {
  std::vector<uint8_t> page(kPageSize, 0xC2);
  if (const Code rc = WriteBytes(db, 2, 0, page.data(), kPageSize); !rc.ok()) return rc;
  if (const Code rc = WriteLong(db, 3, 100, 0x33333333); !rc.ok()) return rc;
  if (const Code rc = WriteHeaderLong(db, layout::hdr::kActiveRecords, 42); !rc.ok()) return rc;
  const int32_t counter = NextChangeCounter(kFreshChangeCounter);
  if (const Code rc = WriteLong(db, kDefPage, kCounterAt, counter); !rc.ok()) return rc;
  for (int32_t page = kPages; page < kPages + added; ++page) {
    std::vector<uint8_t> fresh(kPageSize, AddedPageByte(page));
    if (const Code rc = WriteBytes(db, page, 0, fresh.data(), kPageSize); !rc.ok()) return rc;
  }
  return QnOk;
}

// The file MakeChange leaves once committed.
std::string ChangedFile(int32_t added = 1) {
  std::string f = MakeFile();
  std::fill_n(At(f, 2, 0), kPageSize, uint8_t{0xC2});
  bytes::PutLong(At(f, 3, 0), 100, 0x33333333);
  bytes::PutLong(At(f, 0, 0), layout::hdr::kActiveRecords, 42);
  bytes::PutLong(At(f, kDefPage, 0), kCounterAt, NextChangeCounter(kFreshChangeCounter));
  for (int32_t page = kPages; page < kPages + added; ++page)
    f.append(static_cast<size_t>(kPageSize), static_cast<char>(AddedPageByte(page)));
  return f;
}

// One program's view of the file: the services, the page buffer and a
// database context over one open handle.
class Program {
 public:
  Program(const std::string& path, bool durable) : path_(path) {
    QnServicesInstall();
    ok_ = buffer_.Allocate() == QnOk && buffer_.Ensure(kPageSize, 0) == QnOk &&
          QnFileOpen(path, QnShareDenyNone, file_) == QnOk;
    db_.file = file_;
    db_.pageSize = kPageSize;
    db_.fileName = path_;
    db_.buffer = &buffer_;
    db_.pager = &pager_;
    db_.durable = durable;
  }
  ~Program() {
    CloseJournal(pager_.journal);
    QnFileClose(file_);
    buffer_.Free();
  }
  bool ok() const { return ok_; }
  const Db& db() const { return db_; }

 private:
  std::string path_;
  PageBuffer buffer_;
  PagerState pager_;
  Db db_;
  int16_t file_ = 0;
  bool ok_ = false;
};

}  // namespace

namespace {

// The file with its change counter set aside, and that counter.
std::string WithoutCounter(std::string file) {
  bytes::PutLong(At(file, kDefPage, 0), kCounterAt, 0);
  return file;
}

class ChangeTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WriteWholeFile(path_, MakeFile()); }
  void TearDown() override {
    SetIoFaultPlan({});
    SetHeldLimitForTests(0);
  }
  bool durable() const { return GetParam(); }

  ScratchDir dir_;
  std::string path_ = dir_.File("cards.dat");
};

TEST_P(ChangeTest, HeldUntilCommitThenWrittenOutBehindTheJournal) {
  Program p(path_, durable());
  ASSERT_TRUE(p.ok());
  SetIoFaultPlan({.traceEvents = true});
  {
    HeaderLock lock(p.db());
    ASSERT_TRUE(lock.held());
    ASSERT_EQ(MakeChange(p.db()), QnOk);
    EXPECT_EQ(ReadWholeFile(path_), MakeFile()) << "nothing reaches the file before the commit";
    int32_t seen = 0;
    ASSERT_EQ(ReadLong(p.db(), 3, 100, seen), QnOk);
    EXPECT_EQ(seen, 0x33333333) << "the change reads what it wrote";
    EXPECT_EQ(FilePages(p.db()), kPages + 1) << "the new page counts before it is written";
    EXPECT_EQ(lock.Finish(QnOk), QnOk);
  }
  EXPECT_EQ(ReadWholeFile(path_), ChangedFile());
  EXPECT_FALSE(JournalLeftFor(path_));
  // The journal in one write, then the five pages once each, those that
  // follow each other in the file in one write (the header page; pages 2
  // and 3; the index definition and the new page after it), then the
  // journal emptied (its header overwritten); synced before the first page
  // and before emptying.
  const int j = p.db().pager->journal.file;
  const int d = p.db().file;
  const IoEvent w{IoEventKind::kWrite, d};
  std::vector<IoEvent> expected{{IoEventKind::kWrite, j}};
  if (durable()) expected.push_back({IoEventKind::kSync, j});
  expected.insert(expected.end(), {w, w, w});
  if (durable()) expected.push_back({IoEventKind::kSync, d});
  expected.push_back({IoEventKind::kWrite, j});
  EXPECT_EQ(FaultPlanEvents(), expected);
}

TEST_P(ChangeTest, TakenBackWithoutATrace) {
  Program p(path_, durable());
  ASSERT_TRUE(p.ok());
  for (bool finished : {true, false}) {
    QnResetIoCounters();
    {
      HeaderLock lock(p.db());
      ASSERT_EQ(MakeChange(p.db()), QnOk);
      // A guard that goes without Finish takes its change back as well.
      if (finished) {
        EXPECT_EQ(lock.Finish(QnErrDuplicate), QnErrDuplicate);
      }
    }
    EXPECT_EQ(ReadWholeFile(path_), MakeFile());
    EXPECT_EQ(QnGetIoCounters().writes, 0) << "neither the file nor a journal was written";
    EXPECT_EQ(QnGetIoCounters().syncs, 0);
  }
}

TEST_P(ChangeTest, APageReadBeforeItsFirstWriteIsReadOnce) {
  Program p(path_, durable());
  ASSERT_TRUE(p.ok());
  HeaderLock lock(p.db());
  QnResetIoCounters();
  ASSERT_EQ(PageIo(p.db(), 4, Transfer::kRead), QnOk);
  int32_t value = 0;
  ASSERT_EQ(ReadLong(p.db(), 4, 8, value), QnOk);
  ASSERT_EQ(WriteLong(p.db(), 4, 8, value + 1), QnOk);
  ASSERT_EQ(PageIo(p.db(), 4, Transfer::kRead), QnOk);
  EXPECT_EQ(QnGetIoCounters().reads, 1) << "later reads and the page's image come from that read";
  EXPECT_EQ(lock.Finish(QnOk), QnOk);
}

TEST_P(ChangeTest, CountersAreWrittenAroundTheChange) {
  Program p(path_, durable());
  ASSERT_TRUE(p.ok());
  for (Code outcome : {Code(QnErrDuplicate), Code(QnOk)}) {
    HeaderLock lock(p.db());
    ASSERT_EQ(MakeChange(p.db()), QnOk);
    const int16_t count = outcome.ok() ? 5 : 4;
    ASSERT_EQ(WriteCounterWord(p.db(), 3, 4, count), QnOk);
    std::string file = ReadWholeFile(path_);
    EXPECT_EQ(bytes::GetWord(At(file, 3, 0), 4), count) << "in the file at once";
    EXPECT_EQ(lock.Finish(outcome), outcome);
    file = ReadWholeFile(path_);
    EXPECT_EQ(bytes::GetWord(At(file, 3, 0), 4), count) << "kept whatever the change's outcome";
    bytes::PutWord(At(file, 3, 0), 4, 0x0303);
    EXPECT_EQ(file, outcome.ok() ? ChangedFile() : MakeFile());
  }
}

TEST_P(ChangeTest, WrittenOutEarlyAndTakenBack) {
  SetHeldLimitForTests(2 * kPageSize);
  Program p(path_, durable());
  ASSERT_TRUE(p.ok());
  {
    HeaderLock lock(p.db());
    ASSERT_EQ(MakeChange(p.db()), QnOk);
    EXPECT_NE(ReadWholeFile(path_), MakeFile()) << "part of the change reached the file";
    EXPECT_TRUE(JournalLeftFor(path_));
    EXPECT_EQ(lock.Finish(QnErrDiskFull), QnErrDiskFull);
  }
  const std::string file = ReadWholeFile(path_);
  EXPECT_EQ(WithoutCounter(file), WithoutCounter(MakeFile()));
  EXPECT_GT(StoredCounter(file), kFreshChangeCounter)
      << "a reader may have seen the pages written early";
  EXPECT_FALSE(JournalLeftFor(path_));
}

// A scope nested in the change (an inner hold of the header-page lock)
// that fails takes back its own writes and nothing the change wrote before
// it: a page the change had written keeps the change's bytes, pages first
// written in the scope read as the file holds them, a page it added past
// the end goes; also when parts of the change were written out early in
// the scope.
TEST_P(ChangeTest, AFailedScopeTakesBackOnlyItsOwnWrites) {
  for (const int64_t limit : {int64_t{0}, int64_t{2} * kPageSize}) {
    SCOPED_TRACE(limit);
    WriteWholeFile(path_, MakeFile());
    SetHeldLimitForTests(limit);
    Program p(path_, durable());
    ASSERT_TRUE(p.ok());
    {
      HeaderLock outer(p.db());
      ASSERT_TRUE(outer.held());
      ASSERT_EQ(WriteLong(p.db(), 2, 16, 0x22222222), QnOk);
      {
        HeaderLock inner(p.db());
        ASSERT_TRUE(inner.held());
        ASSERT_EQ(MakeChange(p.db()), QnOk);
        EXPECT_EQ(inner.Finish(QnErrDuplicate), QnErrDuplicate);
      }
      int32_t seen = 0;
      ASSERT_EQ(ReadLong(p.db(), 2, 16, seen), QnOk);
      EXPECT_EQ(seen, 0x22222222) << "the change's own write stays";
      ASSERT_EQ(ReadLong(p.db(), 2, 20, seen), QnOk);
      EXPECT_EQ(seen, 0x02020202) << "the scope's write of the same page goes";
      ASSERT_EQ(ReadLong(p.db(), 3, 100, seen), QnOk);
      EXPECT_EQ(seen, 0x03030303) << "a page only the scope wrote, as the file holds it";
      EXPECT_EQ(FilePages(p.db()), kPages) << "the page the scope added goes";
      EXPECT_EQ(outer.Finish(QnOk), QnOk);
    }
    std::string expected = MakeFile();
    bytes::PutLong(At(expected, 2, 0), 16, 0x22222222);
    EXPECT_EQ(ReadWholeFile(path_), expected);
    EXPECT_FALSE(JournalLeftFor(path_));
  }
}

INSTANTIATE_TEST_SUITE_P(Durability, ChangeTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace

namespace {

struct CrashCase {
  const char* name;
  bool durable;
  bool torn;
  int64_t heldLimit;  // 0: the default
  int32_t added = 1;  // pages the change adds past the file's end
};
// Printed as its text, so the test list names the case the same in every build.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

// Runs the change in a child that ends at write k of the file services
// (never when k is 0); the child's exit code, which is the number of writes
// it made when it was not ended.
int ChangeInChild(const std::string& path, const CrashCase& c, int64_t k) {
  return ChildProcess([&](ChildProcess&) {
           SetHeldLimitForTests(c.heldLimit);
           Program p(path, c.durable);
           if (!p.ok()) return 1;
           SetIoFaultPlan({.crashAtWrite = k, .torn = c.torn});
           HeaderLock lock(p.db());
           if (MakeChange(p.db(), c.added) != QnOk || lock.Finish(QnOk) != QnOk) return 2;
           return static_cast<int>(FaultPlanWrites());
         })
      .Join();
}

// Opens the file as the next program does and takes the header lock.
Code TakeHeaderLock(const std::string& path) {
  Program q(path, true);
  HeaderLock lock(q.db());
  return lock.held() ? lock.Finish(QnOk) : lock.code();
}

class CommitCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(CommitCrash, EveryWriteOfTheCommitEndsInAllOrNothing) {
  const CrashCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("cards.dat");
  WriteWholeFile(path, MakeFile());
  const int writes = ChangeInChild(path, c, 0);
  ASSERT_GE(writes, 5) << "the journal, the pages in three writes, the journal emptied";
  ASSERT_EQ(ReadWholeFile(path), ChangedFile(c.added));
  int rolledBack = 0;
  for (int k = 1; k <= writes; ++k) {
    WriteWholeFile(path, MakeFile());
    ASSERT_EQ(ChangeInChild(path, c, k), kCrashExitCode) << k;
    // A program that opened the file meanwhile raised the open count.
    std::string file = ReadWholeFile(path);
    const int32_t counterLeft = StoredCounter(file);
    bytes::PutWord(At(file, 0, 0), layout::hdr::kOpenCount, 2);
    WriteWholeFile(path, file);
    ASSERT_EQ(TakeHeaderLock(path), QnOk) << k;
    file = ReadWholeFile(path);
    EXPECT_EQ(bytes::GetWord(At(file, 0, 0), layout::hdr::kOpenCount), 2) << k;
    bytes::PutWord(At(file, 0, 0), layout::hdr::kOpenCount, 1);
    EXPECT_FALSE(JournalLeftFor(path)) << k;
    // The journal's emptying, torn, may have gone far enough to commit.
    if (file == ChangedFile(c.added)) {
      EXPECT_TRUE(c.torn && k == writes) << "committed by a crash at write " << k;
      continue;
    }
    // Otherwise nothing of the change is left, and a rollback moved the
    // counter past what the file held and what the dead writer left, so
    // that nothing read in between is trusted.
    EXPECT_EQ(WithoutCounter(file), WithoutCounter(MakeFile())) << "crash at write " << k;
    const int32_t counter = StoredCounter(file);
    if (counter != kFreshChangeCounter) {
      ++rolledBack;
      EXPECT_EQ(counter, NextChangeCounter(std::max(counterLeft, kFreshChangeCounter))) << k;
    }
  }
  EXPECT_GT(rolledBack, 0);
}

INSTANTIATE_TEST_SUITE_P(Points, CommitCrash,
                         testing::Values(CrashCase{"Whole", false, false, 0},
                                         CrashCase{"TornDurable", true, true, 0},
                                         CrashCase{"TornNotDurable", false, true, 0},
                                         CrashCase{"EarlyWriteOutTorn", true, true, 2 * kPageSize},
                                         // Long writes of pages that follow each other.
                                         CrashCase{"ManyAddedPagesTorn", true, true, 0, kManyAddedPages},
                                         CrashCase{"ManyAddedPagesEarlyWriteOutTorn", false, true,
                                                   100 * kPageSize, kManyAddedPages}),
                         [](const auto& info) { return info.param.name; });

// Two databases whose names differ only in their extension share a
// journal name; a journal is only ever rolled back into the file it names.
TEST(ChangeJournal, JournalsOfOtherFilesAreNeverApplied) {
  ScratchDir dir;
  const std::string db = dir.File("cards.dat");
  const std::string sibling = dir.File("cards.bak");
  const CrashCase whole{"", true, false, 0};
  struct Case {
    const char* what;
    bool siblingKept;  // the sibling is still there when the journal is found
    bool cut;          // the journal's header is cut short
  } cases[] = {{"a sibling's journal goes back into the sibling", true, false},
               {"a journal of a file gone is emptied", false, false},
               {"a journal cut in its header is emptied", true, true}};
  for (const Case& c : cases) {
    WriteWholeFile(db, MakeFile());
    WriteWholeFile(sibling, MakeFile());
    // The sibling's writer ends before emptying its journal.
    const int writes = ChangeInChild(sibling, whole, 0);
    WriteWholeFile(sibling, MakeFile());
    ASSERT_EQ(ChangeInChild(sibling, whole, writes), kCrashExitCode);
    const std::string journal = ReadWholeFile(JournalPathFor(db));
    ASSERT_GT(journal.size(), static_cast<size_t>(kJournalHeaderSize))
        << "one journal name for both";
    if (c.cut) WriteWholeFile(JournalPathFor(db), journal.substr(0, kJournalHeaderSize - 1));
    if (!c.siblingKept) std::remove(sibling.c_str());
    ASSERT_EQ(TakeHeaderLock(db), QnOk) << c.what;
    EXPECT_EQ(ReadWholeFile(db), MakeFile()) << c.what;
    EXPECT_FALSE(JournalLeftFor(db)) << c.what;
    if (c.siblingKept) {
      const std::string restored = ReadWholeFile(sibling);
      EXPECT_EQ(WithoutCounter(restored), WithoutCounter(c.cut ? ChangedFile() : MakeFile()))
          << c.what;
    }
  }
}

TEST(ChangeJournal, AJournalOfAnOlderFileOfTheNameIsEmptied) {
  ScratchDir dir;
  const std::string db = dir.File("cards.dat");
  WriteWholeFile(db, MakeFile());
  const CrashCase whole{"", true, false, 0};
  const int writes = ChangeInChild(db, whole, 0);
  WriteWholeFile(db, MakeFile());
  ASSERT_EQ(ChangeInChild(db, whole, writes), kCrashExitCode);
  // The file is made anew under the same name: another nonce.
  std::string fresh = MakeFile();
  bytes::PutLong(At(fresh, 0, 0), layout::hdr::kJournalNonce, kNonce + 1);
  WriteWholeFile(db, fresh);
  ASSERT_EQ(TakeHeaderLock(db), QnOk);
  EXPECT_EQ(ReadWholeFile(db), fresh);
  EXPECT_FALSE(JournalLeftFor(db));
}

TEST(ChangeJournal, AFileWithoutANonceGetsOneBeforeItsFirstJournal) {
  ScratchDir dir;
  const std::string db = dir.File("cards.dat");
  std::string old = MakeFile();
  bytes::PutLong(At(old, 0, 0), layout::hdr::kJournalNonce, 0);
  WriteWholeFile(db, old);
  SetIoFaultPlan({.traceEvents = true});
  {
    Program p(db, true);
    HeaderLock lock(p.db());
    ASSERT_EQ(MakeChange(p.db()), QnOk);
    ASSERT_EQ(lock.Finish(QnOk), QnOk);
    const int d = p.db().file;
    const std::vector<IoEvent> first{{IoEventKind::kWrite, d}, {IoEventKind::kSync, d}};
    ASSERT_GE(FaultPlanEvents().size(), 2u);
    EXPECT_EQ(std::vector<IoEvent>(FaultPlanEvents().begin(), FaultPlanEvents().begin() + 2),
              first);
  }
  SetIoFaultPlan({});
  std::string file = ReadWholeFile(db);
  EXPECT_NE(bytes::GetLong(At(file, 0, 0), layout::hdr::kJournalNonce), 0);
  bytes::PutLong(At(file, 0, 0), layout::hdr::kJournalNonce, kNonce);
  EXPECT_EQ(file, ChangedFile());
}

// On a shared drive a user who may change the database but not write its
// journal gets a clear code at the first change, and the file is as before.
TEST(ChangeJournal, AJournalThatCannotBeWrittenRefusesTheChange) {
  ScratchDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string db = dir.File("cards.dat");
  WriteWholeFile(db, MakeFile());
  chmod(db.c_str(), 0666);
  WriteWholeFile(JournalPathFor(db), "");
  chmod(JournalPathFor(db).c_str(), 0444);
  const int code = ChildProcess([&](ChildProcess&) {
                     if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 1;
                     Program p(db, true);
                     if (!p.ok()) return 2;
                     HeaderLock lock(p.db());
                     if (MakeChange(p.db()) != QnOk) return 3;
                     return lock.Finish(QnOk) == QnOsAccessDenied ? 0 : 4;
                   }).Join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadWholeFile(db), MakeFile());
}

}  // namespace
