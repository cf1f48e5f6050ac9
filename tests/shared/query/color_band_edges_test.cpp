// SPDX-License-Identifier: GPL-3.0-or-later
// Band edges and stored-text forms, with values from Python's colorsys.
#include "shared/query/color_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentu::query {
namespace {

// Checks the path from stored colour text to a filter's answer: colours are picked out of the
// text, converted to hue, saturation and value, matched to named bands, and judged as an item's
// list. These names are the bands tried for each single colour. "monochrome" is not among them,
// because it judges the whole list and not one colour.
const std::vector<std::string> kNames{"black", "white", "gray",   "brown",  "red",  "orange",
                                      "yellow", "green", "blue", "purple", "pink"};

// Matches come back in the order of kNames, so expected lists must keep it: "brown" before "red".
std::vector<std::string> bandsOf(const std::string& color) {
  std::vector<std::string> matched;
  for (const std::string& name : kNames) {
    if (hexMatchesColor(color, name)) matched.push_back(name);
  }
  return matched;
}

// Expected values from Python's colorsys.rgb_to_hsv on the same channels.
TEST(ColorMatch, ConvertsHexToHsv) {
  struct Case {
    const char* text;
    double hue, saturation, value;
  };
  // For #0cc822 the channels are 12, 200 and 34. Value is 200 / 255, saturation (200 - 12) / 200 =
  // 0.94, and hue 60 * (2 + (34 - 12) / 188), about 127.02 degrees.
  const Case cases[] = {
      {"#ff0000", 0.0, 1.0, 1.0},
      {"808080", 0.0, 0.0, 128.0 / 255},
      {"  #FFFF00 ", 60.0, 1.0, 1.0},
      {"#0000ff", 240.0, 1.0, 1.0},
      {"#0cc822", 127.021276595744681, 0.94, 200.0 / 255},
      {"#ff470f", 14.0, 240.0 / 255, 1.0},
      {"#ff0550", 342.0, 250.0 / 255, 1.0},
      {"#66333d", 348.235294117647, 0.5, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hsv = hexToHsv(c.text);
    ASSERT_TRUE(hsv.has_value());
    EXPECT_NEAR(hsv->hue, c.hue, 1e-9);
    EXPECT_NEAR(hsv->saturation, c.saturation, 1e-9);
    EXPECT_NEAR(hsv->value, c.value, 1e-9);
  }
  // Exactly six hex digits are needed, after one "#" at most. The sign in "#+f0000" would get past
  // a plain number parser.
  for (const char* bad : {"", "#", "#fff", "#ff00000", "##ff0000", "#gg0000", "#ff 000", "#+f0000"}) {
    EXPECT_FALSE(hexToHsv(bad).has_value()) << bad;
  }
}

TEST(ColorMatch, BandsAtTheirEdges) {
  struct Case {
    const char* color;
    std::vector<std::string> bands;
  };
  const Case cases[] = {
      {"#ff0000", {"red"}},
      {"#808080", {"gray"}},
      {"#202020", {"black"}},
      {"#f0f0f0", {"white"}},
      {"#ff470f", {"orange"}},          // hue exactly 14: orange's lower bound, past red's upper one
      {"#ff0550", {"red"}},             // hue exactly 342: red's lower bound, past pink's upper one
      {"#66333d", {"brown", "red"}},    // hue 348, saturation 0.5, value 0.4: both bands
      {"#1a0505", {}},                  // dark and saturated: no band takes it
      {"#0cc822", {"green"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bandsOf(c.color), c.bands) << c.color;
  }
  // Band names are matched exactly, in lower case, and an unknown name matches nothing.
  EXPECT_FALSE(hexMatchesColor("#ff0000", "Red"));
  EXPECT_FALSE(hexMatchesColor("#ff0000", "crimson"));
  EXPECT_FALSE(hexMatchesColor("#808080", "monochrome"));
  EXPECT_FALSE(hexMatchesColor("not a colour", "red"));
}

TEST(ColorMatch, FindsColoursAnywhereInTheStoredText) {
  using List = std::vector<std::string>;
  EXPECT_EQ(parseDominantColors(R"(["#ff0000","#00FF00"])"), (List{"#ff0000", "#00FF00"}));
  EXPECT_EQ(parseDominantColors("ff0000, 00ff00"), (List{"ff0000", "00ff00"}));
  EXPECT_EQ(parseDominantColors("##ff0000"), (List{"#ff0000"}));
  // The scan goes on right after each match: 123456, then 78abcd, and "ef" is too short.
  EXPECT_EQ(parseDominantColors("#12345678abcdef"), (List{"#123456", "78abcd"}));
  // Five digits are too few, and "g" ends the second run at five.
  EXPECT_EQ(parseDominantColors("#12345 #abcdeg"), List{});
  EXPECT_EQ(parseDominantColors(""), List{});
}

TEST(ColorMatch, FilterOverAnItemsColours) {
  using List = std::vector<std::string>;
  const List grey{"#808080", "#202020", "#f0f0f0"};
  const List colourful{"#808080", "#ff0000"};
  EXPECT_TRUE(colorFilterMatches({}, {}));
  EXPECT_TRUE(colorFilterMatches(colourful, {}));
  EXPECT_FALSE(colorFilterMatches({}, {"red"}));
  // An item without colours is not monochrome, although no colour of it breaks the rule.
  EXPECT_FALSE(colorFilterMatches({}, {"monochrome"}));
  // Gray, black and white all count as monochrome.
  EXPECT_TRUE(colorFilterMatches(grey, {"monochrome"}));
  EXPECT_FALSE(colorFilterMatches(colourful, {"monochrome"}));
  // The names are alternatives: one that fits is enough.
  EXPECT_TRUE(colorFilterMatches(grey, {"red", "monochrome"}));
  EXPECT_TRUE(colorFilterMatches(colourful, {"red", "monochrome"}));
  EXPECT_FALSE(colorFilterMatches(colourful, {"blue"}));
  EXPECT_FALSE(colorFilterMatches(colourful, {"crimson"}));
  // A colour that does not convert spoils monochrome but not the other colours' bands.
  EXPECT_FALSE(colorFilterMatches({"#808080", "#zzzzzz"}, {"monochrome"}));
  EXPECT_TRUE(colorFilterMatches({"#zzzzzz", "#ff0000"}, {"red"}));
}

}  // namespace
}  // namespace zentu::query
