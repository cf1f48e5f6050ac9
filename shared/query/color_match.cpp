/*
 * Extracts hex colours from stored text and decides whether they satisfy a list of wanted colour
 * names. parseDominantColors supplies the texts, and colorFilterMatches tests them, first as a
 * whole through isMonochrome and then one by one through hexMatchesColor. Both routes convert with
 * hexToHsv, whose absent result counts as no match. The named bands are a constant table, so no
 * state changes between calls.
 */
#include "shared/query/color_match.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zentu {
namespace {

// Tighter than the 0.16 limit of white and gray, so a colour with saturation 0.14 can be gray
// without counting as monochrome.
constexpr double kMonochromeSaturation = 0.12;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A hue interval, lower bound included and upper bound excluded.
struct HueRange {
  double from = 0;
  double to = 360;
};

struct Band {
  std::string_view name;
  std::array<HueRange, 2> hues;
  // Only the first hueCount entries of hues are read. An unused slot holds the default 0 to 360,
  // so a count of 2 on a one-range band would let in any hue.
  int hueCount;
  // Each test of the band as the table states it: some bounds are inclusive, some are not.
  bool (*saturationAndValue)(double s, double v);
};

constexpr HueRange kAnyHue{0, 360};

// Rows are looked up by name, so their order does not matter and bands may overlap. #803020 has
// hue 10, saturation 0.75 and value about 0.5, which fits both brown and red.
const Band kBands[] = {
    {"black", {kAnyHue, {}}, 1, [](double s, double v) { return s < 0.3 && v < 0.22; }},
    {"white", {kAnyHue, {}}, 1, [](double s, double v) { return s < 0.16 && v > 0.82; }},
    {"gray", {kAnyHue, {}}, 1, [](double s, double v) { return s < 0.16 && v >= 0.22 && v <= 0.82; }},
    {"brown", {HueRange{8, 45}, HueRange{345, 360}}, 2,
     [](double s, double v) { return s >= 0.25 && v >= 0.15 && v < 0.55; }},
    {"red", {HueRange{0, 14}, HueRange{342, 360}}, 2, [](double s, double v) { return s >= 0.3 && v >= 0.3; }},
    {"orange", {HueRange{14, 40}, {}}, 1, [](double s, double v) { return s >= 0.35 && v >= 0.5; }},
    {"yellow", {HueRange{40, 68}, {}}, 1, [](double s, double v) { return s >= 0.3 && v >= 0.45; }},
    {"green", {HueRange{68, 168}, {}}, 1, [](double s, double v) { return s >= 0.22 && v >= 0.22; }},
    {"blue", {HueRange{168, 258}, {}}, 1, [](double s, double v) { return s >= 0.22 && v >= 0.2; }},
    {"purple", {HueRange{258, 300}, {}}, 1, [](double s, double v) { return s >= 0.2 && v >= 0.2; }},
    {"pink", {HueRange{300, 342}, {}}, 1, [](double s, double v) { return s >= 0.15 && v >= 0.45; }},
};

}  // namespace

std::vector<std::string> parseDominantColors(std::string_view stored) {
  std::vector<std::string> colors;
  std::size_t at = 0;
  while (at < stored.size()) {
    const std::size_t digits = stored[at] == '#' ? at + 1 : at;
    std::size_t end = digits;
    while (end < stored.size() && end - digits < 6 && hexDigit(stored[end]) >= 0) ++end;
    if (end - digits == 6) {
      colors.emplace_back(stored.substr(at, end - at));
      // A longer run of digits is cut into sixes: "#cc6633ff" gives "#cc6633", and the "ff" left
      // over is too short to count.
      at = end;
    } else {
      ++at;
    }
  }
  return colors;
}

std::optional<HsvColor> hexToHsv(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<double, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = (high * 16 + low) / 255.0;
  }
  const auto [r, g, b] = channels;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double delta = max - min;
  double hue = 0;
  // With equal channels there is no spread to divide by, so hue stays 0. That lies in red's range,
  // but saturation 0 keeps grays out of red.
  if (delta != 0) {
    if (max == r) {
      double sector = std::fmod((g - b) / delta, 6.0);
      // Blue above green makes the sector negative: #cc3366 gives -1/3, which becomes about 5.67
      // and hue 340, inside pink.
      if (sector < 0) sector += 6.0;
      hue = 60 * sector;
    } else if (max == g) {
      hue = 60 * ((b - r) / delta + 2);
    } else {
      hue = 60 * ((r - g) / delta + 4);
    }
  }
  if (hue < 0) hue += 360;
  return HsvColor{hue, max == 0 ? 0 : delta / max, max};
}

bool hexMatchesColor(std::string_view color, std::string_view name) {
  const auto band = std::find_if(std::begin(kBands), std::end(kBands), [&](const Band& b) { return b.name == name; });
  if (band == std::end(kBands)) return false;
  const std::optional<HsvColor> hsv = hexToHsv(color);
  if (!hsv) return false;
  bool inHue = false;
  for (int i = 0; i < band->hueCount; ++i) {
    inHue = inHue || (hsv->hue >= band->hues[i].from && hsv->hue < band->hues[i].to);
  }
  return inHue && band->saturationAndValue(hsv->saturation, hsv->value);
}

bool isMonochrome(const std::vector<std::string>& colors) {
  // std::all_of is true for an empty list, so an item without colours has to be turned away first.
  if (colors.empty()) return false;
  return std::all_of(colors.begin(), colors.end(), [](const std::string& color) {
    const std::optional<HsvColor> hsv = hexToHsv(color);
    return hsv && hsv->saturation < kMonochromeSaturation;
  });
}

bool colorFilterMatches(const std::vector<std::string>& colors, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  const bool wantsMonochrome = std::find(wanted.begin(), wanted.end(), "monochrome") != wanted.end();
  // A failed monochrome test does not settle the answer, since the other wanted names may still
  // match a single colour.
  if (wantsMonochrome && isMonochrome(colors)) return true;
  for (const std::string& color : colors) {
    for (const std::string& name : wanted) {
      if (name != "monochrome" && hexMatchesColor(color, name)) return true;
    }
  }
  return false;
}

}  // namespace zentu
