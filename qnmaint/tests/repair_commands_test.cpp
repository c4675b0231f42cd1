// Clone, rebuild (also of damaged files), reset and the auto-increment
// counters, on the real program and, where the disk must look full, in
// this process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "format/bytes.h"
#include "dbcheck.h"
#include "dispatch.h"
#include "format/layout.h"
#include "program_runner.h"
#include "quarn/quarn.h"
#include "recording_console.h"
#include "scratch.h"

namespace bytes = quarn::detail::bytes;
namespace layout = quarn::detail::layout;

namespace {

// Each test builds a database in a scratch directory of its own, may damage its bytes on disk,
// runs a maintenance command and then judges the printed text, the exit code and the files left
// behind. Damage is done by reading the whole file into a string, changing bytes at offsets from
// the layout constants or at a text that was searched for, and writing the string back. The engine
// linked into the test inspects the result, through Header, NextInsertId or direct calls. An
// opened file stays open until QnCloseAll, which therefore comes before a file is patched or
// handed to the program.
const char* const kDescription =
    "#FIELDS\nNAME QNSTRING 10\nCITY QNSTRING 10\nID QNAUTO 100\n"
    "#INDEX\nNAME UNIQUE\nBYCITY CITY NAME\n";

// r.dat with three cards; their IDs are 100, 101 and 102.
void MakeDatabase(const ScratchDir& dir, const std::string& name = "r.dat") {
  CreateFromDescription(dir.path(), name, "r.des", kDescription);
  // An ID of 0 asks for the next counter value. The counter starts at 100, so the three rows take
  // 100 to 102 and leave it at 103, the number that later checks expect.
  WriteWholeFile(dir.File("r.IMP"), "NAME,CITY,ID\r\nACME,BOSTON,0\r\nAPEX,AUSTIN,0\r\nZED,DOVER,0\r\n");
  const ProgramResult r = RunQnmaint(dir.path(), {"-IMP", name, "r.IMP"});
  // A failed ASSERT returns from this helper only; the calling test goes on with whatever file
  // there is.
  ASSERT_NE(r.output.find("Finished!"), std::string::npos) << r.output;
}

// Reads the header through the engine into 25 numbers and two texts. The tests use element 2 for
// the page size, 3 for the busy flag, 4 for the open count, 13 for the number of indexes and 23
// for the number of records. A failed read is reported with EXPECT, because ASSERT cannot be used
// in a function that returns a value.
std::vector<int32_t> Header(const std::string& file) {
  std::vector<int32_t> h(25);
  std::vector<std::string> texts(2);
  QnReplaceDatabaseId(" ");
  EXPECT_EQ(QnGetHeader(file, h, texts), 0);
  // QnGetHeader leaves the file open and counted in the header's open count, so it is closed
  // before anything else touches it.
  QnCloseAll();
  return h;
}

// The ID that the next insert into file receives.
int32_t NextInsertId(const std::string& file) {
  int16_t handle = 0, err = 0;
  QnOpen(file, handle, err);
  EXPECT_EQ(err, 0);
  // The record is 24 bytes: NAME at 0, CITY at 10 and the 4-byte ID at 20.
  std::string record(24, ' ');
  // The insert is real: it adds a record and uses up an ID, so a record count has to be checked
  // before this call. NAME has a unique index and the card is the same each time, so one call per
  // file is the limit.
  std::memcpy(record.data(), "NEWCARD", 7);
  // A zero ID makes the engine assign one. It writes the number back into this buffer, where it is
  // read after the insert.
  std::memset(record.data() + 20, 0, 4);
  QnInsert(handle, record.data(), 0, err);
  EXPECT_EQ(err, 0);
  int32_t id = 0;
  std::memcpy(&id, record.data() + 20, 4);
  QnCloseAll();
  return id;
}

// Overwrites the first occurrence of from with to, but only for the length of to. The file keeps
// its size as long as to is no longer than from, and from may carry extra text that merely pins
// down the place.
void PatchFile(const std::string& file, const std::string& from, const std::string& to) {
  std::string bytes = ReadWholeFile(file);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, to.size(), to);
  WriteWholeFile(file, bytes);
}

}  // namespace

