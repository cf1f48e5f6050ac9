// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a media item's stored dominant colours match the colour names of a search. Indexing
// stores up to five colours per item in the media column dominant_colors, as JSON text like
// ["#cc6633","#000000"]; each colour name is a fixed band of hue, saturation and value, and
// "monochrome" stands for items whose colours are all nearly unsaturated.
//
// The search engine reads the column and asks
//   colorFilterMatches(parseDominantColors(column), plan colours)
// where the column is nullopt when it is NULL or not text.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

inline constexpr std::string_view kMonochromeColor = "monochrome";

// The names a band exists for, in lower case: black, white, gray, brown, red, orange, yellow,
// green, blue, purple, pink. ("monochrome" is not a band: see isMonochrome.)
std::span<const std::string_view> colorBandNames();

// Hue in degrees from 0 up to but excluding 360; saturation and value from 0 to 1.
struct Hsv {
  double hue = 0.0;
  double saturation = 0.0;
  double value = 0.0;
  bool operator==(const Hsv&) const = default;
};

// Every run of an optional "#" and six hexadecimal digits (either case), left to right, without
// overlaps, copied as it stands. The stored text is not read as JSON, so colours with or without
// "#" and inside any other text are found. Nothing (a NULL or non-text column) and the empty
// text give no colours.
std::vector<std::string> parseDominantColors(std::optional<std::string_view> stored);

// "#rrggbb" or "rrggbb", white space around it allowed; anything else gives nothing.
std::optional<Hsv> hexToHsv(std::string_view colour);

// Whether a colour lies in the band of `name` (exact, lower case). A name without a band,
// "monochrome" included, matches no colour.
bool hsvMatchesColor(const Hsv& colour, std::string_view name);
// The same for a colour text; one that hexToHsv does not read matches nothing.
bool hexMatchesColor(std::string_view colour, std::string_view name);

// True when there is at least one colour and every colour reads and has a saturation below 0.12.
bool isMonochrome(const std::vector<std::string>& colours);

// No wanted names: every item matches. Otherwise the item matches through "monochrome" (when
// wanted and isMonochrome holds) or when any of its colours matches any other wanted name.
bool colorFilterMatches(const std::vector<std::string>& colours, const std::vector<std::string>& wanted);

}  // namespace zentu::query
