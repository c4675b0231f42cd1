// The schema commands on the real program: the card database created from
// a description file and listed, description files written and read back,
// and indexes added and dropped.
#include <gtest/gtest.h>

#include <cstring>

#include "card_listing.h"
#include "dbcheck.h"
#include "program_runner.h"
#include "quarn/quarn.h"
#include "scratch.h"

namespace {

// Databases are created from description text, filled through the engine where records are needed,
// and then listed, described or re-indexed by the program. Its output is compared with text that
// the tests assemble, using HeaderLine and Value for the header listing. This description serves
// three of the tests. It mixes letter case, commas and blanks on purpose of coverage: names match
// regardless of case, an index line starts with the index name, and the fields after it may be
// separated by either. The engine's files are closed before the program is started on them.
const char* const kCardDescription =
    "' the card file\r\n"
    "#PageSize 1536\r\n"
    "#Fields\r\n"
    "rName QNSTRING 25\r\n"
    "add1 QNSTRING 25\r\n"
    "add2 QNSTRING 25\r\n"
    "city QNSTRING 25\r\n"
    "state QNSTRING 2\r\n"
    "zip QNSTRING 10\r\n"
    "commodities QNSTRING 43\r\n"
    "phone QNSTRING 25\r\n"
    "info QNSTRING 512\r\n"
    "#INDEX\r\n"
    "rname\r\n"
    "city city, rname\r\n"
    "state state rname\r\n"
    "zip zip rname\r\n";

// Pads the label and its colon to 29 columns. For example, "Index Def. Page" takes 16 with the
// colon and gets 13 blanks. A label of more than 28 characters would be cut by the resize.
std::string HeaderLine(const char* label, const std::string& value) {
  std::string line = std::string(label) + ":";
  line.resize(29, ' ');
  return line + value + "\n";
}

// The program prints a number with a blank on each side, so 4 becomes " 4 ".
std::string Value(int32_t v) { return " " + std::to_string(v) + " "; }

// Inserts records of the card layout with the given names and cities,
// through the engine in this process.
void InsertCards(const std::string& file, const std::vector<std::pair<std::string, std::string>>& cards) {
  int16_t handle = 0, err = 0;
  QnOpen(file, handle, err);
  ASSERT_EQ(err, 0);
  for (const auto& [name, city] : cards) {
    // The field lengths add up to 692: four of 25, then 2, 10, 43, 25 and 512. CITY is the fourth
    // field, so it starts at 3 * 25 = 75. The blanks pad both values, and a name or city must fit
    // in 25 bytes or it would run into the next field.
    std::string record(692, ' ');
    std::memcpy(record.data(), name.data(), name.size());
    std::memcpy(record.data() + 75, city.data(), city.size());
    QnInsert(handle, record.data(), 0, err);
    ASSERT_EQ(err, 0) << name;
  }
  QnCloseAll();
}

}  // namespace

TEST(SchemaCommands, CardDatabaseFromDescriptionAndItsListing) {
  ScratchDir dir;
  WriteWholeFile(dir.File("cards.des"), kCardDescription);
  const ProgramResult created = RunQnmaint(dir.path(), {"-CRE", "cards.dat", "cards.des"});
  EXPECT_EQ(created.exitCode, 0);
  EXPECT_EQ(Body(created.output),
            "Reading description file 'cards.des'.\n"
            "PageSize set to 1536 \n"
            "Reading field definitions...\n"
            "Creating Quarn database 'cards.dat'...Ok!\n"
            "Reading index definitions...\n"
            "Creating index 'RNAME'...Ok!\n"
            "Creating index 'CITY'...Ok!\n"
            "Creating index 'STATE'...Ok!\n"
            "Creating index 'ZIP'...Ok!\n")
      << created.output;
  EXPECT_DATABASE_SOUND(dir.File("cards.dat"));
}

