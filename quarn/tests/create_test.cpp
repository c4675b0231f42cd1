// Database creation: the page-size choice, pre-allocation, field layouts
// and where the definitions are stored, and the refusals.
#include <gtest/gtest.h>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "api/engine_state.h"
#include "record/fields.h"
#include "api/handles.h"
#include "format/layout.h"

using namespace quarn::detail;

namespace {

// Fixture for creating one database per test in the test's directory. Make leaves the engine's
// result in err and the pre-allocation actually used in preAllocated, since QnCreate changes its
// arguments by reference; tests check err before they trust the handle.
class Create : public EngineTest {
 protected:
  // Creates "db.dat"; the page size used comes back in pageSize.
  int16_t Make(std::vector<QnFieldDef>& fields, int32_t& pageSize, int32_t preAllocation = 0,
               int16_t maxKeys = 4) {
    // Stays 0 when the creation is refused, as QnCreate then leaves the handle as it was.
    int16_t handle = 0;
    QnCreate(path, pageSize, preAllocation, fields, maxKeys, handle, err);
    preAllocated = preAllocation;
    return handle;
  }
  std::string path = dir.File("db.dat");
  int16_t err = 0;
  int32_t preAllocated = 0;
};

TEST_F(Create, PageSizeChoiceForTheCardSchema) {
  struct Case {
    int32_t requested;
    int32_t used;
  };
  // -1 the smallest, 0 the best; a size between them stays; 1000 rounds up
  // to 1024 and is then raised to the smallest; above the best is the best.
  const Case cases[] = {{-1, 1536}, {0, 18432}, {1000, 1536}, {2048, 2048}, {100000, 18432}};
  for (const Case& c : cases) {
    // QnCreate refuses a path that exists, so the file of the previous case has to go first.
    std::remove(path.c_str());
    std::vector<QnFieldDef> fields = CardFields();
    int32_t pageSize = c.requested;
    const int16_t h = Make(fields, pageSize);
    ASSERT_EQ(err, 0) << c.requested;
    EXPECT_EQ(pageSize, c.used) << c.requested;
    EXPECT_EQ(QnGetPageSize(h), c.used);
    // The last field starts at 180 and is 512 long, which makes 692 whatever the page size.
    EXPECT_EQ(QnGetRecordLength(h), 692);
    EXPECT_EQ(FileLong(path, layout::hdr::kPageSize), c.used);
    // One entry for each whole 320 bytes of page: 4 for 1536, 6 for 2048 and 57 for 18432.
    EXPECT_EQ(FileLong(path, layout::hdr::kHeapDirEntries), c.used / 320);
    // Without pre-allocation a new file is its header page and nothing more.
    EXPECT_EQ(ReadWholeFile(path).size(), static_cast<size_t>(c.used));
    QnClose(h);
    EXPECT_DATABASE_SOUND(path);
  }
}

TEST_F(Create, FieldsAreLaidOutAndStoredInTheHeader) {
  std::vector<QnFieldDef> fields = CardFields();
  fields.push_back({"", QnString, 5, 0});        // a blank name ends the list
  fields.push_back({"AFTER", QnString, 5, 0});
  int32_t pageSize = -1;
  const int16_t h = Make(fields, pageSize);
  ASSERT_EQ(err, 0);
  // Each offset is the sum of the lengths before it, so the differences are the field lengths,
  // such as 25 for the first and 2 for the fifth.
  const int32_t offsets[] = {0, 25, 50, 75, 100, 102, 112, 155, 180};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fields[i].offset, offsets[i]) << i;
  EXPECT_EQ(FileWord(path, layout::hdr::kFieldCount), 9);
  EXPECT_EQ(FileLong(path, layout::hdr::kRecordLength), 692);
  // No definition pages: nine definitions fit in the header page itself.
  EXPECT_EQ(FileLong(path, layout::hdr::kDefPageCount), 0);
  // Makes this handle's state the working one, so that the field table read next belongs to it.
  ASSERT_EQ(SelectHandle(h, "", false, true), 0);
  const auto& table = *QnGetWorkingState().fields;
  ASSERT_EQ(table.size(), 9u);
  EXPECT_EQ(table[8].name, "NOTE");
  EXPECT_EQ(table[8].length, 512);
  EXPECT_EQ(table[8].offset, 180);
  // The lookup ignores case and trailing blanks, and gives the zero-based place in the table.
  EXPECT_EQ(FindField(Engine().fields, "note  "), 8);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Create, TheHandleWorksWithTheNewPageSize) {
  // The file was opened on a 512-byte header; every later page of the
  // session must lie at n x the chosen size.
  std::vector<QnFieldDef> fields = {{"V", QnString, 100, 0}, {"PORTION", QnVariable, 0, 0}};
  int32_t pageSize = 2048;
  const int16_t h = Make(fields, pageSize);
  ASSERT_EQ(err, 0);
  // 2048 / 320 gives 6, so the handle's saved state follows the chosen page size, not the 512
  // bytes it was opened on.
  EXPECT_EQ(Engine().handles[h].saved.heapDirEntries, 6);
  EXPECT_EQ(QnGetVarFlag(h), -1);
  // Nothing of the creation stays locked: another program gets the whole
  // header page at once.
  const std::string p = path;
  // The lambda copies p; naming the member path would capture the fixture's pointer instead. The
  // exit code tells the failures apart: 2 when the file can't be opened, 1 when the lock is
  // refused.
  ChildProcess other([=](ChildProcess&) {
    QnServicesInstall();
    int16_t fh = 0;
    if (QnFileOpen(p, QnShareDenyNone, fh) != 0) return 2;
    return QnRegionLock(fh, 0, 2048) == 0 ? 0 : 1;
  });
  EXPECT_EQ(other.Join(), 0);
  const int32_t a = AddRecord(h, 'x');
  // The first record takes the first slot of page 1, directly behind the header page.
  EXPECT_EQ(a, layout::MakeAddress(1, layout::datapage::kSlots));
  EXPECT_EQ(ReadWholeFile(path).size(), 2u * 2048);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Create, PreAllocationRoundsToPagesAndFillsTheFreeChain) {
  std::vector<QnFieldDef> fields = CardFields();
  int32_t pageSize = -1;
  const int16_t h = Make(fields, pageSize, 5000);
  ASSERT_EQ(err, 0);
  // 5000 bytes need 4 pages of 1536, that is 6144; with the header page the file has 7680.
  EXPECT_EQ(preAllocated, 6144);
  EXPECT_EQ(ReadWholeFile(path).size(), 7680u);
  // Of the four new pages, page 1 stays out of the chain, which runs 2, 3, 4 and ends with link 0.
  EXPECT_EQ(FileLong(path, layout::hdr::kFreePageCount), 3);
  EXPECT_EQ(FileLong(path, layout::hdr::kFirstFreePage), 2);
  EXPECT_EQ(FileLong(path, 2 * 1536 + layout::page::kLink), 3);
  EXPECT_EQ(FileLong(path, 3 * 1536 + layout::page::kLink), 4);
  EXPECT_EQ(FileLong(path, 4 * 1536 + layout::page::kLink), 0);
  EXPECT_EQ(FileWord(path, 1 * 1536), 0) << "page 1 stays zero";
  // The first data page comes from the free chain.
  EXPECT_EQ(layout::AddressPage(AddRecord(h, 'a')), 2);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Create, PreAllocationBeyondTheFreeSpaceFails) {
  // The probe replaces the real disk query, so the shortage does not depend on the machine.
  QnSetDiskFreeProbe([](const std::string&) { return int64_t{4096}; });
  std::vector<QnFieldDef> fields = CardFields();
  int32_t pageSize = -1;
  Make(fields, pageSize, 5000);
  EXPECT_EQ(err, QnErrDiskFull);
  // On failure the argument brings back the space there was, 4096, which is less than the 5000
  // asked for.
  EXPECT_EQ(preAllocated, 4096);
  EXPECT_EQ(QnFileExists(path), 0);
}

