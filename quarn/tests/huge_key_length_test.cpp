// A definition entry whose key length is near the largest 32-bit value
// (a damaged file): selecting the index must answer with a code. The node
// capacities are computed from that key length before it is checked, and
// key length + 4 (and + 8) overflow a signed 32-bit sum.
#include <gtest/gtest.h>

#include <climits>

#include "engine_fixture.h"
#include "format/layout.h"
#include "record_db.h"

using namespace quarn::detail;

namespace {

TEST(DamagedIndexDefinition, WithAHugeKeyLengthIsRefusedWithoutOverflow) {
  for (const int32_t keyLength : {INT32_MAX, INT32_MAX - 3, INT32_MAX - 7}) {
    ScratchDir dir;
    testdb::Database db(dir);
    db.Index("num", {"num"});
    db.Insert({"A", 1});
    db.Close();
    const int32_t pageSize = FileLong(db.path(), layout::hdr::kPageSize);
    const int32_t defPage = FileLong(db.path(), layout::hdr::kIndexDefPage);
    PutFileLong(db.path(),
                int64_t{defPage} * pageSize + layout::idxpage::kEntries + layout::idxdef::kKeyLength,
                keyLength);
    int16_t handle = 0, err = 0;
    QnOpen(db.path(), handle, err);
    ASSERT_EQ(err, 0);
    QnSetIndex(handle, "num", err);
    EXPECT_EQ(err, QnErrBadPageKind) << keyLength;
    QnClose(handle);
  }
}

}  // namespace
