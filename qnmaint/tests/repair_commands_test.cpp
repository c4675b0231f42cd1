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

namespace {

const char* const kDescription =
    "#FIELDS\nNAME QNSTRING 10\nCITY QNSTRING 10\nID QNAUTO 100\n"
    "#INDEX\nNAME UNIQUE\nBYCITY CITY NAME\n";

// r.dat with three cards; their IDs are 100, 101 and 102.
void MakeDatabase(const ScratchDir& dir, const std::string& name = "r.dat") {
  CreateFromDescription(dir.path(), name, "r.des", kDescription);
  WriteWholeFile(dir.File("r.IMP"), "NAME,CITY,ID\r\nACME,BOSTON,0\r\nAPEX,AUSTIN,0\r\nZED,DOVER,0\r\n");
  const ProgramResult r = RunQnmaint(dir.path(), {"-IMP", name, "r.IMP"});
  ASSERT_NE(r.output.find("Finished!"), std::string::npos) << r.output;
}

std::vector<int32_t> Header(const std::string& file) {
  std::vector<int32_t> h(25);
  std::vector<std::string> texts(2);
  QnReplaceDatabaseId(" ");
  EXPECT_EQ(QnGetHeader(file, h, texts), 0);
  QnCloseAll();
  return h;
}

// The ID that the next insert into file receives.
int32_t NextInsertId(const std::string& file) {
  int16_t handle = 0, err = 0;
  QnOpen(file, handle, err);
  EXPECT_EQ(err, 0);
  std::string record(24, ' ');
  std::memcpy(record.data(), "NEWCARD", 7);
  std::memset(record.data() + 20, 0, 4);
  QnInsert(handle, record.data(), 0, err);
  EXPECT_EQ(err, 0);
  int32_t id = 0;
  std::memcpy(&id, record.data() + 20, 4);
  QnCloseAll();
  return id;
}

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
  const std::vector<int32_t> source = Header(dir.File("r.dat")), clone = Header(dir.File("r.CLO"));
  EXPECT_EQ(clone[2], source[2]);
  EXPECT_EQ(clone[13], 2);
  EXPECT_EQ(clone[23], 0);
  EXPECT_DATABASE_SOUND(dir.File("r.CLO"));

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
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(rename(dir.File("r.dat").c_str(), dir.File("sub/r.dat").c_str()), 0);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "./sub/r.dat"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string progress = std::string("\r") + std::string(37, ' ');
  EXPECT_EQ(Body(r.output),
            "Examining file: ./sub/r.dat\n"
            "Rebuilding database ./sub/r.dat. Output file: r.REB.\n"
            "Creating new Quarn file: r.REB\n"
            "File successfully created.\n"
            "Creating 2 indices...\n"
            "    NAME...Ok!\n"
            "    BYCITY...Ok!\n"
            "Checking 3 records in Null index ...." +
                progress + "Processing: 1 " + progress + "Processing: 2 " + progress +
                "Processing: 3 \n"
                "Copying 3 records to r.REB.\n"
                "\n"
                "\rProcessing # 1 \rProcessing # 2 \rProcessing # 3 \n"
                "Setting AutoIncrement field ID to a value of 103 \n"
                "\n"
                "Rebuild complete! Successfully copied 3 records.\n");
  EXPECT_DATABASE_SOUND(dir.File("r.REB"));
  EXPECT_EQ(Header(dir.File("r.REB"))[23], 3);
  EXPECT_EQ(NextInsertId(dir.File("r.REB")), 103);
  EXPECT_EQ(NextInsertId(dir.File("sub/r.dat")), 103);
}

TEST(RepairCommands, RebuildSkipsADamagedRecord) {
  ScratchDir dir;
  MakeDatabase(dir);
  PatchFile(dir.File("r.dat"), "APEX      AUSTIN", "APEY");
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Error-32 retrieving record 2 . Skipping..\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 2 records.\n"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
  EXPECT_EQ(Header(dir.File("out.dat"))[23], 2);
}

