// palomet and qnmaint on one card file: the cards palomet keeps are listed,
// exported, imported into a clone and rebuilt by qnmaint, and palomet finds
// every card again, byte for byte, in the files qnmaint wrote.
#include <gtest/gtest.h>

#include <cstdio>

#include "dbcheck.h"
#include "palomet_fixture.h"
#include "program_runner.h"

namespace pal {
namespace {

class CrossProgram : public PalometTest {
 protected:
  // Every card of a card file in name order, as stored.
  static std::vector<std::string> CardsOf(const std::string& file) {
    std::vector<std::string> cards;
    int16_t h = 0, err = 0;
    QnOpen(file, h, err);
    EXPECT_EQ(err, 0) << file;
    QnSetIndex(h, "rname", err);
    EXPECT_EQ(err, 0);
    for (QnFirst(h, err); err == 0 && QnEof(h) == 0; QnNext(h, err)) {
      std::string card(static_cast<size_t>(QnGetRecordLength(h)), '\0');
      QnGetRecord(h, card.data(), 0, err);
      cards.push_back(card);
    }
    EXPECT_EQ(err, 0);
    QnClose(h);
    return cards;
  }

  // palomet, started on the card file now in the directory, looks a card
  // up by name and shows it.
  void ExpectPalometShows(const std::string& name, const std::string& city) {
    HeadlessUi screen;
    Palomet program{screen};
    ASSERT_TRUE(program.Start());
    screen.GetForm(kMain)["Text1"].SetText("");
    screen.Type(kMain, "Text1", name);
    screen.Press(kMain, "Text1", kKeyEnter);
    EXPECT_EQ(QnTrimText(screen.GetForm(kMain)["Text4"].Text()), city);
    QnCloseAll();
  }
};

TEST_F(CrossProgram, QnmaintCarriesPalometsCardsThroughExportImportAndRebuild) {
  Start();
  AddCard({"ACME", "1 Main St", "Suite 2", "BOSTON", "MA", "02101", "555-0100", "first line\r\nsecond",
           {"nails", "bolts"}});
  AddCard({"ZENITH", "9 Elm St", "", "AUSTIN", "TX", "73301", "555-0199", "", {"glue"}});
  AddCard({"MIDWAY", "", "", "CHICAGO", "IL", "60601", "", "note", {}});
  QnCloseAll();
  const std::vector<std::string> cards = CardsOf(kDatabaseFile);
  ASSERT_EQ(cards.size(), 3u);

  const ProgramResult status = RunQnmaint(".", {"-STA", kDatabaseFile});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_NE(status.output.find("Number of Active Records:     3 \n"), std::string::npos) << status.output;

  ASSERT_EQ(RunQnmaint(".", {"-EXP", kDatabaseFile, "cards.txt"}).exitCode, 0);
  ASSERT_EQ(RunQnmaint(".", {"-CLO", kDatabaseFile, "copy.dat"}).exitCode, 0);
  const ProgramResult imported = RunQnmaint(".", {"-IMP", "copy.dat", "cards.txt"});
  EXPECT_NE(imported.output.find("Finished!"), std::string::npos) << imported.output;
  EXPECT_EQ(CardsOf("copy.dat"), cards);
  EXPECT_DATABASE_SOUND("copy.dat");

  const ProgramResult rebuilt = RunQnmaint(".", {"-REB", kDatabaseFile, "rebuilt.dat"});
  EXPECT_NE(rebuilt.output.find("Rebuild complete! Successfully copied 3 records."), std::string::npos)
      << rebuilt.output;
  EXPECT_EQ(CardsOf("rebuilt.dat"), cards);
  EXPECT_DATABASE_SOUND("rebuilt.dat");

  // palomet works on the imported copy as on its own file.
  ASSERT_EQ(std::rename(kDatabaseFile, "original.dat"), 0);
  ASSERT_EQ(std::rename("copy.dat", kDatabaseFile), 0);
  ExpectPalometShows("zenith", "AUSTIN");
  EXPECT_DATABASE_SOUND(kDatabaseFile);
}

}  // namespace
}  // namespace pal
