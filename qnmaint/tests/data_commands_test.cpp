// Export and import on the real program: round trips through the text
// format, the value rules, field-name lists and the messages of bad lines.
#include <gtest/gtest.h>

#include <cstring>

#include "dbcheck.h"
#include "program_runner.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

// The fixed fields lie one after the other: NAME at 0, N at 20, L at 22, D at 26, C at 34, MS at
// 42, MD at 46 and ID at 54. V comes last because the engine refuses a variable-length field
// anywhere else. Tests below count on these offsets and on NAME being unique.
const char* const kMixedDescription =
    "#Fields\n"
    "NAME QNSTRING 20\n"
    "N QNINTEGER\n"
    "L QNLONG\n"
    "D QNDOUBLE\n"
    "C QNCURRENCY\n"
    "MS QNMBFS\n"
    "MD QNMBFD\n"
    "ID QNAUTO\n"
    "V QNVARIABLE\n"
    "#INDEX\n"
    "NAME UNIQUE\n";

// Ends each line, the last one too, with CR LF, the form the export writes, so whole files can be
// compared byte for byte.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The records of a database in physical order, read through the engine.
std::vector<std::string> Records(const std::string& file) {
  std::vector<std::string> records;
  int16_t handle = 0, err = 0;
  QnOpen(file, handle, err);
  EXPECT_EQ(err, 0);
  const int32_t length = QnGetRecordLength(handle);
  QnSetIndex(handle, "", err);
  while (err == 0 && QnEof(handle) == 0) {
    std::string record(static_cast<size_t>(length), '\0');
    QnGetRecord(handle, record.data(), 0, err);
    // Only records that were read without error are kept, so a failed read shows up as a wrong
    // count or content in the caller.
    if (err == 0) records.push_back(record);
    QnNext(handle, err);
  }
  // Closed before returning, so that the next run of the program does not find the file still open
  // in this process.
  QnCloseAll();
  return records;
}

}  // namespace

// Three records cover the extremes of the number types, blanks around a text, a variable portion
// of 3000 characters and a line that gives only its first value. The import finds mixed.IMP and
// the export names mixed.EXP from the database name alone.
TEST(DataCommands, ExportImportRoundTripKeepsEveryValue) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "mixed.dat", "mixed.des", kMixedDescription);
  const std::string longPortion(3000, 'p');
  WriteWholeFile(dir.File("mixed.IMP"),
                 Lines({"name,n,l,d,c,ms,md,id,v",
                        "\"ACME\",\"-12\",\"70000\",\"0.1\",\"19.99\",\"3.25\",\"0.3\",\"7\",\"short note\"",
                        "\"  PADDED  \",\"32767\",\"-2147483648\",\"-1.5e-300\",\"-0.0001\",\"-0.5\","
                        "\"1e30\",\"\",\"" + longPortion + "\"",
                        "\"ZED\""}));
  const ProgramResult imported = RunQnmaint(dir.path(), {"-IMP", "mixed.dat"});
  EXPECT_EQ(imported.exitCode, 0);
  EXPECT_EQ(Body(imported.output),
            "Examining file: mixed.dat\n"
            "Scanning import data file 'mixed.IMP'.\n"
            "Importing 3 records.\n"
            "Processing # 3 \n"
            "Finished!\n");
  EXPECT_DATABASE_SOUND(dir.File("mixed.dat"));

  const ProgramResult exported = RunQnmaint(dir.path(), {"-EXP", "mixed.dat"});
  EXPECT_EQ(exported.exitCode, 0);
  EXPECT_EQ(Body(exported.output),
            "Examining file: mixed.dat\n"
            "Exporting 3 records to mixed.EXP.\n"
            "Processing # 3 \n"
            "Export complete!\n");
  const std::string first = ReadWholeFile(dir.File("mixed.EXP"));
  // Not the input text again but its settled form: names in capitals, blanks trimmed, 1e30 written
  // as 1e+30, and values left out filled with 0 or an empty text. The given ID 7 does not move the
  // counter, so the two records without an ID get 1 and 2.
  EXPECT_EQ(first,
            Lines({"NAME,N,L,D,C,MS,MD,ID,V",
                   "\"ACME\",\"-12\",\"70000\",\"0.1\",\"19.99\",\"3.25\",\"0.3\",\"7\",\"short note\"",
                   "\"PADDED\",\"32767\",\"-2147483648\",\"-1.5e-300\",\"-0.0001\",\"-0.5\",\"1e+30\","
                   "\"1\",\"" + longPortion + "\"",
                   "\"ZED\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"2\",\"\""}));

  // An empty clone, the export imported into it, exported again: the same text.
  ASSERT_EQ(RunQnmaint(dir.path(), {"-CLO", "mixed.dat", "copy.dat"}).exitCode, 0);
  // The export carries the IDs 7, 1 and 2 as values, so the clone keeps them instead of counting
  // afresh; otherwise the second export would differ from the first.
  const ProgramResult again = RunQnmaint(dir.path(), {"-IMP", "copy.dat", "mixed.EXP"});
  EXPECT_NE(again.output.find("Importing 3 records."), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("Finished!"), std::string::npos) << again.output;
  ASSERT_EQ(RunQnmaint(dir.path(), {"-EXP", "copy.dat", "copy.txt"}).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(dir.File("copy.txt")), first);
  EXPECT_DATABASE_SOUND(dir.File("copy.dat"));

  // Stored bytes: values trimmed and padded with blanks, currency in
  // ten-thousandths; a value given for a QnAuto field is kept.
  const std::vector<std::string> records = Records(dir.File("mixed.dat"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].substr(0, 20), "PADDED              ");
  int64_t amount = 0;
  // NAME, N, L and D come before the currency field, which puts it at byte 34. 19.99 is stored as
  // 199900. memcpy is used because that offset need not be aligned for an int64_t.
  std::memcpy(&amount, records[0].data() + 20 + 2 + 4 + 8, sizeof amount);
  EXPECT_EQ(amount, 199900);
}