TEST(SchemaCommands, StatusListsTheCardDatabaseExactly) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "cards.dat", "cards.des", kCardDescription);
  InsertCards(dir.File("cards.dat"), {{"ACME", "BOSTON"}, {"ZENITH", "AUSTIN"}});
  std::vector<int32_t> h(25);
  std::vector<std::string> texts(2);
  // The page numbers and page counts in the listing depend on how the engine laid out the file, so
  // they are read here and placed in the expected text instead of being fixed.
  ASSERT_EQ(QnGetHeader(dir.File("cards.dat"), h, texts), 0);
  // Closed before the program runs, so that the open count of 1 in the listing is the program's
  // own.
  QnCloseAll();

  const std::string rule70(70, '=');
  const std::string expected =
      "Examining file: cards.dat\n"
      "                              Field Definitions\n" + rule70 + "\n" +
      "   Field Name                    Field Type    Offset     Length\n" + rule70 + "\n" +
      "   RNAME                         QnString           0         25\n"
      "   ADD1                          QnString          25         25\n"
      "   ADD2                          QnString          50         25\n"
      "   CITY                          QnString          75         25\n"
      "   STATE                         QnString         100          2\n"
      "   ZIP                           QnString         102         10\n"
      "   COMMODITIES                   QnString         112         43\n"
      "   PHONE                         QnString         155         25\n"
      "   INFO                          QnString         180        512\n"
      "\n" +
      CardIndexListing() + "\n" + rule70 + "\n" +
      "                              Header Information\n" + rule70 + "\n" +
      "Database ID:    Vostrel Development Corp. Quarn ISAM Version 1.00\n" +
      HeaderLine("Database File Open Count", Value(1)) +
      HeaderLine("Database Page Size", Value(1536)) +
      HeaderLine("Number of fields", Value(9)) +
      HeaderLine("Fixed-length Record Length", Value(692)) +
      HeaderLine("Variable-length Records?", " No") +
      HeaderLine("First Record Def. Page", Value(h[10])) +
      HeaderLine("Number of Rec. Def. Pages", Value(h[11])) +
      HeaderLine("Number of Indexes", Value(4)) +
      HeaderLine("Index Def. Page", Value(h[12])) +
      HeaderLine("Number of Free Pages", Value(h[15])) +
      HeaderLine("First Free Page", Value(h[14])) +
      HeaderLine("Number of 'Deleted' Pages", Value(h[20])) +
      HeaderLine("First Deleted Page", Value(h[19])) +
      HeaderLine("Number of Active Records", Value(2)) + "\n";
  const ProgramResult r = RunQnmaint(dir.path(), {"-STA", "cards.dat"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Body(r.output), expected);
  EXPECT_DATABASE_SOUND(dir.File("cards.dat"));
}

