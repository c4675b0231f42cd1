// Damaged files: valid databases with random bytes changed go through
// open, selection with every load, record slots, record locks, the header
// look, reset and close. Whatever the damage, only result codes come back:
// no crash, no read or write outside a buffer, no endless walk.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "engine_fixture.h"
#include "api/engine_state.h"
#include "api/handles.h"
#include "format/layout.h"
#include "pager/header_lock.h"
#include "pager/page_io.h"
#include "api/cursor.h"
#include "record/record_locks.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/data_page_read.h"
#include "record/slots.h"

using namespace quarn::detail;

namespace {

// Every code an operation may answer with on a damaged file.
const std::set<int16_t>& KnownCodes() {
  static const std::set<int16_t> codes = {
      QnOk,           QnErrInvalid,     QnErrTableFull,  QnErrCannotOpen, QnErrBadFieldDef,
      QnErrLockFailed, QnErrWrongId,    QnErrBadPageKind, QnErrBusy,      QnErrShortPage,
      QnErrNotInChain, QnErrDiskFull,   QnErrLockTableFull, QnErrNotLocked, QnErrBadCrc,
      QnErrNotDataPage, QnErrBadTree,   QnErrNoRecord,   QnErrNoSuchIndex, QnErrLockTimeout,
      QnErrVarCrc,    QnErrKeyGone,     QnLockedByOther, QnLockNoRoom};
  return codes;
}

// One step of the walk over a damaged database; the current handle is the
// damaged one. Steps that later parts of the engine add belong here too.
struct Step {
  const char* name;
  std::function<int16_t(int16_t handle)> run;
};

int16_t InsertAndDelete(int16_t handle) {
  if (const int16_t rc = SelectHandle(handle, "", false, false); rc != QnOk) return rc;
  if (QnGetRecordLength(handle) <= 0) return QnOk;
  const std::vector<uint8_t> record(static_cast<size_t>(QnGetRecordLength(handle)), 'q');
  if (const int16_t rc = AcquireHeaderLock(CurrentDb()); rc != QnOk) return rc;
  int32_t address = 0;
  int16_t rc = TakeSlot(CurrentDb(), record.data(), RecordCrc(CurrentDb(), record.data()), address);
  if (rc == QnOk) {
    const RangeLock page = LockPage(CurrentDb(), layout::AddressPage(address), QnWaitOnce);
    rc = page.code();
    if (rc == QnOk) rc = ReleaseSlot(CurrentDb(), address);
  }
  const int16_t released = ReleaseHeaderLock(CurrentDb(), rc == QnOk);
  return rc == QnOk ? released : rc;
}

int16_t LockCurrentRecord(int16_t handle) {
  if (const int16_t rc = SelectHandle(handle, "", false, false); rc != QnOk) return rc;
  if (const int16_t rc = MoveFirstPhysical(CurrentDb()); rc != QnOk) return rc;
  const int32_t current = Engine().work.currentRecord;
  if (current == 0) return QnOk;
  if (const int16_t rc = TakeRecordLock(CurrentDb(), CurrentRecordLocks().held, current); rc != QnOk) return rc;
  return DropRecordLock(CurrentDb(), CurrentRecordLocks().held, current);
}

// Every record in the order of the current index, each one read; bounded,
// since a damaged chain or tree must end with a code, not a loop.
int16_t ReadAllInOrder(int16_t handle) {
  int16_t err = QnOk;
  std::vector<uint8_t> record(static_cast<size_t>(QnGetRecordLength(handle) > 0 ? QnGetRecordLength(handle) : 1));
  QnFirst(handle, err);
  for (int moves = 0; err == QnOk && QnGetCurrentAddress(handle) != 0 && moves < 5000; ++moves) {
    int16_t readErr = QnOk;
    QnGetRecord(handle, record.data(), 0, readErr);
    if (readErr != QnOk && readErr != QnErrBadCrc) return readErr;
    std::string portion;
    if (QnGetVarFlag(handle) != 0) QnGetVar(handle, portion, 0, readErr);
    if (readErr != QnOk && readErr != QnErrBadCrc) return readErr;
    QnNext(handle, err);
  }
  return err;
}

// The same in every index the directory names.
int16_t ReadAllInEveryIndex(int16_t handle) {
  if (const int16_t rc = SelectHandle(handle, "", true, false); rc != QnOk) return rc;
  const std::vector<std::string> names = *QnGetWorkingState().indexNames;
  for (const std::string& name : names) {
    int16_t err = QnOk;
    QnSetIndex(handle, name, err);
    if (err == QnOk) err = ReadAllInOrder(handle);
    if (err != QnOk) return err;
  }
  int16_t err = QnOk;
  QnSetIndex(handle, "", err);
  return err;
}

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"select with every load", [](int16_t h) { return SelectHandle(h, "", true, true); }},
      {"first record in physical order",
       [](int16_t h) {
         const int16_t rc = SelectHandle(h, "", false, false);
         return rc != QnOk ? rc : int16_t(MoveFirstPhysical(CurrentDb()));
       }},
      {"record lock", LockCurrentRecord},
      {"every record in physical order", ReadAllInOrder},
      {"every record in every index", ReadAllInEveryIndex},
      {"insert and delete", InsertAndDelete},
      {"portion details (a query: it never fails)",
       [](int16_t h) {
         QnGetVarLength(h);
         return QnOk;
       }},
      {"reset",
       [](int16_t h) {
         const int16_t rc = SelectHandle(h, "", false, false);
         return rc != QnOk ? rc : QnReset();
       }},
  };
  return steps;
}