// The comment line before the column names is passed over, and the names may be parted by blanks
// as well as commas. Messages count records, not file lines: 70000 is over the 32767 that N can
// hold in record 2, and record 3 repeats the key A. Skipped records do not change the exit code,
// and all 5 are still counted as processed.
TEST(DataCommands, ImportLinesThatCannotBeStoredAreReportedAndSkipped) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "mixed.dat", "mixed.des", kMixedDescription);
  WriteWholeFile(dir.File("in.txt"),
                 Lines({"' the columns", "NAME N", "\"A\",\"1\"", "\"B\",\"70000\"", "\"A\",\"2\"", "",
                        "\"C\",\"3\""}));
  const ProgramResult r = RunQnmaint(dir.path(), {"-IMP", "mixed.dat", "in.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output),
            "Examining file: mixed.dat\n"
            "Scanning import data file 'in.txt'.\n"
            "Importing 5 records.\n"
            "Value '70000' does not fit field N in record 2 ... Skipping.\n"
            "Duplicate value for a unique key at record 3 ... Skipping.\n"
            "Processing # 5 \n"
            "Finished!\n");
  // A, the blank record of the empty line, and C.
  const std::vector<std::string> records = Records(dir.File("mixed.dat"));
  ASSERT_EQ(records.size(), 3u);
  // The empty line was stored as a record with a blank name. The unique index accepts it because
  // no other record has a blank name.
  EXPECT_EQ(records[1].substr(0, 20), std::string(20, ' '));
  EXPECT_DATABASE_SOUND(dir.File("mixed.dat"));
}

