// The field definitions an insert works with: taken again from the stored
// bytes by every insert, whatever changed them since the one before (the
// bytes of an entry, another program's auto-increment counter, another
// database's inserts in between), with the definitions in the header page
// and in record-definition pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbcheck.h"
#include "engine_fixture.h"
#include "format/bytes.h"
#include "format/layout.h"

namespace {

namespace layout = quarn::detail::layout;
namespace bytes = quarn::detail::bytes;

class InsertDefinitions : public EngineTest {
 protected:
  // The fields an insert last loaded (the engine's work table).
  static const std::vector<QnFieldEntry>& Loaded() { return *QnGetWorkingState().fields; }

  // Inserts a record of the handle's length (zeros: the auto-increment
  // field gets the next number); the number it got, or the insert's code.
  static int32_t InsertNumbered(int16_t handle, int32_t numberOffset, int16_t& err) {
    std::vector<uint8_t> record(static_cast<size_t>(QnGetRecordLength(handle)), 0);
    QnInsert(handle, record.data(), 0, err);
    return bytes::GetLong(record.data(), numberOffset);
  }
};

// Filler fields that push the definitions out of the header page, which
// holds at most 1350, into a record-definition page.
std::vector<QnFieldDef> Fields(bool inDefinitionPages) {
  std::vector<QnFieldDef> fields = {{"A", QnString, 5, 0}, {"B", QnString, 5, 0}, {"N", QnAuto, 0, 0}};
  if (inDefinitionPages)
    for (int i = 0; i < 1351; ++i) fields.push_back({"F" + std::to_string(i), QnString, 1, 0});
  return fields;
}

TEST_F(InsertDefinitions, EveryInsertSeesTheStoredDefinitionsAsTheyAreNow) {
  for (const bool inDefinitionPages : {false, true}) {
    SCOPED_TRACE(inDefinitionPages ? "definitions in record-definition pages" : "definitions in the header");
    QnCloseAll();
    const std::string name = inDefinitionPages ? "pages.dat" : "header.dat";
    const std::string path = dir.File(name);
    const int16_t h = Create(name, Fields(inDefinitionPages), -1);
    EXPECT_EQ(FileLong(path, layout::hdr::kDefPageCount) != 0, inDefinitionPages);
    int16_t err = 0;
    EXPECT_EQ(InsertNumbered(h, 10, err), 1);
    ASSERT_EQ(err, 0);
    ASSERT_GE(Loaded().size(), 3u);
    const int64_t b = Loaded()[1].definitionPosition;
    EXPECT_EQ(Loaded()[1].name, "B");

    // A renamed field: the next insert's table has the new name.
    PutFileWord(path, b + layout::fielddef::kName, 'Q');
    EXPECT_EQ(InsertNumbered(h, 10, err), 2);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(Loaded()[1].name, "Q");

    // A length that runs past the record is refused, and the insert stores
    // nothing; put back, it is taken again.
    PutFileLong(path, b + layout::fielddef::kLength, 6);
    InsertNumbered(h, 10, err);
    EXPECT_EQ(err, QnErrBadPageKind);
    EXPECT_TRUE(Loaded().empty());
    PutFileLong(path, b + layout::fielddef::kLength, 5);
    EXPECT_EQ(InsertNumbered(h, 10, err), 3);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(QnRecordCount(h), 3);

    // Another program sets the counter between two inserts.
    ChildProcess other([&](ChildProcess&) {
      int16_t handle = 0, code = 0;
      QnOpen(path, handle, code);
      if (code != 0) return 1;
      // The database opened last is the one the counter belongs to.
      code = QnSetAutoValue("N", 40);
      QnClose(handle);
      return code == 0 ? 0 : 2;
    });
    ASSERT_EQ(other.Join(), 0);
    EXPECT_EQ(InsertNumbered(h, 10, err), 41);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(Loaded()[2].autoValue, 40) << "the counter as the insert found it";
    QnClose(h);
    EXPECT_DATABASE_SOUND(path);
  }
}

// Inserts into two databases of different fields, one after the other:
// each gets its own table and its own numbers.
TEST_F(InsertDefinitions, DatabasesTakeTurnsWithTheirOwnTables) {
  const int16_t one = Create("one.dat", {{"N", QnAuto, 0, 0}, {"TEXT", QnString, 8, 0}}, 512);
  const int16_t two = Create("two.dat", {{"CODE", QnString, 6, 0}, {"M", QnAuto, 0, 0}}, 512);
  for (int32_t round = 1; round <= 3; ++round) {
    int16_t err = 0;
    EXPECT_EQ(InsertNumbered(one, 0, err), round);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(Loaded().size(), 2u);
    EXPECT_EQ(Loaded()[0].name, "N");
    EXPECT_EQ(Loaded()[1].offset, 4);
    EXPECT_EQ(InsertNumbered(two, 6, err), round);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(Loaded().size(), 2u);
    EXPECT_EQ(Loaded()[0].name, "CODE");
    EXPECT_EQ(Loaded()[1].offset, 6);
  }
  QnClose(one);
  QnClose(two);
  EXPECT_DATABASE_SOUND(dir.File("one.dat"));
  EXPECT_DATABASE_SOUND(dir.File("two.dat"));
}

}  // namespace