TEST(RepairCommands, CloneCopiesTheSchemaWithoutRecords) {
  ScratchDir dir;
  MakeDatabase(dir);
  const ProgramResult r = RunQnmaint(dir.path(), {"-CLO", "r.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output),
            "Examining file: r.dat\n"
            "Creating new Quarn file: r.CLO\n"
            "File successfully created.\n"
            "Creating 2 indices...\n"
            "    NAME...Ok!\n"
            "    BYCITY...Ok!\n");
  // Element 2 shows that the page size was taken over, 13 that both indexes exist and 23 that no
  // card came along.
  const std::vector<int32_t> source = Header(dir.File("r.dat")), clone = Header(dir.File("r.CLO"));
  EXPECT_EQ(clone[2], source[2]);
  EXPECT_EQ(clone[13], 2);
  EXPECT_EQ(clone[23], 0);
  EXPECT_DATABASE_SOUND(dir.File("r.CLO"));

  // A third word names the output file in place of r.CLO, and /Page overrides the source's page
  // size. The surplus word at the end does not stop the command.
  const ProgramResult forced = RunQnmaint(dir.path(), {"-CLO", "r.dat", "big.dat", "/Page:2048", "extra"});
  EXPECT_NE(forced.output.find("Creating new Quarn file: big.dat\nPage size forced to: 2048 \n"),
            std::string::npos)
      << forced.output;
  EXPECT_EQ(Header(dir.File("big.dat"))[2], 2048);
  EXPECT_DATABASE_SOUND(dir.File("big.dat"));
}

TEST(RepairCommands, RebuildOfAnIntactDatabase) {
  ScratchDir dir;
  MakeDatabase(dir);
  // The database is moved below the working directory to show that the default output, r.REB, is
  // created in the working directory and not beside its source.
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(rename(dir.File("r.dat").c_str(), dir.File("sub/r.dat").c_str()), 0);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "./sub/r.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output),
            "Examining file: ./sub/r.dat\n"
            "Rebuilding database ./sub/r.dat. Output file: r.REB.\n"
            "Creating new Quarn file: r.REB\n"
            "File successfully created.\n"
            "Creating 2 indices...\n"
            "    NAME...Ok!\n"
            "    BYCITY...Ok!\n"
            "Checking 3 records in Null index ....Processing: 3 \n"
            "Copying 3 records to r.REB.\n"
            "\n"
            "Processing # 3 \n"
                "Setting AutoIncrement field ID to a value of 103 \n"
                "\n"
                "Rebuild complete! Successfully copied 3 records.\n");
  EXPECT_DATABASE_SOUND(dir.File("r.REB"));
  // This comes before NextInsertId, whose insert would raise the count to 4.
  EXPECT_EQ(Header(dir.File("r.REB"))[23], 3);
  EXPECT_EQ(NextInsertId(dir.File("r.REB")), 103);
  // The source still hands out 103 as well, so the rebuild used up none of its IDs.
  EXPECT_EQ(NextInsertId(dir.File("sub/r.dat")), 103);
}