TEST(SchemaCommands, DescriptionWrittenAndReadBackGivesTheSameDatabase) {
  ScratchDir dir;
  // One field of each type, to see that every type name survives the round trip. The first name
  // has 29 characters, which leaves a single blank in the 30-column name field of the generated
  // file. No record is inserted, so the counter is still 1000 when it is written out.
  CreateFromDescription(dir.path(), "all.dat", "all.des",
                        "#DatabaseID Every type\n"
                        "#PageSize 2048\n"
                        "#Fields\n"
                        "A_NAME_OF_THIRTY_CHARACTERS_X QNSTRING 20\n"
                        "CS QNSTRINGCS 8\n"
                        "ID QNAUTO 1000\n"
                        "I QNINTEGER\n"
                        "L QNLONG\n"
                        "S QNSINGLE\n"
                        "D QNDOUBLE\n"
                        "MS QNMBFS\n"
                        "MD QNMBFD\n"
                        "C QNCURRENCY\n"
                        "V QNVARIABLE\n"
                        "#INDEX\n"
                        "BYID UNIQUE ID\n"
                        "BOTH CS, L\n");
  const ProgramResult described = RunQnmaint(dir.path(), {"-DES", "all.dat"});
  ASSERT_EQ(described.exitCode, 0) << described.output;
  EXPECT_EQ(Body(described.output),
            "Examining file: all.dat\nGenerating description file 'all.DES'.\n");
  // The output name is the database name with the extension DES when none is given.
  const std::string text = ReadWholeFile(dir.File("all.DES"));
  // Every line ends with CR LF; the generated lines after the two header comments:
  EXPECT_EQ(text.substr(text.find("\r\n'\r\n") + 2),
            "'\r\n"
            "#DatabaseID EVERY TYPE\r\n"
            "#PageSize 2048 \r\n"
            "'\r\n"
            "#Fields\r\n"
            "A_NAME_OF_THIRTY_CHARACTERS_X QnString       20 \r\n"
            "CS                            QnStringCS     8 \r\n"
            "ID                            QnAuto         1000 \r\n"
            "I                             QnInteger\r\n"
            "L                             QnLong\r\n"
            "S                             QnSingle\r\n"
            "D                             QnDouble\r\n"
            "MS                            QnMBFs\r\n"
            "MD                            QnMBFd\r\n"
            "C                             QnCurrency\r\n"
            "V                             QnVariable\r\n"
            "'\r\n"
            "#Index\r\n"
            "BYID Unique ID \r\n"
            "BOTH CS L \r\n");
  // The first header line names both files, so it is checked apart from the generated body.
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "'Description file all.DES' generated for database 'all.dat'");
  // Only the fixed parts are compared: 15 characters of text, then a 10-character date that
  // changes from day to day, then the separator at position 25.
  const std::string dated = text.substr(text.find("\r\n") + 2, 36);
  EXPECT_EQ(dated.substr(0, 15), "'by QNMAINT on ");
  EXPECT_EQ(dated.substr(25, 4), " at ");

  // Read back, the description makes a database that describes the same.
  const ProgramResult again = RunQnmaint(dir.path(), {"-CRE", "copy.dat", "all.DES"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("Setting AutoIncrement field values...\n    ID = 1000  Ok!\n"),
            std::string::npos)
      << again.output;
  ASSERT_EQ(RunQnmaint(dir.path(), {"-DES", "copy.dat", "copy.des"}).exitCode, 0);
  const std::string copy = ReadWholeFile(dir.File("copy.des"));
  // The comparison starts after the two header comments, because they name the files and the time
  // and so differ between the two descriptions.
  EXPECT_EQ(copy.substr(copy.find("\r\n'\r\n")), text.substr(text.find("\r\n'\r\n")));
  EXPECT_DATABASE_SOUND(dir.File("all.dat"));
  EXPECT_DATABASE_SOUND(dir.File("copy.dat"));
}