// With a list file the data has no line of names, neither on import nor on export. The empty entry
// in "name,,l" holds a column's place: import drops its value, and export writes it as an empty
// text so that the later columns keep their positions.
TEST(DataCommands, FieldNameListsAndSkippedColumns) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "mixed.dat", "mixed.des", kMixedDescription);
  WriteWholeFile(dir.File("cols.lst"), "name,,l\r\n");
  WriteWholeFile(dir.File("in.txt"), Lines({"\"A\",\"ignored\",\"5\"", "\"B\",\"x\",\"6\""}));
  const ProgramResult imported = RunQnmaint(dir.path(), {"-IMP", "mixed.dat", "in.txt", "cols.lst"});
  EXPECT_NE(imported.output.find("Importing 2 records."), std::string::npos) << imported.output;
  EXPECT_NE(imported.output.find("Finished!"), std::string::npos);
  const ProgramResult exported = RunQnmaint(dir.path(), {"-EXP", "mixed.dat", "out.txt", "cols.lst"});
  EXPECT_NE(exported.output.find("Export complete!"), std::string::npos) << exported.output;
  EXPECT_EQ(ReadWholeFile(dir.File("out.txt")), Lines({"\"A\",\"\",\"5\"", "\"B\",\"\",\"6\""}));

  // A list without one known name has no columns: nothing is read or written.
  WriteWholeFile(dir.File("none.lst"), "NOSUCH\r\n");
  const ProgramResult none = RunQnmaint(dir.path(), {"-IMP", "mixed.dat", "in.txt", "none.lst"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(Body(none.output), "Examining file: mixed.dat\n"
                               "Field 'NOSUCH' not defined in database.\n"
                               "No field names found in none.lst.\n");
  // Still the two records of the first import: the refused run added nothing.
  EXPECT_EQ(Records(dir.File("mixed.dat")).size(), 2u);

  // An unknown name ends the list instead of being left out of it: L stands after NOSUCH and is
  // missing from the exported lines, which hold NAME alone.
  WriteWholeFile(dir.File("bad.lst"), "NAME NOSUCH L\r\n");
  const ProgramResult partial = RunQnmaint(dir.path(), {"-EXP", "mixed.dat", "part.txt", "bad.lst"});
  EXPECT_NE(partial.output.find("Field 'NOSUCH' not defined in database.\n"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(dir.File("part.txt")), Lines({"\"A\"", "\"B\""}));
}

TEST(DataCommands, NumbersOutsideTheListAreZeroAndCountersNumberTheRecords) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "mixed.dat", "mixed.des", kMixedDescription);
  WriteWholeFile(dir.File("in.txt"), Lines({"NAME", "\"A\"", "\"B\"", "\"C\""}));
  const ProgramResult imported = RunQnmaint(dir.path(), {"-IMP", "mixed.dat", "in.txt"});
  EXPECT_NE(imported.output.find("Finished!"), std::string::npos) << imported.output;
  const std::vector<std::string> records = Records(dir.File("mixed.dat"));
  ASSERT_EQ(records.size(), 3u);
  // NAME 20, N 2, L 4, D 8, C 8, MS 4, MD 8, then ID 4.
  constexpr size_t kNumbers = 20, kId = 20 + 2 + 4 + 8 + 8 + 4 + 8;
  for (size_t i = 0; i < records.size(); ++i) {
    // All the number fields between NAME and ID are checked at once: 54 - 20 = 34 bytes, every one
    // of them zero.
    EXPECT_EQ(records[i].substr(kNumbers, kId - kNumbers), std::string(kId - kNumbers, '\0'));
    int32_t id = 0;
    std::memcpy(&id, records[i].data() + kId, sizeof id);
    // The counter starts at 1, and the records come back in the order they were imported, so
    // record i holds i + 1.
    EXPECT_EQ(id, static_cast<int32_t>(i + 1));
  }
  EXPECT_DATABASE_SOUND(dir.File("mixed.dat"));
}

// With neither a list file nor names on the first line there is nothing to match the values to
// fields. The run stops before the first insert, so the table must still be empty.
TEST(DataCommands, DataFileWithoutFieldNamesEndsTheRun) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "mixed.dat", "mixed.des", kMixedDescription);
  WriteWholeFile(dir.File("mixed.IMP"), Lines({"\"A\",\"1\""}));
  const ProgramResult r = RunQnmaint(dir.path(), {"-IMP", "mixed.dat"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Body(r.output),
            "Examining file: mixed.dat\n"
            "A description file must be specified OR the first line of the data file\n"
            "must contain Quarn field names in the order matching your comma-delimited\n"
            "field order. \n");
  EXPECT_TRUE(Records(dir.File("mixed.dat")).empty());
}