TEST_F(Create, RefusalsLeaveNoFileAndNoHandle) {
  struct Case {
    const char* what;
    std::vector<QnFieldDef> fields;
    int16_t code;
  };
  const Case cases[] = {
      {"no fields", {{" ", QnString, 5, 0}}, QnErrBadFieldDef},
      {"variable field not last", {{"V", QnVariable, 0, 0}, {"A", QnString, 5, 0}}, QnErrBadFieldDef},
      {"two variable fields", {{"V", QnVariable, 0, 0}, {"W", QnVariable, 0, 0}}, QnErrBadFieldDef},
      {"text of length 0", {{"A", QnString, 0, 0}}, QnErrFieldLength},
      {"unknown type of length 0", {{"A", 40, 0, 0}}, QnErrFieldLength},
      {"record too long for a page", {{"A", QnString, 65100, 0}}, QnErrNoPageSize},
  };
  for (const Case& c : cases) {
    std::vector<QnFieldDef> fields = c.fields;
    int32_t pageSize = 0;
    // Starts at a value other than 0, so that a refusal which wrote to the handle would show.
    int16_t handle = 3;
    int32_t preAllocation = 0;
    QnCreate(path, pageSize, preAllocation, fields, 1, handle, err);
    EXPECT_EQ(err, c.code) << c.what;
    EXPECT_EQ(handle, 3) << c.what;
    // Checked after each case, which also guarantees that the next one is not refused for an
    // existing file.
    EXPECT_EQ(QnFileExists(path), 0) << c.what;
  }
}

