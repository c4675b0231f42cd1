// A terminal smaller than the forms need: palomet says so in its title line
// and works as usual once the window is large enough.
#include <gtest/gtest.h>

#include "../named_case.h"
#include "screen_fixture.h"

namespace pal {
namespace {

struct WindowSize {
  const char* name;
  int width, height;
  friend void PrintTo(const WindowSize& c, std::ostream* out) { *out << c.name; }
};

class WindowSizeTest : public PalometScreenTest,
                       public ::testing::WithParamInterface<WindowSize> {};

TEST_P(WindowSizeTest, TooSmallIsSaidUntilTheWindowGrows) {
  const WindowSize& size = GetParam();
  SeedAcme();
  TmuxScreen screen(dir_.path(), PALOMET_BINARY, size.width, size.height);
  const std::string notice = "palomet needs 80x25: this window is " + std::to_string(size.width) +
                             "x" + std::to_string(size.height);
  // From the first column of the first row, the part of the screen shown.
  EXPECT_TRUE(screen.WaitUntil([&](const std::string& shown) {
    return TmuxScreen::TextAt(shown, 1, 1, static_cast<int>(notice.size())) == notice;
  })) << screen.Capture();

  screen.Resize(80, 25);
  ASSERT_TRUE(screen.WaitForGone("palomet needs")) << screen.Capture();
  ASSERT_TRUE(screen.WaitFor("DATA PATH")) << screen.Capture();
  // The title centred again over the 80 columns.
  EXPECT_TRUE(screen.WaitUntil([](const std::string& shown) {
    return TmuxScreen::TextAt(shown, 37, 1, 7) == "Palomet";
  })) << screen.Capture();
  screen.Type("acme");
  screen.Keys({"Enter"});
  ASSERT_TRUE(screen.WaitFor("BOSTON")) << screen.Capture();

  // Smaller again: said again.
  screen.Resize(size.width, size.height);
  ASSERT_TRUE(screen.WaitFor(notice)) << screen.Capture();
  screen.Resize(80, 25);
  ASSERT_TRUE(screen.WaitForGone("palomet needs")) << screen.Capture();
  ClickOn(screen, kMain, "Command5");  // EXIT
  EXPECT_EQ(screen.WaitForExit(), 0) << screen.Capture();
  ExpectNoLockLeft({"ACME"});
}

INSTANTIATE_TEST_SUITE_P(, WindowSizeTest,
                         ::testing::Values(WindowSize{"Small", 60, 20},
                                           WindowSize{"NarrowAndTall", 79, 40},
                                           WindowSize{"WideAndShort", 120, 24}),
                         CaseName{});

}  // namespace
}  // namespace pal
