// After a program ran out of disk the file still consists of whole pages:
// a page write cut short must not leave a fragment of a page at the end.
#include <gtest/gtest.h>

#include "dbcheck.h"
#include "disk_full.h"

namespace {

TEST(DiskFull, LeavesAFileOfWholePages) {
  for (const int32_t margin : {700, 1536, 3000, 5000, 9000}) {
    ScratchDir dir;
    const std::string path = diskfull::MakeDatabase(dir);
    ASSERT_EQ(diskfull::RunOutOfDisk(path, margin), 0) << margin;
    EXPECT_DATABASE_SOUND(path);
  }
}

}  // namespace
