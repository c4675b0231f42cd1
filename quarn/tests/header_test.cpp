// QnGetHeader: the 25 header values and 2 texts of a database file.
#include <gtest/gtest.h>

#include "dbcheck.h"
#include "engine_fixture.h"
#include "format/layout.h"

using namespace quarn::detail;

namespace {

class GetHeader : public EngineTest {};

TEST_F(GetHeader, ReportsEveryHeaderValueOfACreatedDatabase) {
  std::vector<QnFieldDef> fields = CardFields();
  int32_t pageSize = -1, preAllocation = 5000;
  int16_t h = 0, err = 0;
  const std::string path = dir.File("cards.dat");
  QnCreate(path, pageSize, preAllocation, fields, 4, h, err);
  ASSERT_EQ(err, 0);
  AddRecord(h, 'c');
  std::vector<int32_t> header(25, -99);
  std::vector<std::string> texts;
  ASSERT_EQ(QnGetHeader(path, header, texts), 0);
  // kind, link, page size, busy, open count (the creating handle and the
  // look's own open),
  // reserved, reserved, record length, fields, var flag, definition page and
  // count, index page and count, free pages (2 taken by the record: 3, 4),
  // data chain, slot chain, heap chain, records, heap directory entries.
  const std::vector<int32_t> expected = {0, 0, 1536, 0, 2, 0, 0, 692, 9, 0, 0, 0, 0, 0,
                                         3, 2, 2, 2, 1, 2, 1, 0, 0, 1, 4};
  EXPECT_EQ(header, expected);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(2, '\0'));
  EXPECT_EQ(texts[1].size(), 64u);
  EXPECT_EQ(QnTrimText(texts[1]), QnDefaultDatabaseId);
  EXPECT_EQ(FileWord(path, layout::hdr::kOpenCount), 1) << "the look opens and closes";
  QnClose(h);
  EXPECT_DATABASE_SOUND(path);
}

TEST_F(GetHeader, RefusesAShortArrayAndAMissingFile) {
  std::vector<int32_t> shortArray(24);
  std::vector<std::string> texts;
  const std::string missing = dir.File("missing.dat");
  EXPECT_EQ(QnGetHeader(missing, shortArray, texts), QnErrTableFull);
  std::vector<int32_t> header(25);
  EXPECT_EQ(QnGetHeader(missing, header, texts), QnErrCannotOpen);
  EXPECT_EQ(QnFileExists(missing), 0) << "no file is created";
  const std::string foreign = dir.File("foreign.dat");
  WriteWholeFile(foreign, std::string(512, 'x'));
  EXPECT_EQ(QnGetHeader(foreign, header, texts), QnErrBadPageKind);
}

}  // namespace