TEST(RepairCommands, RebuildSkipsADamagedRecord) {
  ScratchDir dir;
  MakeDatabase(dir);
  // Only one byte changes, X to Y. The search text has NAME directly followed by CITY, as in the
  // record, whereas BYCITY lists CITY before NAME, so the patch is aimed at the data and not at a
  // key.
  PatchFile(dir.File("r.dat"), "APEX      AUSTIN", "APEY");
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"});
  // A skipped record does not make the command fail; the exit code stays 0 and the loss shows only
  // in the text and in the new file's count of 2.
  EXPECT_EQ(r.exitCode, 0);
  // No order reaches the header's three records: the page scan finds the
  // two intact ones and names the slot whose bytes its CRC no longer fits.
  EXPECT_NE(r.output.find("Scanning all pages for records... 2 found.\n"
                          "Copying 2 records to out.dat.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Record 2 is corrupt. Skipping...\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 2 records.\n"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
  EXPECT_EQ(Header(dir.File("out.dat"))[23], 2);
}

TEST(RepairCommands, RebuildWithAWrongRecordCountSalvagesTheMost) {
  ScratchDir dir;
  MakeDatabase(dir);
  std::string bytes = ReadWholeFile(dir.File("r.dat"));
  // The local string does not hide the namespace alias of the same name, since a name before :: is
  // looked up only among namespaces, types and templates. The header now claims 5 records while 3
  // exist, so no order can reach the claimed number.
  bytes::PutLong(reinterpret_cast<uint8_t*>(bytes.data()), layout::hdr::kActiveRecords, 5);
  WriteWholeFile(dir.File("r.dat"), bytes);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string mismatch =
      "\nRecord count mismatch! 5 records indicated in header, but 3 \n"
      "records were fetched upon reaching end of file! Trying another index...\n\n";
  size_t mismatches = 0;
  // Each search resumes one character past the last match, so repeated messages are counted one by
  // one.
  for (size_t at = r.output.find(mismatch); at != std::string::npos; at = r.output.find(mismatch, at + 1))
    ++mismatches;
  EXPECT_EQ(mismatches, 3u) << r.output;  // physical order and both indexes
  // None reaches the header's count: every page is scanned instead.
  EXPECT_NE(r.output.find("Scanning all pages for records... 3 found.\n"
                          "Copying 3 records to out.dat.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 3 records.\n"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
}

TEST(RepairCommands, RebuildNeedsRoomForTheCopy) {
  ScratchDir dir;
  MakeDatabase(dir);
  const int64_t size = static_cast<int64_t>(ReadWholeFile(dir.File("r.dat")).size());
  // The probe is a setting of this process and would not reach a separately started program, which
  // is why the command is run through RunMaintenance here.
  QnSetDiskFreeProbe([](const std::string&) { return int64_t{1000}; });
  RecordingConsole con;
  const int exitCode = RunMaintenance(con, {"-REB", dir.File("r.dat"), dir.File("out.dat")});
  // The probe is removed before the first check, so it cannot affect the tests that follow in this
  // process.
  QnSetDiskFreeProbe(nullptr);
  EXPECT_EQ(exitCode, 1);
  // The room required is the source file's own size, and the directory is printed with a trailing
  // slash.
  EXPECT_NE(con.output.find("Insufficient disk space on the drive of " + dir.path() +
                            "/ for output file.\n" + std::to_string(size) +
                            " bytes are required but only 1000 bytes are available.\n"),
            std::string::npos)
      << con.output;
  // The refusal comes before the output file is created, so nothing is left behind.
  EXPECT_EQ(QnFileExists(dir.File("out.dat")), 0);
}

TEST(RepairCommands, ResetClearsWhatACrashedProgramLeft) {
  ScratchDir dir;
  MakeDatabase(dir);
  std::string bytes = ReadWholeFile(dir.File("r.dat"));
  // This points into the string's own buffer, so the edits below land in bytes directly. The
  // string must not be resized while the pointer is in use.
  auto* page = reinterpret_cast<uint8_t*>(bytes.data());
  bytes::PutWord(page, layout::hdr::kBusyFlag, -1);
  bytes::PutWord(page, layout::hdr::kOpenCount, 3);
  // The record lock count in the slot of the first card.
  const auto lockCount = static_cast<int32_t>(bytes.find("ACME      BOSTON")) -
                         layout::slot::kData + layout::slot::kLockCount;
  // lockCount is an offset from the start of the file, not within a page: the position of the
  // card's data, back to the start of its slot, then on to the count. It fits here because page
  // points at the file's first byte.
  bytes::PutWord(page, lockCount, 2);
  WriteWholeFile(dir.File("r.dat"), bytes);
  const ProgramResult r = RunQnmaint(dir.path(), {"-RES", "r.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output), "Examining file: r.dat\nDatabase successfully reset.\n");
  const std::vector<int32_t> h = Header(dir.File("r.dat"));
  EXPECT_EQ(h[3], 0);
  EXPECT_EQ(h[4], 1);  // the header read above has it open
  const std::string after = ReadWholeFile(dir.File("r.dat"));
  EXPECT_EQ(bytes::GetWord(reinterpret_cast<const uint8_t*>(after.data()), lockCount), 0);
  EXPECT_DATABASE_SOUND(dir.File("r.dat"));
}

TEST(RepairCommands, AutoIncrementCounters) {
  ScratchDir dir;
  MakeDatabase(dir);
  CreateFromDescription(dir.path(), "plain.dat", "plain.des", "#FIELDS\nNAME QNSTRING 4\n");
  // The steps share one database and depend on their order: the import leaves 103, the second step
  // sets 500, and the rest must leave it there. Asking twice shows that reading the counter does
  // not advance it. Words are upper-cased before use, hence 1E12 in the message, and that value is
  // far above the 32-bit maximum of 2147483647.
  const struct {
    std::vector<std::string> args;
    const char* output;
  } steps[] = {
      {{"-AUT", "r.dat"}, "Current auto increment value for \"ID\" is 103 \n"},
      {{"-AUT", "r.dat", "id", "500"}, "Setting field \"ID\" to a value of 500 \n"},
      {{"-AUT", "r.dat", "ID"}, "Current auto increment value for \"ID\" is 500 \n"},
      {{"-AUT", "r.dat", "ID"}, "Current auto increment value for \"ID\" is 500 \n"},
      {{"-AUT", "r.dat", "name"}, "NAME is not an auto increment field!\n"},
      {{"-AUT", "r.dat", "nope"}, "NOPEis not a valid field in this database.\n"},
      {{"-AUT", "r.dat", "ID", "1e12"}, "Value '1E12' is out of range for field \"ID\".\n"},
      {{"-AUT", "plain.dat"}, "There are no auto increment fields defined in this database.\n"},
  };
  for (const auto& step : steps) {
    const ProgramResult r = RunQnmaint(dir.path(), step.args);
    // Refused requests also exit with 0 here; only the text tells them from successes.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Body(r.output), "Examining file: " + step.args[1] + "\n" + step.output);
  }
  // The insert receives 500 itself, so the counter holds the next ID to give out and not the last
  // one given.
  EXPECT_EQ(NextInsertId(dir.File("r.dat")), 500);
  EXPECT_DATABASE_SOUND(dir.File("r.dat"));
}

TEST(RepairCommands, EscThenYStopsARebuildWhileItChecks) {
  ScratchDir dir;
  MakeDatabase(dir);
  // The hex escape ends before y, which is not a hex digit, so the input is two characters: Esc
  // and the answer.
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"}, "\x1by");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("Checking 3 records in Null index ....\n"
                          "                                Abort? (y/N) Y\n"),
            std::string::npos)
      << r.output;
  // The run ended while records were still being counted, before the copy began.
  EXPECT_EQ(r.output.find("Copying"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("r.dat"));
}

TEST(RepairCommands, RebuildSalvagesThroughAnIndexWhenTheDataChainIsCut) {
  ScratchDir dir;
  // Two records a page: the data-page chain has three pages.
  CreateFromDescription(dir.path(), "big.dat", "big.des",
                        "#PAGESIZE 1024\n#FIELDS\nNAME QNSTRING 10\nPAD QNSTRING 490\n"
                        "#INDEX\nNAME\n");
  // Five records of 500 bytes fill the pages as 2, 2 and 1. Without a file name, -IMP takes
  // big.IMP.
  WriteWholeFile(dir.File("big.IMP"), "NAME\r\nA\r\nB\r\nC\r\nD\r\nE\r\n");
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "big.dat"}).exitCode, 0);
  std::string bytes = ReadWholeFile(dir.File("big.dat"));
  auto* file = reinterpret_cast<uint8_t*>(bytes.data());
  // Physical order runs from the oldest data page (the chain's tail) along
  // the pages' previous links: cut the first of those links.
  const int32_t oldestPage = bytes::GetLong(file, layout::hdr::kLastDataPage);
  // Page 0 holds the header, so a zero here would make the patch below hit the header instead of a
  // data page.
  ASSERT_GT(oldestPage, 0);
  const int32_t pageSize = bytes::GetLong(file, layout::hdr::kPageSize);
  // A page's offset is its number times the page size. With this link at 0 the walk ends after the
  // oldest page, having seen 2 of the 5 records.
  bytes::PutLong(file, oldestPage * pageSize + layout::datapage::kPrev, 0);
  WriteWholeFile(dir.File("big.dat"), bytes);

  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "big.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Record count mismatch! 5 records indicated in header, but 2 \n"),
            std::string::npos)
      << r.output;
  // The NAME index does not depend on the cut chain. It reaches all 5 records, which matches the
  // header, so the copy goes through it.
  EXPECT_NE(r.output.find("Checking 5 records in NAME index ...."), std::string::npos);
  EXPECT_NE(r.output.find("Copying 5 records to out.dat.\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 5 records.\n"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
}

TEST(RepairCommands, RebuildOfADatabaseWithoutIndexesAndAWrongCountCopiesInPhysicalOrder) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "p.dat", "p.des", "#FIELDS\nNAME QNSTRING 10\n");
  WriteWholeFile(dir.File("p.IMP"), "NAME\r\nA\r\nB\r\nC\r\n");
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "p.dat"}).exitCode, 0);
  std::string bytes = ReadWholeFile(dir.File("p.dat"));
  // The header claims 7 records but 3 exist. Physical order falls short, and without an index to
  // try next the rebuild goes on to the page scan.
  bytes::PutLong(reinterpret_cast<uint8_t*>(bytes.data()), layout::hdr::kActiveRecords, 7);
  WriteWholeFile(dir.File("p.dat"), bytes);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "p.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Scanning all pages for records... 3 found.\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 3 records.\n"), std::string::npos);
  EXPECT_EQ(Header(dir.File("out.dat"))[23], 3);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
}

