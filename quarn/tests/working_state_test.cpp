// The working state programs read: after a selection that names an index,
// that index's definition is in view.
#include <gtest/gtest.h>

#include "api/handles.h"
#include "record_db.h"

using namespace quarn::detail;

namespace {

TEST(WorkingState, ShowsTheIndexTheLastSelectionNamed) {
  ScratchDir dir;
  testdb::Database db(dir);
  db.Index("BYNUM", {"num", "name"}, true);
  ASSERT_EQ(SelectHandle(db.handle(), "bynum", false, false), 0);
  const QnLoadedIndex index = QnGetWorkingState().index;
  EXPECT_EQ(index.name, "bynum");
  EXPECT_TRUE(index.unique);
  ASSERT_EQ(index.segments.size(), 2u);
  EXPECT_EQ(index.segments[0].offset, testdb::kNumOffset);
  EXPECT_EQ(index.segments[0].type, QnLong);
  EXPECT_EQ(index.segments[1].length, testdb::kNameLength);

  ASSERT_EQ(SelectHandle(db.handle(), "", false, false), 0);
  EXPECT_EQ(QnGetWorkingState().index.name, "");
}

}  // namespace
