// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/color_matching.h"

#include "shared/hex_digits.h"

#include <algorithm>
#include <array>

namespace zentu::query {
namespace {

// Kept by hand in step with the comparisons in hsvMatchesColor: a name added only here would be
// listed but match no colour.
constexpr std::array<std::string_view, 11> kBandNames = {"black", "white", "gray",  "brown",  "red", "orange",
                                                         "yellow", "green", "blue", "purple", "pink"};

// The length is checked before any character is read, so a position near the end gives false.
// Further hex digits after the sixth do not matter.
bool sixHexDigitsAt(std::string_view text, std::size_t at) {
  if (text.size() < at + 6) return false;
  for (std::size_t i = at; i < at + 6; ++i) {
    if (hexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Lower bound included, upper bound excluded, as every band's hue is given.
bool hueIn(double hue, double from, double below) { return hue >= from && hue < below; }

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const std::string_view> colorBandNames() { return kBandNames; }

std::vector<std::string> parseDominantColors(std::optional<std::string_view> stored) {
  std::vector<std::string> colours;
  if (!stored) return colours;
  const std::string_view text = *stored;
  std::size_t at = 0;
  while (at < text.size()) {
    // A "#" without six digits behind it also fails the next test, as "#" is no digit, and is then
    // stepped over alone.
    if (text[at] == '#' && sixHexDigitsAt(text, at + 1)) {
      colours.emplace_back(text.substr(at, 7));
      at += 7;
    } else if (sixHexDigitsAt(text, at)) {
      colours.emplace_back(text.substr(at, 6));
      // Continues right after the six digits, so twelve in a row give two colours, while
      // "cc663300" gives one and drops the "00".
      at += 6;
    } else {
      ++at;
    }
  }
  return colours;
}

std::optional<Hsv> hexToHsv(std::string_view colour) {
  while (!colour.empty() && isAsciiSpace(colour.front())) colour.remove_prefix(1);
  while (!colour.empty() && isAsciiSpace(colour.back())) colour.remove_suffix(1);
  if (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
  // Exactly two hex digits per channel: no sign, no blank inside.
  if (colour.size() != 6 || !sixHexDigitsAt(colour, 0)) return std::nullopt;
  // The digits were checked above, so hexDigitValue cannot return a negative here. "cc" is 12 * 16
  // + 12 = 204.
  auto channel = [&](std::size_t at) { return hexDigitValue(colour[at]) * 16 + hexDigitValue(colour[at + 1]); };
  const int r = channel(0);
  const int g = channel(2);
  const int b = channel(4);
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const int delta = max - min;

  // Every quantity is one division of two exact integers, so it is the double nearest the true
  // value. Scaling the channels to 0..1 first would round twice, and a colour standing exactly on
  // a band edge (saturation 30/100, hue 14) could land on either side of it.
  Hsv hsv;
  // Equal channels leave hue at its default 0 and avoid a division by zero below.
  if (delta != 0) {
    int sixtieths = 0;  // hue x delta
    if (max == r) {
      sixtieths = 60 * (g - b);
      // Adds a full turn, still scaled by delta, when blue exceeds green. #ff0033 has delta 255
      // and gives -3060 + 91800 = 88740, which is hue 348.
      if (sixtieths < 0) sixtieths += 360 * delta;
    } else if (max == g) {
      sixtieths = 60 * (b - r) + 120 * delta;
    } else {
      // #3366cc has delta 153 and gives 60 * (51 - 102) + 240 * 153 = 33660, which is hue 220, a
      // blue.
      sixtieths = 60 * (r - g) + 240 * delta;
    }
    hsv.hue = static_cast<double>(sixtieths) / static_cast<double>(delta);
  }
  // Black has a maximum of 0, so its saturation is set to 0 instead of being divided.
  hsv.saturation = max == 0 ? 0.0 : static_cast<double>(delta) / static_cast<double>(max);
  hsv.value = static_cast<double>(max) / 255.0;
  return hsv;
}

// Each name is tested on its own, so one colour may match several names or none. The mix of strict
// and inclusive bounds decides the edges.
bool hsvMatchesColor(const Hsv& colour, std::string_view name) {
  const double h = colour.hue;
  const double s = colour.saturation;
  const double v = colour.value;
  if (name == "black") return s < 0.3 && v < 0.22;
  if (name == "white") return s < 0.16 && v > 0.82;
  // Value 0.82 itself belongs to gray, and white starts above it: #d1d1d1 (209/255, about 0.8196)
  // is gray, #d2d2d2 (210/255, about 0.8235) is white.
  if (name == "gray") return s < 0.16 && v >= 0.22 && v <= 0.82;
  if (name == "brown") return (hueIn(h, 8, 45) || hueIn(h, 345, 360)) && s >= 0.25 && v >= 0.15 && v < 0.55;
  if (name == "red") return (hueIn(h, 0, 14) || hueIn(h, 342, 360)) && s >= 0.3 && v >= 0.3;
  if (name == "orange") return hueIn(h, 14, 40) && s >= 0.35 && v >= 0.5;
  if (name == "yellow") return hueIn(h, 40, 68) && s >= 0.3 && v >= 0.45;
  if (name == "green") return hueIn(h, 68, 168) && s >= 0.22 && v >= 0.22;
  if (name == "blue") return hueIn(h, 168, 258) && s >= 0.22 && v >= 0.2;
  if (name == "purple") return hueIn(h, 258, 300) && s >= 0.2 && v >= 0.2;
  if (name == "pink") return hueIn(h, 300, 342) && s >= 0.15 && v >= 0.45;
  return false;
}

bool hexMatchesColor(std::string_view colour, std::string_view name) {
  const std::optional<Hsv> hsv = hexToHsv(colour);
  return hsv && hsvMatchesColor(*hsv, name);
}

bool isMonochrome(const std::vector<std::string>& colours) {
  if (colours.empty()) return false;
  return std::all_of(colours.begin(), colours.end(), [](const std::string& colour) {
    const std::optional<Hsv> hsv = hexToHsv(colour);
    // One text that does not convert makes the whole list fail, even when the other colours are
    // gray.
    return hsv && hsv->saturation < 0.12;
  });
}

bool colorFilterMatches(const std::vector<std::string>& colours, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  const bool wantsMonochrome = std::find(wanted.begin(), wanted.end(), kMonochromeColor) != wanted.end();
  if (wantsMonochrome && isMonochrome(colours)) return true;
  for (const std::string& colour : colours) {
    const std::optional<Hsv> hsv = hexToHsv(colour);
    // Here an unreadable colour is only skipped, and the remaining ones can still match.
    // Converting outside the inner loop reads each text once, however many names are wanted.
    if (!hsv) continue;
    for (const std::string& name : wanted) {
      if (name != kMonochromeColor && hsvMatchesColor(*hsv, name)) return true;
    }
  }
  return false;
}

}  // namespace zentu::query