TEST(RepairCommands, RebuildGivesAFieldWhoseStoredLengthItsTypeCannotHaveItsTypesSize) {
  ScratchDir dir;
  // NAME 6, X 4 bytes, CITY 3; then X's type becomes a 10-byte one, so
  // the stored lengths (and the header's record length of 13) no longer
  // match the types.
  std::vector<QnFieldDef> fields = {{"NAME", QnString, 6, 0}, {"X", QnLong, 0, 0}, {"CITY", QnString, 3, 0}};
  int32_t pageSize = 0, preAllocation = 0;
  int16_t handle = 0, err = 0;
  QnCreate(dir.File("s.dat"), pageSize, preAllocation, fields, 0, handle, err);
  ASSERT_EQ(err, 0);
  // Each literal is copied into a string because QnInsert takes a writable buffer. The 13 bytes
  // are NAME, four raw bytes for X, and CITY.
  for (std::string record : {"ACME  wxyzBOS", "APEX  1234AUS"}) {
    QnInsert(handle, record.data(), 0, err);
    ASSERT_EQ(err, 0);
  }
  int16_t indexErr = 0;
  QnCreateIndex(handle, "CITY", 0, {"CITY"}, indexErr);
  ASSERT_EQ(indexErr, 0);
  QnCloseAll();
  std::string bytes = ReadWholeFile(dir.File("s.dat"));
  // X is the second field, so its type lies one definition size past the start of the field table.
  const int32_t typeAt = layout::hdr::kFieldDefs + layout::fielddef::kSize + layout::fielddef::kType;
  // Checking the old value first proves that the offset is right before it is overwritten.
  ASSERT_EQ(bytes::GetWord(reinterpret_cast<const uint8_t*>(bytes.data()), typeAt), QnLong);
  bytes::PutWord(reinterpret_cast<uint8_t*>(bytes.data()), typeAt, IEEEx);
  WriteWholeFile(dir.File("s.dat"), bytes);

  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "s.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("File successfully created.\n"
                          "Field X: its stored length of 4 bytes does not fit its type IEEEx, which "
                          "takes 10 bytes. The new file gives it 10 bytes.\n"
                          "Each record's 4 stored bytes are copied, followed by zeros.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 2 records.\n"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
  // Every field in its place in the new layout, and the index on CITY
  // still orders by CITY.
  QnOpen(dir.File("out.dat"), handle, err);
  ASSERT_EQ(err, 0);
  // The new record is 6 + 10 + 3 = 19 bytes, which moves CITY from offset 10 to 16.
  ASSERT_EQ(QnGetRecordLength(handle), 19);
  QnSetIndex(handle, "CITY", err);
  ASSERT_EQ(err, 0);
  std::vector<std::string> records;
  for (QnFirst(handle, err); err == 0 && QnEof(handle) == 0; QnNext(handle, err)) {
    // Question marks make any byte that the engine does not fill stand out in the comparison.
    std::string record(19, '?');
    QnGetRecord(handle, record.data(), 0, err);
    ASSERT_EQ(err, 0);
    records.push_back(record);
  }
  QnCloseAll();
  const std::string zeros(6, '\0');
  // APEX was inserted second but comes first, since AUS sorts before BOS. An index still reading
  // at offset 10 would see only the zeros that now fill the end of X.
  EXPECT_EQ(records, (std::vector<std::string>{"APEX  1234" + zeros + "AUS", "ACME  wxyz" + zeros + "BOS"}));
}