TEST(RepairCommands, RebuildWithAWrongRecordCountSalvagesTheMost) {
  ScratchDir dir;
  MakeDatabase(dir);
  std::string bytes = ReadWholeFile(dir.File("r.dat"));
  bytes::PutLong(reinterpret_cast<uint8_t*>(bytes.data()), layout::hdr::kActiveRecords, 5);
  WriteWholeFile(dir.File("r.dat"), bytes);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string mismatch =
      "\nRecord count mismatch! 5 records indicated in header, but 3 \n"
      "records were fetched upon reaching end of file! Trying another index...\n\n";
  size_t mismatches = 0;
  for (size_t at = r.output.find(mismatch); at != std::string::npos; at = r.output.find(mismatch, at + 1))
    ++mismatches;
  EXPECT_EQ(mismatches, 3u) << r.output;  // physical order and both indexes
  EXPECT_NE(r.output.find("All records in this database may not be retrievable. Using the index\n"
                          "Null, up to 3 records can be salvaged. Processing..\n"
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
  QnSetDiskFreeProbe([](const std::string&) { return int64_t{1000}; });
  RecordingConsole con;
  const int exitCode = RunMaintenance(con, {"-REB", dir.File("r.dat"), dir.File("out.dat")});
  QnSetDiskFreeProbe(nullptr);
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(con.output.find("Insufficient disk space on the drive of " + dir.path() +
                            "/ for output file.\n" + std::to_string(size) +
                            " bytes are required but only 1000 bytes are available.\n"),
            std::string::npos)
      << con.output;
  EXPECT_EQ(QnFileExists(dir.File("out.dat")), 0);
}

TEST(RepairCommands, ResetClearsWhatACrashedProgramLeft) {
  ScratchDir dir;
  MakeDatabase(dir);
  std::string bytes = ReadWholeFile(dir.File("r.dat"));
  auto* page = reinterpret_cast<uint8_t*>(bytes.data());
  bytes::PutWord(page, layout::hdr::kBusyFlag, -1);
  bytes::PutWord(page, layout::hdr::kOpenCount, 3);
  // The record lock count in the slot of the first card.
  const auto lockCount = static_cast<int32_t>(bytes.find("ACME      BOSTON")) -
                         layout::slot::kData + layout::slot::kLockCount;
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
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Body(r.output), "Examining file: " + step.args[1] + "\n" + step.output);
  }
  EXPECT_EQ(NextInsertId(dir.File("r.dat")), 500);
  EXPECT_DATABASE_SOUND(dir.File("r.dat"));
}

TEST(RepairCommands, EscThenYStopsARebuildWhileItChecks) {
  ScratchDir dir;
  MakeDatabase(dir);
  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "r.dat", "out.dat"}, "\x1by");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("Checking 3 records in Null index ....\n"
                          "                                Abort? (y/N) Y\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Copying"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("r.dat"));
}

TEST(RepairCommands, RebuildSalvagesThroughAnIndexWhenTheDataChainIsCut) {
  ScratchDir dir;
  // Two records a page: the data-page chain has three pages.
  CreateFromDescription(dir.path(), "big.dat", "big.des",
                        "#PAGESIZE 1024\n#FIELDS\nNAME QNSTRING 10\nPAD QNSTRING 490\n"
                        "#INDEX\nNAME\n");
  WriteWholeFile(dir.File("big.IMP"), "NAME\r\nA\r\nB\r\nC\r\nD\r\nE\r\n");
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "big.dat"}).exitCode, 0);
  std::string bytes = ReadWholeFile(dir.File("big.dat"));
  auto* file = reinterpret_cast<uint8_t*>(bytes.data());
  // Physical order runs from the oldest data page (the chain's tail) along
  // the pages' previous links: cut the first of those links.
  const int32_t oldestPage = bytes::GetLong(file, layout::hdr::kLastDataPage);
  ASSERT_GT(oldestPage, 0);
  const int32_t pageSize = bytes::GetLong(file, layout::hdr::kPageSize);
  bytes::PutLong(file, oldestPage * pageSize + layout::datapage::kPrev, 0);
  WriteWholeFile(dir.File("big.dat"), bytes);

  const ProgramResult r = RunQnmaint(dir.path(), {"-REB", "big.dat", "out.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Record count mismatch! 5 records indicated in header, but 2 \n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Checking 5 records in NAME index ...."), std::string::npos);
  EXPECT_NE(r.output.find("Copying 5 records to out.dat.\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Rebuild complete! Successfully copied 5 records.\n"), std::string::npos);
  EXPECT_DATABASE_SOUND(dir.File("out.dat"));
}