TEST_F(Create, AnExistingFileIsLeftAlone) {
  WriteWholeFile(path, "precious");
  std::vector<QnFieldDef> fields = CardFields();
  int32_t pageSize = 0;
  Make(fields, pageSize);
  EXPECT_EQ(err, QnErrExists);
  // The content is compared as well, since a file truncated and left in place would still exist.
  EXPECT_EQ(ReadWholeFile(path), "precious");
  int16_t handle = 0;
  int32_t preAllocation = 0;
  // An empty path gets the error of a file that can't be opened.
  QnCreate("", pageSize, preAllocation, fields, 0, handle, err);
  EXPECT_EQ(err, QnErrCannotOpen);
}

TEST_F(Create, FixedSizeTypesTakeTheirOwnLength) {
  std::vector<QnFieldDef> fields = {{"L", QnLong, 99, 0},   {"I", QnInteger, 0, 0},
                                    {"D", QnDouble, 1, 0},  {"X", IEEEx, 0, 0},
                                    {"A", QnAuto, 0, 0},    {"C", QnCurrency, 0, 0},
                                    {"S", QnSigned, 3, 0},  {"U", 77, 6, 0}};
  int32_t pageSize = -1;
  const int16_t h = Make(fields, pageSize);
  ASSERT_EQ(err, 0);
  // Types of a fixed size replace the length asked for, so the long gets 4 instead of 99. The
  // signed field and the unknown type 77 keep their 3 and 6.
  const int32_t lengths[] = {4, 2, 8, 10, 4, 8, 3, 6};
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].length, lengths[i]) << i;
  // The sum of the lengths above: 4 + 2 + 8 + 10 + 4 + 8 + 3 + 6 = 45.
  EXPECT_EQ(QnGetRecordLength(h), 45);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(Create, ManyFieldsGoToRecordDefinitionPages) {
  std::vector<QnFieldDef> fields;
  // Above 1350 the header page cannot hold them; 1354 fill a page of 65024.
  for (int i = 0; i < 1354; ++i) fields.push_back({"F" + std::to_string(i), QnString, 1, 0});
  int32_t pageSize = -1;
  const int16_t h = Make(fields, pageSize, 0, 0);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(pageSize, 65024);
  EXPECT_EQ(FileLong(path, layout::hdr::kDefPageCount), 1);
  const int32_t first = FileLong(path, layout::hdr::kFirstDefPage);
  // A page begins with its kind, so the word at first x page size tells whether the header points
  // at a definition page. The product is taken in 64 bits because page numbers times 65024 soon
  // exceed 32.
  EXPECT_EQ(FileWord(path, int64_t{first} * pageSize), layout::kind::kRecordDef);
  ASSERT_EQ(SelectHandle(h, "", false, true), 0);
  const auto& table = *QnGetWorkingState().fields;
  ASSERT_EQ(table.size(), 1354u);
  EXPECT_EQ(table[1353].name, "F1353");
  // Each field is one byte long, so its offset equals its index.
  EXPECT_EQ(table[1353].offset, 1353);
  // The table also keeps where each definition lies in the file: the start of its page, then the
  // start of the entries, then 1353 entries before this one.
  EXPECT_EQ(table[1353].definitionPosition,
            int64_t{first} * pageSize + layout::recdef::kEntries + 1353 * layout::fielddef::kSize);
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace
