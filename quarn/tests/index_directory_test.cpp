// The index directory of a database and the use of an index given back
// when its handle closes.
#include <gtest/gtest.h>

#include "dbcheck.h"
#include "engine_fixture.h"
#include "api/handles.h"
#include "format/layout.h"

using namespace quarn::detail;

namespace {

// Tests the list of index names that SelectHandle loads and the use count that a handle gives back
// on closing. SetUp creates one database with three one-segment indexes, and the tests read or
// patch their entries directly in the file. The positions assume pages of 1536 bytes and entries
// of 80, so a change to the fields or segments must keep both true.
class IndexDirectory : public EngineTest {
 protected:
  void SetUp() override {
    handle = Create("i.dat", CardFields(), -1);
    const std::pair<const char*, const char*> indexes[] = {{"NAME", "NAME"}, {"City", "CITY"}, {"zip", "ZIP"}};
    for (const auto& [name, field] : indexes) {
      int16_t err = 0;
      QnCreateIndex(handle, name, 0, {field}, err);
      ASSERT_EQ(err, 0) << name;
    }
  }
  int16_t UseCount(int entry) {
    const int32_t page = FileLong(path, layout::hdr::kIndexDefPage);
    // One-segment entries are 80 bytes.
    return FileWord(path, int64_t{page} * 1536 + layout::idxpage::kEntries + entry * 80 +
                              layout::idxdef::kUseCount);
  }
  int16_t handle = 0;
  std::string path = dir.File("i.dat");
};

TEST_F(IndexDirectory, NamesComeInEntryOrder) {
  ASSERT_EQ(SelectHandle(handle, "", true, false), 0);
  EXPECT_EQ(*QnGetWorkingState().indexNames, (std::vector<std::string>{"NAME", "City", "zip"}));
  // An entry whose segment count runs past the page.
  const int32_t page = FileLong(path, layout::hdr::kIndexDefPage);
  // 200 segments of 16 bytes need 3200 bytes, more than a page. The entry before this one is still
  // good, yet the name list must come back empty, not partly filled.
  PutFileWord(path, int64_t{page} * 1536 + layout::idxpage::kEntries + 80 + layout::idxdef::kSegmentCount,
              200);
  EXPECT_EQ(SelectHandle(handle, "", true, false), QnErrBadPageKind);
  EXPECT_TRUE(QnGetWorkingState().indexNames->empty());
  // City has one segment; its true count is restored before the fixture ends.
  PutFileWord(path, int64_t{page} * 1536 + layout::idxpage::kEntries + 80 + layout::idxdef::kSegmentCount, 1);
}

TEST_F(IndexDirectory, ClosingGivesBackTheUseOfTheCurrentIndex) {
  int16_t err = 0;
  QnSetIndex(handle, "city", err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(QnGetIndexName(handle), "city");
  EXPECT_EQ(UseCount(1), 1);
  // The index is still selected here, so closing alone has to lower its count.
  QnClose(handle);
  EXPECT_EQ(UseCount(1), 0);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 0);
  EXPECT_DATABASE_SOUND(path);
}

}  // namespace
