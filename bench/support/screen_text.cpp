// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/screen_text.h"

#include "bench/support/program_runs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zentu::bench {
namespace {

// Finds words on the screen with the help of command-line tools. One tool tells where a window
// lies, a second takes a picture of that area, and Tesseract turns the picture into a table, from
// which the words are read back in screen coordinates. The search functions then go through that
// list in its order and return the first match. Exit statuses are not looked at: missing output
// shows as no box or no words.
constexpr int kToolLimitMs = 60'000;
// Tesseract reads interface text far better at twice its size on the screen.
constexpr int kScale = 2;
// Words read with less confidence are mostly pictures taken for letters.
constexpr int kLeastConfidence = 40;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

}  // namespace

std::optional<ScreenBox> windowBox(const std::string& window, const std::vector<std::string>& environment) {
  std::istringstream geometry(
      outputOf({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}, environment, kToolLimitMs));
  ScreenBox box;
  int known = 0;
  for (std::string line; std::getline(geometry, line);) {
    // Each line is tried against all four names: "WIDTH=800" sets the width and counts one, while
    // a line with another name changes nothing.
    const auto value = [&](const char* name, int& into) {
      const std::string prefix = std::string(name) + "=";
      if (line.rfind(prefix, 0) != 0) return;
      into = std::atoi(line.c_str() + prefix.size());
      ++known;
    };
    value("X", box.x);
    value("Y", box.y);
    value("WIDTH", box.width);
    value("HEIGHT", box.height);
  }
  // Empty output leaves the count at 0. The position may be zero or negative, but an area without
  // width or height cannot be cropped.
  if (known != 4 || box.width <= 0 || box.height <= 0) return std::nullopt;
  return box;
}

// `scratch` is a path without an extension. The picture and the table are made next to each other
// by adding ".png" and ".tsv" and are removed again, so calls that overlap need different paths.
std::vector<ScreenWord> wordsIn(const ScreenBox& box, const std::vector<std::string>& environment,
                                const std::string& scratch) {
  const std::string picture = scratch + ".png";
  const std::string crop = std::to_string(box.width) + "x" + std::to_string(box.height) + "+" + std::to_string(box.x) +
                           "+" + std::to_string(box.y);
  // The screen, not the window alone: a menu is a window of its own over it.
  outputOf({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", "-resize",
            std::to_string(kScale * 100) + "%", picture},
           environment, kToolLimitMs);
  // On one thread: on a machine busy with other work its threads wait on each other far longer
  // than one takes alone.
  std::vector<std::string> oneThread = environment;
  oneThread.push_back("OMP_THREAD_LIMIT=1");
  outputOf({"/usr/bin/tesseract", picture, scratch, "tsv"}, oneThread, kToolLimitMs);
  std::filesystem::remove(picture);
  // One line per word: level page block paragraph line word left top width height confidence text.
  std::ifstream table(scratch + ".tsv");
  std::vector<ScreenWord> words;
  for (std::string line; std::getline(table, line);) {
    const std::vector<std::string> fields = split(line, '\t');
    // Level 5 marks a word; the heading row and the rows for larger blocks fail this test. split
    // yields no field after a trailing tab, so a row with empty text has 11 fields and is skipped
    // as well.
    if (fields.size() < 12 || fields[0] != "5") continue;
    const std::string& text = fields[11];
    if (std::atof(fields[10].c_str()) < kLeastConfidence) continue;
    if (std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) continue;
    // The table counts pixels in the enlarged picture, from the corner of the box: with box.x 100
    // and a left of 60, the word is at 100 + 60 / 2 = 130.
    words.push_back(ScreenWord{text,
                               {box.x + std::atoi(fields[6].c_str()) / kScale, box.y + std::atoi(fields[7].c_str()) / kScale,
                                std::atoi(fields[8].c_str()) / kScale, std::atoi(fields[9].c_str()) / kScale}});
  }
  table.close();
  std::filesystem::remove(scratch + ".tsv");
  return words;
}

std::optional<ScreenWord> firstWordStarting(const std::vector<ScreenWord>& words, const std::string& prefix) {
  for (const ScreenWord& word : words) {
    // std::equal reads as many characters from the word as the prefix has, so shorter words must
    // be passed over first.
    if (word.text.size() < prefix.size()) continue;
    if (std::equal(prefix.begin(), prefix.end(), word.text.begin(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);
        })) {
      return word;
    }
  }
  return std::nullopt;
}

std::optional<ScreenWord> firstWordHolding(const std::vector<ScreenWord>& words, const std::string& part) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const ScreenWord& word : words) {
    if (lower(word.text).find(lower(part)) != std::string::npos) return word;
  }
  return std::nullopt;
}

std::optional<ScreenWord> firstPhrase(const std::vector<ScreenWord>& words, const std::vector<std::string>& prefixes) {
  // Adding on the left avoids an unsigned subtraction that would wrap when there are fewer words
  // than prefixes. The prefixes must match neighbours in the list: "save", "as" finds "Save"
  // followed by "As", and "Save" is returned.
  for (size_t i = 0; !prefixes.empty() && i + prefixes.size() <= words.size(); ++i) {
    bool all = true;
    for (size_t k = 0; all && k < prefixes.size(); ++k) all = firstWordStarting({words[i + k]}, prefixes[k]).has_value();
    if (all) return words[i];
  }
  return std::nullopt;
}

}  // namespace zentu::bench