class DamagedFiles : public EngineTest {
 protected:
  // Valid databases of several shapes to damage.
  void SetUp() override {
    {
      std::vector<QnFieldDef> fields = CardFields();
      int32_t pageSize = -1, preAllocation = 8 * 1536;
      int16_t h = 0, err = 0;
      QnCreate(dir.File("cards.dat"), pageSize, preAllocation, fields, 4, h, err);
      ASSERT_EQ(err, 0);
      for (const char* field : {"NAME", "CITY"}) {
        QnCreateIndex(h, field, 0, {field}, err);
        ASSERT_EQ(err, 0);
      }
      for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> card = Record(h, static_cast<uint8_t>('A' + i % 7));
        QnInsert(h, card.data(), 0, err);
        ASSERT_EQ(err, 0);
        if (i % 3 == 0) QnDelete(h, err);
        ASSERT_EQ(err, 0);
      }
      QnClose(h);
    }
    {
      const int16_t h = MakeRaw("small.dat", 512, 30);
      for (int i = 0; i < 60; ++i) AddRecord(h, static_cast<uint8_t>(i));
      QnClose(h);
    }
    {
      std::vector<QnFieldDef> fields;
      for (int i = 0; i < 1352; ++i) fields.push_back({"F" + std::to_string(i), QnString, 2, 0});
      fields.push_back({"V", QnVariable, 0, 0});
      int32_t pageSize = -1, preAllocation = 0;
      int16_t h = 0, err = 0;
      QnCreate(dir.File("wide.dat"), pageSize, preAllocation, fields, 0, h, err);
      ASSERT_EQ(err, 0);
      std::vector<uint8_t> wide = Record(h, 'w');
      QnInsert(h, wide.data(), 0, err);
      ASSERT_EQ(err, 0);
      QnPutVar(h, std::string(70000 / 20, 'v'), 0, err);
      ASSERT_EQ(err, 0);
      QnClose(h);
    }
    for (const char* name : {"cards.dat", "small.dat", "wide.dat"})
      originals.push_back({ReadWholeFile(dir.File(name)), FileLong(dir.File(name), layout::hdr::kPageSize)});
  }

  static void PutLong(std::string& file, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  }

  // Changes a few bytes, mostly where the structure lives: the header and
  // the first bytes of pages.
  static std::string Damage(std::string file, std::mt19937& random, int32_t pageSize) {
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < changes; ++i) {
      size_t at = 0;
      const size_t pages = file.size() / static_cast<size_t>(pageSize);
      switch (random() % 3) {
        case 0:
          at = random() % 200;
          break;
        case 1:
          at = (random() % pages) * static_cast<size_t>(pageSize) + random() % 40;
          break;
        default:
          at = random() % file.size();
      }
      if (at + 4 > file.size()) continue;
      if (random() % 4 == 0) {
        // A long at the extremes of its range, where sums overflow.
        static const int32_t extremes[] = {INT32_MAX, INT32_MIN, -1, 0x10000, 65535, 65024};
        PutLong(file, at, extremes[random() % 6]);
      } else {
        file[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
      }
    }
    return file;
  }

  struct Original {
    std::string bytes;
    int32_t pageSize;
  };
  std::vector<Original> originals;
};

TEST_F(DamagedFiles, OnlyCodesComeBack) {
  const std::string path = dir.File("damaged.dat");
  QnSetCancelTest([] { return true; });
  int opened = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    std::mt19937 random(seed);
    const Original& original = originals[seed % originals.size()];
    WriteWholeFile(path, Damage(original.bytes, random, original.pageSize));
    int16_t handle = 0, err = 0;
    QnOpen(path, handle, err);
    EXPECT_TRUE(KnownCodes().count(err)) << "open, seed " << seed << ": " << err;
    if (err != QnOk) continue;
    ++opened;
    for (const Step& step : Steps()) {
      const int16_t rc = step.run(handle);
      EXPECT_TRUE(KnownCodes().count(rc)) << step.name << ", seed " << seed << ": " << rc;
    }
    std::vector<int32_t> header(25);
    std::vector<std::string> texts;
    const int16_t rc = QnGetHeader(path, header, texts);
    EXPECT_TRUE(KnownCodes().count(rc)) << "header, seed " << seed << ": " << rc;
    QnClose(handle);
  }
  // Most damage leaves a file that still opens, so the later steps run.
  EXPECT_GT(opened, 200);
}

}  // namespace
