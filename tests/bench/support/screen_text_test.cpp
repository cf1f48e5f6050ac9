// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-program bench's window driver finds a menu's filter field and its first row by the
// words a window shows: here a real window on a real X server (Xvfb) showing a picture of such a
// menu, read with the real Tesseract, must give the words at their places on the screen.

#include "bench/support/program_runs.h"
#include "bench/support/screen_text.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zentu::bench;

constexpr int kToolLimitMs = 30'000;
// Where the picture's window is put and where its words are drawn in it (their baselines).
constexpr int kWindowX = 130;
constexpr int kWindowY = 70;
constexpr int kFilterBaseline = 40;
constexpr int kRowBaseline = 110;
constexpr int kTextLeft = 24;
constexpr int kPointSize = 22;

class ScreenText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_folder.isValid());
    _xvfb = startXvfb();
    ASSERT_GT(_xvfb.pid, 0) << "Xvfb did not start";
    _environment = environmentWith({{"DISPLAY", _xvfb.display}}, {"WAYLAND_DISPLAY", "XAUTHORITY"});
  }
  void TearDown() override {
    if (_viewer > 0) {
      kill(_viewer, SIGTERM);
      waitpid(_viewer, nullptr, 0);
    }
    stopXvfb(_xvfb);
  }

  // Shows a picture of a menu (a filter field's hint, then two rows) in a window of its own at
  // (kWindowX, kWindowY); its X window id.
  std::string showMenuPicture() {
    const std::string picture = _folder.filePath(QStringLiteral("menu.png")).toStdString();
    outputOf({"/usr/bin/convert", "-size", "360x200", "xc:white", "-fill", "black", "-pointsize",
              std::to_string(kPointSize), "-annotate", "+" + std::to_string(kTextLeft) + "+" + std::to_string(kFilterBaseline),
              "Filter places", "-annotate", "+" + std::to_string(kTextLeft) + "+" + std::to_string(kRowBaseline),
              "Lisbon Portugal", "-annotate", "+" + std::to_string(kTextLeft) + "+160", "Porto Portugal", picture},
             _environment, kToolLimitMs);
    _viewer = spawnProgram({"/usr/bin/display", "-title", "menu-picture", "-geometry",
                            "+" + std::to_string(kWindowX) + "+" + std::to_string(kWindowY), picture},
                           _environment, -1);
    // --sync waits in xdotool for the window, within the limit.
    std::istringstream found(outputOf({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "menu-picture"},
                                      _environment, kToolLimitMs));
    std::string window;
    std::getline(found, window);
    return window;
  }

  QTemporaryDir _folder;
  Xvfb _xvfb;
  std::vector<std::string> _environment;
  pid_t _viewer = -1;
};

TEST_F(ScreenText, ReadsTheWordsOfAWindowWhereTheScreenShowsThem) {
  const std::string window = showMenuPicture();
  ASSERT_FALSE(window.empty()) << "the picture's window did not show";
  const std::optional<ScreenBox> box = windowBox(window, _environment);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->x, kWindowX);
  EXPECT_EQ(box->y, kWindowY);

  const std::vector<ScreenWord> words =
      wordsIn(*box, _environment, _folder.filePath(QStringLiteral("scratch")).toStdString());
  const std::optional<ScreenWord> filter = firstWordStarting(words, "filter");
  ASSERT_TRUE(filter.has_value()) << "read " << words.size() << " words";
  // On the screen, not in the picture read at twice its size: within a few pixels of where it was drawn.
  EXPECT_NEAR(filter->box.x, kWindowX + kTextLeft, 4);
  EXPECT_NEAR(filter->box.y + filter->box.height, kWindowY + kFilterBaseline, 4);
  const std::optional<ScreenWord> row = firstWordStarting(words, "Lisbon");
  ASSERT_TRUE(row.has_value());
  EXPECT_NEAR(row->box.y + row->box.height, kWindowY + kRowBaseline, 4);
  EXPECT_FALSE(firstWordStarting(words, "Clear").has_value());
}

TEST(ScreenWords, TheFirstWordStartingSoIsFoundInReadingOrderWithoutCase) {
  const std::vector<ScreenWord> words{{"Clear", {10, 20, 40, 12}}, {"filters", {55, 20, 50, 12}},
                                      {"Filter…", {10, 80, 60, 12}}};
  struct Case {
    std::string prefix;
    std::optional<int> y;
  };
  for (const Case& c : std::vector<Case>{{"filter", 20}, {"Filter…", 80}, {"CLEAR", 20}, {"filters!", std::nullopt},
                                         {"Lisbon", std::nullopt}}) {
    const std::optional<ScreenWord> word = firstWordStarting(words, c.prefix);
    ASSERT_EQ(word.has_value(), c.y.has_value()) << c.prefix;
    if (word) EXPECT_EQ(word->box.y, *c.y) << c.prefix;
  }
}

TEST(ScreenWords, AWordHoldingAPartIsFoundWhateverComesBeforeIt) {
  const std::vector<ScreenWord> words{{"Town", {10, 20, 40, 12}}, {"|Filter…", {10, 50, 60, 12}},
                                      {"filters", {10, 80, 60, 12}}};
  EXPECT_EQ(firstWordHolding(words, "Filter")->box.y, 50);
  EXPECT_EQ(firstWordHolding(words, "FILTERS")->box.y, 80);
  EXPECT_FALSE(firstWordHolding(words, "Lisbon").has_value());
}

TEST(ScreenWords, APhraseIsFoundOnlyAsWordsReadOneAfterAnother) {
  const std::vector<ScreenWord> words{{"Search", {10, 20, 40, 12}}, {"Clear", {60, 20, 40, 12}},
                                      {"filters", {105, 20, 50, 12}}, {"Search", {10, 80, 50, 12}},
                                      {"by", {65, 80, 15, 12}},      {"date,", {85, 80, 30, 12}}};
  struct Case {
    std::vector<std::string> prefixes;
    std::optional<int> x;
    std::optional<int> y;
  };
  for (const Case& c : std::vector<Case>{{{"Clear", "filters"}, 60, 20},
                                         {{"Search", "by", "date"}, 10, 80},
                                         {{"Search", "filters"}, std::nullopt, std::nullopt},
                                         {{"filters", "Clear"}, std::nullopt, std::nullopt},
                                         {{"date", "more"}, std::nullopt, std::nullopt}}) {
    const std::optional<ScreenWord> word = firstPhrase(words, c.prefixes);
    ASSERT_EQ(word.has_value(), c.x.has_value()) << c.prefixes.front();
    if (!word) continue;
    EXPECT_EQ(word->box.x, *c.x);
    EXPECT_EQ(word->box.y, *c.y);
  }
}

}  // namespace