TEST(SchemaCommands, IndexAndDropCommands) {
  ScratchDir dir;
  CreateFromDescription(dir.path(), "cards.dat", "cards.des", kCardDescription);
  InsertCards(dir.File("cards.dat"), {{"ACME", "BOSTON"}, {"ZENITH", "BOSTON"}, {"APEX", "AUSTIN"}});
  // The steps run in order on one database. Phone is refused because the first step made that
  // index, and BYBOTH is created, dropped and then no longer found. NAMES can be unique since the
  // three names differ, but ADD1 is blank in every card, so its keys collide. With no fields
  // given, the index uses the field of its own name.
  const struct {
    std::vector<std::string> args;
    const char* output;
  } steps[] = {
      {{"-IND", "cards.dat", "phone"}, "Creating index 'PHONE'. Please wait ...Ok!\n"},
      {{"-IND", "cards.dat", "names", "unique", "rname"},
       "Creating index 'NAMES'. Please wait ...Ok!\n"},
      {{"-IND", "cards.dat", "add1", "Unique"}, "Creating index 'ADD1'. Please wait ...\n"
                                                "Duplicate key found for unique index. Index NOT created.\n"},
      {{"-IND", "cards.dat", "byboth", "state", "zip", "rname"},
       "Creating index 'BYBOTH'. Please wait ...Ok!\n"},
      {{"-IND", "cards.dat", "Phone"}, "Index 'PHONE' already exists in database.\n"},
      {{"-IND", "cards.dat", "x", "nosuch"}, "Invalid field name 'NOSUCH'. Cannot create index.\n"},
      {{"-IND", "cards.dat"}, "Index name not specified.\n"},
      {{"-DRO", "cards.dat", "byBoth"}, "Deleting index 'BYBOTH'. Please wait...Ok!\n"},
      {{"-DRO", "cards.dat", "byboth"}, "Index 'BYBOTH' not active in database.\n"},
      {{"-DRO", "cards.dat"}, "No index name specified!\n"},
  };
  for (const auto& step : steps) {
    const ProgramResult r = RunQnmaint(dir.path(), step.args);
    // Refusals exit with 0 too, so the text is what separates them from successes.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Body(r.output), std::string("Examining file: cards.dat\n") + step.output)
        << step.args[2];
    // Checked after each step, so a failed index creation must also leave the file intact.
    EXPECT_DATABASE_SOUND(dir.File("cards.dat"));
  }
  const ProgramResult status = RunQnmaint(dir.path(), {"-STA", "cards.dat"});
  EXPECT_NE(status.output.find("   NAMES                 1     QnString         Yes    Asnd      0       25\n"),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("   PHONE                 1     QnString         No     Asnd    155       25\n"),
            std::string::npos);
  EXPECT_EQ(status.output.find("BYBOTH"), std::string::npos);
  // The search includes the segment number because ADD1 alone also appears in the list of fields.
  EXPECT_EQ(status.output.find("   ADD1                  1"), std::string::npos);
}

TEST(SchemaCommands, DescriptionFileIndexLines) {
  // A lone name is both the index and its field, with or without UNIQUE after it. In the third
  // case the line is refused at IDX, which is looked up as a field. Two commas in a row give an
  // empty field name, and UNIQUE on its own is taken as a name.
  const struct {
    const char* line;
    const char* output;
    const char* listed;  // a line of the status listing, or empty
  } cases[] = {
      {"NAME UNIQUE", "Creating index 'NAME'...Ok!\n",
       "   NAME                  1     QnString         Yes"},
      {"NAME", "Creating index 'NAME'...Ok!\n", "   NAME                  1     QnString         No "},
      {"IDX CITY UNIQUE", "Invalid field name 'IDX'.\n", ""},
      {"IDX NAME,,CITY", "Invalid field name ''.\n", ""},
      {"UNIQUE", "Invalid field name 'UNIQUE'.\n", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a new directory, since each creates x.dat afresh.
    ScratchDir dir;
    WriteWholeFile(dir.File("x.des"), std::string("#FIELDS\nNAME QNSTRING 10\nCITY QNSTRING 10\n#INDEX\n") +
                                          c.line + "\n");
    const ProgramResult r = RunQnmaint(dir.path(), {"-CRE", "x.dat", "x.des"});
    // A line that stopped the command left the database without its index.
    EXPECT_EQ(r.exitCode, *c.listed != 0 ? 0 : 1) << c.line;
    // The heading is 29 characters long with its line feed. Everything after it is compared, so
    // nothing may follow the index message.
    EXPECT_EQ(r.output.substr(r.output.find("Reading index definitions...\n") + 29), c.output)
        << c.line;
    const ProgramResult status = RunQnmaint(dir.path(), {"-STA", "x.dat"});
    if (*c.listed != 0) {
      EXPECT_NE(status.output.find(c.listed), std::string::npos) << status.output;
    } else {
      // The database itself was created before the index line was read, so it can still be listed
      // and must be sound.
      EXPECT_NE(status.output.find("No indices are currently defined"), std::string::npos) << c.line;
    }
    EXPECT_DATABASE_SOUND(dir.File("x.dat"));
  }
}
