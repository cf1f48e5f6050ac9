#pragma once

// Whether a media item's dominant colours match the colour names of a query. The thumbnail step
// stores up to five colours as "#rrggbb" texts; each name is a fixed band of hue, saturation
// and value, and "monochrome" asks for an item whose colours are all unsaturated.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu {

struct HsvColor {
  double hue = 0;         // degrees, 0 up to but excluding 360
  double saturation = 0;  // 0 to 1
  double value = 0;       // 0 to 1
};

// Every run of an optional "#" and six hexadecimal digits, left to right and not overlapping,
// copied as it stands. The stored text is JSON, but nothing here relies on that: a colour inside
// any other text is found as well.
std::vector<std::string> parseDominantColors(std::string_view stored);

// "#rrggbb" or "rrggbb" (surrounding white space allowed) as HSV; absent for anything else.
std::optional<HsvColor> hexToHsv(std::string_view text);

// Whether the colour lies in the band of the lower-case name; unknown names and colours that do
// not convert match nothing. "monochrome" is no band and matches nothing here.
bool hexMatchesColor(std::string_view color, std::string_view name);

// Every colour converts and has a saturation below 0.12; false for no colours.
bool isMonochrome(const std::vector<std::string>& colors);

// An empty list of wanted names matches every item; otherwise the item matches through
// "monochrome" or through any of its colours lying in any other wanted band.
bool colorFilterMatches(const std::vector<std::string>& colors, const std::vector<std::string>& wanted);

}  // namespace zentu
