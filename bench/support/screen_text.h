// SPDX-License-Identifier: GPL-3.0-or-later
// The words a window on an X server shows, read from a picture of the screen with Tesseract:
// what a user reads there, found without knowing where the program lays it out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentu::bench {

// A window's place on the screen.
struct ScreenBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A word read, its box on the screen.
struct ScreenWord {
  std::string text;
  ScreenBox box;
  int centreX() const { return box.x + box.width / 2; }
  int centreY() const { return box.y + box.height / 2; }
};

// Where the window `window` (an X window id) lies on the screen; none when the server does not say.
std::optional<ScreenBox> windowBox(const std::string& window, const std::vector<std::string>& environment);

// The words read in `box` of the screen, in reading order (Tesseract's blocks, lines, words); `scratch` names a file path prefix for the
// pictures (removed after). Empty when nothing is read or a tool fails.
std::vector<ScreenWord> wordsIn(const ScreenBox& box, const std::vector<std::string>& environment,
                                const std::string& scratch);

// The first word read that starts with `prefix` (letters compared without case), in reading order.
std::optional<ScreenWord> firstWordStarting(const std::vector<ScreenWord>& words, const std::string& prefix);
// The first word read that holds `part` (letters compared without case), in reading order: a
// field's hint read with its text cursor before it ("|Filter…") still holds "Filter".
std::optional<ScreenWord> firstWordHolding(const std::vector<ScreenWord>& words, const std::string& part);
// The first word of the first run of words read one after another that start with `prefixes`, in
// their order ("Clear", "filters").
std::optional<ScreenWord> firstPhrase(const std::vector<ScreenWord>& words, const std::vector<std::string>& prefixes);

}  // namespace zentu::bench