// Import and export treat double quotes differently. A stored text with a quote right before a
// comma would look like the end of its value, so export turns its double quotes into single ones;
// other texts keep theirs. On import, quotes inside a value that does not start with one are kept.
TEST(DataCommands, TextValuesFollowTheQuoteRules) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "t.dat", "t.des", "#FIELDS\nA QNSTRING 16\nB QNSTRING 4\n");
  // Written by another program: a double quote before a comma.
  int16_t handle = 0, err = 0;
  QnOpen(dir.File("t.dat"), handle, err);
  ASSERT_EQ(err, 0);
  // A takes 16 characters, 13 of text and 3 blanks, and ABCD fills B.
  std::string record = "say \"hi\", bye   ABCD";
  QnInsert(handle, record.data(), 0, err);
  ASSERT_EQ(err, 0);
  QnCloseAll();
  WriteWholeFile(dir.File("t.IMP"),
                 Lines({"A B", "x \"y\",z", "a \"b\" c,\"", "", "\"quoted, comma\", \"lone"}));
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "t.dat"}).exitCode, 0);
  ASSERT_EQ(RunQnmaint(dir.path(), {"-EXP", "t.dat"}).exitCode, 0);
  // A value that opens with a quote and never closes loses its last character as well as the
  // opening quote, so "lone comes out as lon, and a quote standing alone becomes an empty text.
  EXPECT_EQ(ReadWholeFile(dir.File("t.EXP")),
            Lines({"A,B", "\"say 'hi', bye\",\"ABCD\"", "\"x \"y\"\",\"z\"",
                   "\"a \"b\" c\",\"\"", "\"\",\"\"", "\"quoted, comma\",\"lon\""}));
}

// Line ends inside a value go into the text file as they are, so one record can take several lines
// there. The import must still count 3 records and give back the same bytes, with a bare LF kept
// apart from CR LF.
TEST(DataCommands, TextWithLineEndsGoesOutAndComesBackWhole) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "t.dat", "t.des", "#FIELDS\nA QNSTRING 24\nB QNSTRING 4\n");
  int16_t handle = 0, err = 0;
  QnOpen(dir.File("t.dat"), handle, err);
  ASSERT_EQ(err, 0);
  // Pads A with blanks to its 24 characters before B is added. The text may not be longer than 24,
  // or the unsigned subtraction would wrap.
  auto record = [](std::string a, const std::string& b) { return a.append(24 - a.size(), ' ') + b; };
  const std::vector<std::string> records = {record("one\r\ntwo\r\nthree", "ABCD"),
                                            record("lf\nonly", "EFGH"), record("plain", "IJKL")};
  // Copies each record, because the list is const and QnInsert is handed a writable pointer.
  for (std::string each : records) {
    QnInsert(handle, each.data(), 0, err);
    ASSERT_EQ(err, 0);
  }
  QnCloseAll();
  ASSERT_EQ(RunQnmaint(dir.path(), {"-EXP", "t.dat"}).exitCode, 0);
  ASSERT_EQ(RunQnmaint(dir.path(), {"-CLO", "t.dat", "u.dat"}).exitCode, 0);
  WriteWholeFile(dir.File("u.IMP"), ReadWholeFile(dir.File("t.EXP")));
  const ProgramResult imported = RunQnmaint(dir.path(), {"-IMP", "u.dat"});
  EXPECT_NE(imported.output.find("Importing 3 records."), std::string::npos) << imported.output;
  EXPECT_EQ(Records(dir.File("u.dat")), records);
  EXPECT_DATABASE_SOUND(dir.File("u.dat"));
}

