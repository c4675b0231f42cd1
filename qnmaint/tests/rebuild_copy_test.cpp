// The copy of -REBuild after a count check that succeeded: it copies what
// the check read, with the same messages, whether it takes the records the
// check kept (records without variable-length portions) or reads the
// source again (records with them), also when some reads of the check
// failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcheck.h"
#include "format/bytes.h"
#include "format/layout.h"
#include "program_runner.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

namespace bytes = quarn::detail::bytes;
namespace layout = quarn::detail::layout;

// Each record's bytes and portion, in physical order.
std::vector<std::string> Cards(const std::string& file, bool withPortions) {
  std::vector<std::string> cards;
  int16_t handle = 0, err = 0;
  QnOpen(file, handle, err);
  EXPECT_EQ(err, 0) << file;
  const int32_t length = QnGetRecordLength(handle);
  QnSetIndex(handle, "", err);
  while (err == 0 && QnEof(handle) == 0) {
    std::string record(static_cast<size_t>(length), '\0');
    QnGetRecord(handle, record.data(), 0, err);
    std::string portion;
    if (err == 0 && withPortions) QnGetVar(handle, portion, 0, err);
    if (err == 0) cards.push_back(record + "|" + portion);
    QnNext(handle, err);
  }
  QnCloseAll();
  return cards;
}

void SetRecordCount(const std::string& file, int32_t count) {
  std::string image = ReadWholeFile(file);
  bytes::PutLong(reinterpret_cast<uint8_t*>(image.data()), layout::hdr::kActiveRecords, count);
  WriteWholeFile(file, image);
}

// Four cards, the second of which no longer matches its CRC-32, in a
// header that counts three: the check in physical order reads three, as
// the header says, and fails on one read; the copy skips that one again.
TEST(RebuildCopy, TheCopyMeetsWhatTheCheckMet) {
  for (const bool withPortions : {false, true}) {
    SCOPED_TRACE(withPortions ? "with portions: read again" : "without portions: kept");
    ScratchDir dir;
    CreateFromDescription(dir.path(), "r.dat", "r.des",
                          std::string("#FIELDS\nNAME QNSTRING 10\nCITY QNSTRING 10\nID QNAUTO 100\n") +
                              (withPortions ? "NOTE QNVARIABLE\n" : "") +
                              "#INDEX\nNAME UNIQUE\nBYCITY CITY NAME\n");
    const std::string portions = withPortions ? ",NOTE" : "";
    const auto card = [&](const std::string& values, const std::string& note) {
      return values + (withPortions ? ",\"" + note + "\"" : "") + "\r\n";
    };
    WriteWholeFile(dir.File("r.IMP"), "NAME,CITY,ID" + portions + "\r\n" + card("ACME,BOSTON,0", "first") +
                                          card("APEX,AUSTIN,0", "second") +
                                          card("ZED,DOVER,0", std::string(700, 'z')) +
                                          card("ZORRO,ELY,0", ""));
    ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "r.dat", "r.IMP"}).exitCode, 0);
    std::string image = ReadWholeFile(dir.File("r.dat"));
    const size_t apex = image.find("APEX      AUSTIN");
    ASSERT_NE(apex, std::string::npos);
    image[apex + 3] = 'Y';
    WriteWholeFile(dir.File("r.dat"), image);
    SetRecordCount(dir.File("r.dat"), 3);

    const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Body(r.output),
              "Examining file: r.dat\n"
              "Rebuilding database r.dat. Output file: out.dat.\n"
              "Creating new Quarn file: out.dat\n"
              "File successfully created.\n"
              "Creating 2 indices...\n"
              "    NAME...Ok!\n"
              "    BYCITY...Ok!\n"
              "Checking 3 records in Null index ....\n"
              "Error-32 retrieving record 1         Processing: 3 \n"
              "Copying 3 records to out.dat.\n"
              "\n"
              "Error-32 retrieving record 2 . Skipping..\n"
              "Processing # 4 \n"
              "Setting AutoIncrement field ID to a value of 104 \n"
              "\n"
              "Rebuild complete! Successfully copied 3 records.\n");
    std::vector<std::string> expected = Cards(dir.File("r.dat"), withPortions);
    EXPECT_EQ(Cards(dir.File("out.dat"), withPortions), expected);
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_DATABASE_SOUND(dir.File("out.dat"));
  }
}

// More cards than one block of kept records holds (blocks of 4 MB, cards
// of 1,012 bytes): the copy takes every one from its place in the blocks,
// in the order the check read them.
TEST(RebuildCopy, KeptRecordsAcrossBlocksAreCopiedInOrder) {
  constexpr int kCards = 9000;
  ScratchDir dir;
  CreateFromDescription(dir.path(), "b.dat", "b.des",
                        "#FIELDS\nNAME QNSTRING 12\nA QNSTRING 250\nB QNSTRING 250\nC QNSTRING 250\n"
                        "D QNSTRING 250\n#INDEX\nNAME UNIQUE\n");
  std::string text = "NAME,A,B,C,D\r\n";
  for (int i = 0; i < kCards; ++i) {
    const std::string n = std::to_string(i);
    text += "C" + n + ",a" + n + ",b" + n + ",c" + n + "," +
            std::string(200, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  WriteWholeFile(dir.File("b.IMP"), text);
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "b.dat", "b.IMP"}).exitCode, 0);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "b.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied " + std::to_string(kCards) + " records."),
            std::string::npos)
      << r.output;
  const std::vector<std::string> expected = Cards(dir.File("b.dat"), false);
  EXPECT_EQ(expected.size(), static_cast<size_t>(kCards));
  EXPECT_EQ(Cards(dir.File("out.dat"), false), expected);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
}

}  // namespace
