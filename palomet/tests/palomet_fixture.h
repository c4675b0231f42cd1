// A palomet run on a real card database in a scratch directory, with
// headless forms: the test acts as the user through the HeadlessUi.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <quarn/quarn.h>

#include <string>

#include "headless_ui.h"
#include "pal.h"
#include "scratch.h"

namespace pal {

inline constexpr FormId kMain = FormId::Palomet;

// Bytes that hold nothing in particular, the same in every run.
inline std::string NoiseBytes(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 20;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

class PalometTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }

  void TearDown() override {
    QnCloseAll();
    QnSetCancelTest(nullptr);
    EXPECT_EQ(chdir(oldDir_.c_str()), 0);
  }

  // Starts with the data directory "./" (the scratch directory).
  void Start() {
    WriteWholeFile(kDataPathFile, PadOrCut("./", kDataPathLength));
    ASSERT_TRUE(app.Start());
    ASSERT_FALSE(ui.ended) << ui.endText;
  }

  Control& Box(const std::string& name, FormId form = kMain) { return ui.GetForm(form)[name]; }
  std::string Text(const std::string& name) { return Box(name).Text(); }

  // Types a name into the name box and presses Enter: the look-up.
  void LookUp(const std::string& name) {
    Box("Text1").SetText("");
    ui.Type(kMain, "Text1", name);
    ui.Press(kMain, "Text1", kKeyEnter);
  }

  struct CardTexts {
    std::string name, add1, add2, city, state, zip, phone, info;
    std::vector<std::string> commodities;
  };

  // Enters a new card through the main form and saves it.
  void AddCard(const CardTexts& c) {
    LookUp(c.name);
    ASSERT_EQ(app.cardState, kCardNew) << c.name;
    const std::pair<const char*, const std::string*> boxes[] = {
        {"Text2", &c.add1}, {"Text3", &c.add2}, {"Text4", &c.city},  {"Text5", &c.state},
        {"Text6", &c.zip},  {"Text13", &c.phone}, {"Text12", &c.info}};
    for (const auto& [box, text] : boxes) Box(box).SetText(*text);
    static const char* const words[] = {"Text7", "Text8", "Text9", "Text10"};
    for (size_t i = 0; i < 4; ++i) Box(words[i]).SetText(i < c.commodities.size() ? c.commodities[i] : "");
    ui.Click(kMain, "Command1");
  }

  void AddNamed(std::initializer_list<const char*> names) {
    for (const char* n : names) AddCard({n, "", "", "", "", "", "", "", {}});
  }

  // The last message box shown, as "text|title".
  std::string LastMessage() const {
    if (ui.messages.empty()) return "";
    return ui.messages.back().text + "|" + ui.messages.back().title;
  }

  ScratchDir dir_;
  HeadlessUi ui;
  Palomet app{ui};

 private:
  std::string oldDir_;
};

}  // namespace pal