// The table is made through the engine because -CREate refuses the type QNSIGNED. The export
// writes the line of field names first and meets the type only at the first record, so that line
// is all the file holds when the run stops.
TEST(DataCommands, UnsupportedTypeStopsTheExport) {
  ScratchDir dir;
  std::vector<QnFieldDef> fields = {{"NAME", QnString, 8, 0}, {"S", QnSigned, 3, 0}};
  int32_t pageSize = 0, preAllocation = 0;
  int16_t handle = 0, err = 0;
  QnCreate(dir.File("s.dat"), pageSize, preAllocation, fields, 0, handle, err);
  ASSERT_EQ(err, 0);
  std::string record = "ABCDEFGH\x01\x02\x03";
  QnInsert(handle, record.data(), 0, err);
  ASSERT_EQ(err, 0);
  QnCloseAll();
  const ProgramResult r = RunQnmaint(dir.path(), {"-EXP", "s.dat"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Body(r.output),
            "Examining file: s.dat\n"
            "Exporting 1 records to s.EXP.\n"
            "Unsupported field type 1 !\n");
  EXPECT_EQ(ReadWholeFile(dir.File("s.EXP")), Lines({"NAME,S"}));
}

// The third argument is the keys typed: \x1b is Esc, followed by the answer. A letter placed after
// \x1b must not be a hexadecimal digit, or C++ would read it as part of the escape. A run ended
// this way exits with 2, not 1.
TEST(DataCommands, EscThenYEndsTheRunAndKeepsWhatWasWritten) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "t.dat", "t.des", "#FIELDS\nA QNSTRING 4\n");
  WriteWholeFile(dir.File("t.IMP"), Lines({"A", "1", "2", "3"}));
  const ProgramResult imported = RunQnmaint(dir.path(), {"-IMP", "t.dat"}, "\x1by");
  EXPECT_EQ(imported.exitCode, 2);
  EXPECT_NE(imported.output.find("\n                                Abort? (y/N) Y\n"),
            std::string::npos)
      << imported.output;
  // The key was waiting before the first record, so nothing was stored, and the next import can
  // bring in all three.
  EXPECT_TRUE(Records(dir.File("t.dat")).empty());
  ASSERT_EQ(RunQnmaint(dir.path(), {"-IMP", "t.dat"}).exitCode, 0);
  // Esc then n goes on; the export is complete.
  const ProgramResult goesOn = RunQnmaint(dir.path(), {"-EXP", "t.dat"}, "\x1bn");
  EXPECT_EQ(goesOn.exitCode, 0);
  EXPECT_NE(goesOn.output.find("Export complete!"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(dir.File("t.EXP")), Lines({"A", "\"1\"", "\"2\"", "\"3\""}));
  const ProgramResult stopped = RunQnmaint(dir.path(), {"-EXP", "t.dat", "s.txt"}, "\x1bY");
  EXPECT_EQ(stopped.exitCode, 2);
  // The names line had been written before the key was seen, and it stays in the file.
  EXPECT_EQ(ReadWholeFile(dir.File("s.txt")), Lines({"A"}));
  EXPECT_DATABASE_SOUND(dir.File("t.dat"));
}

TEST(DataCommands, ImportJoinsLinesOnlyWhileAValueFitsItsField) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "j.dat", "j.des", "#FIELDS\nA QNSTRING 4\nB QNSTRING 12\n");
  WriteWholeFile(dir.File("j.IMP"), Lines({"A,B",
                                           "\"r1\",\"two", "lines\"",  // a value with a line end
                                           "\"r2\",\"a \"stray",        // a stray double quote
                                           "\"r3\",\"three\"",
                                           "\"r4\",\"abc", "def"}));    // a quote never closed
  const ProgramResult r = RunQnmaint(dir.path(), {"-IMP", "j.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output),
            "Examining file: j.dat\n"
            "Scanning import data file 'j.IMP'.\n"
            "Importing 5 records.\n"
            "Record 1 spans lines 2 to 3.\n"
            "Line 4 opens a double-quoted value that runs longer than field B; the next line "
            "starts a new record.\n"
            "Line 6 opens a double-quoted value that the file never closes (field B); the next "
            "line starts a new record.\n"
            "Processing # 5 \n"
            "Finished!\n");
  // Takes both texts by value and fills them with blanks to the lengths of A and B, which gives
  // the stored form.
  const auto record = [](std::string a, std::string b) {
    a.resize(4, ' ');
    b.resize(12, ' ');
    return a + b;
  };
  // The two values that were not joined lose their last character, as unclosed ones do: a "stray
  // is stored as a "stra, and abc as ab. The line def becomes a fifth record with a blank B.
  EXPECT_EQ(Records(dir.File("j.dat")),
            (std::vector<std::string>{record("r1", "two\r\nlines"), record("r2", "a \"stra"),
                                      record("r3", "three"), record("r4", "ab"), record("def", "")}));
  EXPECT_DATABASE_SOUND(dir.File("j.dat"));
}
