// The real palomet on a tmux screen in a scratch directory: the fixture of
// the end-to-end tests, which use the program as a user does, with keys and
// mouse clicks, and read the screen back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../palomet_fixture.h"
#include "dbcheck.h"
#include "format/layout.h"
#include "tmux_screen.h"

namespace pal {

namespace layout = quarn::detail::layout;

inline constexpr FormId kSearch = FormId::Search;
inline constexpr FormId kList = FormId::Namelist;
inline constexpr FormId kDp = FormId::Dp;

class PalometScreenTest : public PalometTest {
 protected:
  void SetUp() override {
    if (!TmuxScreen::Available()) GTEST_SKIP() << "tmux is not installed";
    PalometTest::SetUp();
  }

  // Stores cards with the program's own logic, then closes the file so
  // that the program on the screen finds them.
  void Seed(std::initializer_list<CardTexts> cards) {
    Start();
    for (const CardTexts& c : cards) AddCard(c);
    QnCloseAll();
  }

  // One card: ACME of BOSTON.
  void SeedAcme() { Seed({{"acme", "1 Main St", "", "boston", "ma", "02101", "", "", {}}}); }

  std::unique_ptr<TmuxScreen> Launch() {
    auto screen = std::make_unique<TmuxScreen>(dir_.path(), PALOMET_BINARY);
    EXPECT_TRUE(screen->WaitFor("COMMODITES")) << screen->Capture();
    return screen;
  }

  // The screen cell (columns and rows from 1) of a control's first row and
  // column.
  static std::pair<int, int> CellOf(const FormSpec& f, const ControlSpec& c) {
    // The cell of the form's first row and column: under the title of the
    // full-screen main form, inside the frame of the others.
    const int x0 = f.maximized ? 1 : f.col + 2;
    const int y0 = f.maximized ? 2 : f.row + 3;
    return {x0 + c.col, y0 + c.row};
  }

  static const ControlSpec& ControlOf(const FormSpec& f, const std::string& name) {
    for (const ControlSpec& c : f.controls) {
      if (c.name == name) return c;
    }
    throw std::logic_error("no control " + name);
  }

  // Clicks the middle of a control.
  static void ClickOn(TmuxScreen& screen, FormId form, const std::string& name) {
    const FormSpec& f = SpecOf(form);
    const ControlSpec& c = ControlOf(f, name);
    const auto [x, y] = CellOf(f, c);
    screen.Click(x + c.width / 2, y + c.height / 2);
  }

  // What a captured screen shows in a one-line text box (its middle row),
  // without the blanks around it.
  static std::string BoxText(const std::string& screen, FormId form, const std::string& name) {
    const FormSpec& f = SpecOf(form);
    const ControlSpec& c = ControlOf(f, name);
    const auto [x, y] = CellOf(f, c);
    const std::string text = TmuxScreen::TextAt(screen, x, y + c.height / 2, c.width);
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }

  // Opens the card file as another program does; its handle.
  static int16_t OpenCardFile() {
    int16_t h = 0, err = 0;
    QnOpen(kDatabaseFile, h, err);
    EXPECT_EQ(err, 0);
    return h;
  }

  // Reads the card of that name with its lock, as the program does to show
  // it: the engine's answer, 0 when the card is now held through h.
  static int16_t LockCard(int16_t h, const std::string& name) {
    int16_t err = 0;
    QnSetIndex(h, "rname", err);
    const std::string key = PadOrCut(name, 25);
    QnSeekEqual(h, key.data(), err);
    Card card{};
    QnGetRecord(h, card.data(), QnLockModeFailOrLock, err);
    return err;
  }

  // The stored lock state after every program ended: no open count, and
  // each card can be locked again.
  void ExpectNoLockLeft(const std::vector<std::string>& names) {
    const std::string bytes = ReadWholeFile(kDatabaseFile);
    ASSERT_GT(bytes.size(), static_cast<size_t>(layout::hdr::kOpenCount + 1));
    EXPECT_EQ(bytes[layout::hdr::kOpenCount], 0);
    EXPECT_EQ(bytes[layout::hdr::kOpenCount + 1], 0);
    const int16_t h = OpenCardFile();
    for (const std::string& name : names) {
      EXPECT_EQ(LockCard(h, name), 0) << name;
      QnUnlockRecord(h);
    }
    QnCloseAll();
    EXPECT_DATABASE_SOUND(kDatabaseFile);
  }
};

class SeededScreenTest : public PalometScreenTest {
 protected:
  void SetUp() override {
    PalometScreenTest::SetUp();
    if (IsSkipped()) return;
    Seed({{"miller", "", "", "chicago", "il", "60601", "", "", {}},
          {"adams", "", "", "boston", "ma", "02101", "", "", {}},
          {"baker", "", "", "bosworth", "mo", "64623", "", "", {}},
          {"clark", "", "", "albany", "ny", "12207", "", "", {}}});
  }
};

}  // namespace pal
