// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/color_matching.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

namespace zentu::query {
namespace {

// Checks how a hex colour is turned into hue, saturation and value, which colour names it falls
// under, how stored text is split into colours, and how a list of colours is tested against wanted
// names. bandsOf asks hexMatchesColor about each name from colorBandNames() and gathers those
// accepted, so a table row fixes the whole set: an overlap such as brown with red and a gap with
// no name both show up as a difference. The tables run through parameterised tests, and the last
// test feeds the output of parseDominantColors straight into colorFilterMatches.
std::set<std::string> bandsOf(const std::string& colour) {
  std::set<std::string> names;
  for (std::string_view name : colorBandNames()) {
    if (hexMatchesColor(colour, name)) names.emplace(name);
  }
  return names;
}

struct BandCase {
  const char* name;
  std::string colour;
  std::set<std::string> bands;
  bool monochrome;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside BandCase. The
// quotes show where blanks around a colour begin and end in a failure message.
void PrintTo(const BandCase& c, std::ostream* os) { *os << '"' << c.colour << '"'; }

class ColorBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(ColorBandTest, MatchesExactlyTheseNames) {
  EXPECT_EQ(bandsOf(GetParam().colour), GetParam().bands);
  // The flag is separate from the gray band: #645858 has saturation 12/100 and is gray but not
  // monochrome, while #645959 with 11/100 is both.
  EXPECT_EQ(isMonochrome({GetParam().colour}), GetParam().monochrome);
}

// Each pair stands on both sides of one edge of the bands; the channels are chosen so that the
// edge value is met exactly (saturation 30/100, hue 60 x 56/240 = 14).
INSTANTIATE_TEST_SUITE_P(
    Table, ColorBandTest,
    ::testing::Values(
        BandCase{"PureRedIsRedOnly", "#ff0000", {"red"}, false},
        BandCase{"MidGreyIsGray", "#808080", {"gray"}, true},
        BandCase{"DarkGreyIsBlack", "#202020", {"black"}, true},
        BandCase{"LightGreyIsWhite", "#f0f0f0", {"white"}, true},
        BandCase{"PureBlack", "#000000", {"black"}, true},
        BandCase{"PureWhite", "#ffffff", {"white"}, true},
        // Grey levels 56 and 57 lie either side of value 0.22, 209 and 210 either side of 0.82.
        BandCase{"NearBlackBelowValueEdge", "#383838", {"black"}, true},
        BandCase{"JustAboveBlackIsGray", "#393939", {"gray"}, true},
        BandCase{"NearWhiteStillGray", "#d1d1d1", {"gray"}, true},
        BandCase{"JustAboveGrayIsWhite", "#d2d2d2", {"white"}, true},
        // Saturation edges of the unsaturated names.
        BandCase{"TintedDarkAtSaturationEdgeIsNothing", "#281c1c", {}, false},
        BandCase{"TintedDarkBelowSaturationEdgeIsBlack", "#281d1d", {"black"}, false},
        BandCase{"TintedLightAtSaturationEdgeIsNothing", "#fad2d2", {}, false},
        BandCase{"TintedLightBelowSaturationEdgeIsWhite", "#fad3d3", {"white"}, false},
        BandCase{"TintedMidAtSaturationEdgeIsNothing", "#c8a8a8", {}, false},
        BandCase{"TintedMidBelowSaturationEdgeIsGray", "#c8a9a9", {"gray"}, false},
        BandCase{"MonochromeEdgeSaturation012IsNot", "#645858", {"gray"}, false},
        BandCase{"MonochromeJustBelowEdge", "#645959", {"gray"}, true},
        // Hue 14 opens orange and closes red; 13.75 is still red.
        BandCase{"Hue14IsOrangeNotRed", "#f03800", {"orange"}, false},
        BandCase{"Hue13p75IsRed", "#f03700", {"red"}, false},
        // Hue 342 opens red and closes pink; 341.76 is pink.
        BandCase{"Hue342IsRedNotPink", "#fa004b", {"red"}, false},
        BandCase{"Hue341p76IsPink", "#fa004c", {"pink"}, false},
        // Red wraps round 0: hue 359.76 and 0.24.
        BandCase{"RedJustBelow360", "#ff0001", {"red"}, false},
        BandCase{"RedJustAbove0", "#ff0100", {"red"}, false},
        // Hue 350.6, saturation 0.5, value 0.4: inside both the brown and the red band.
        BandCase{"Hue350IsBrownAndRed", "#66333b", {"brown", "red"}, false},
        // Saturation 0.8, value 0.1: too dark for every hue band, too saturated for black.
        BandCase{"DarkSaturatedIsNothing", "#190505", {}, false},
        BandCase{"BrownMid", "#644b32", {"brown"}, false},
        BandCase{"BrownAtValueTopAlsoOrange", "#8c6946", {"brown", "orange"}, false},
        BandCase{"JustAboveBrownValueOnlyOrange", "#8d6a47", {"orange"}, false},
        BandCase{"BrownAtSaturationEdge", "#64554b", {"brown"}, false},
        BandCase{"BelowBrownSaturation", "#64564c", {}, false},
        BandCase{"BrownAtLowestValue", "#271a0d", {"brown"}, false},
        BandCase{"BelowBrownLowestValue", "#26190c", {}, false},
        BandCase{"OrangeAtSaturationEdge", "#c89e82", {"orange"}, false},
        BandCase{"BelowOrangeSaturation", "#c89e83", {}, false},
        BandCase{"PureYellow", "#ffff00", {"yellow"}, false},
        BandCase{"Hue68IsGreen", "#b4c832", {"green"}, false},
        BandCase{"Hue67p6IsYellow", "#b5c832", {"yellow"}, false},
        BandCase{"PureGreen", "#00ff00", {"green"}, false},
        BandCase{"Hue168IsBlue", "#00fac8", {"blue"}, false},
        BandCase{"Hue167p8IsGreen", "#00fac7", {"green"}, false},
        BandCase{"BlueAtValue02", "#000033", {"blue"}, false},
        BandCase{"BlueBelowValue02", "#000032", {}, false},
        BandCase{"Hue258IsPurple", "#4b00fa", {"purple"}, false},
        BandCase{"Hue257p8IsBlue", "#4a00fa", {"blue"}, false},
        BandCase{"Hue300IsPink", "#ff00ff", {"pink"}, false},
        BandCase{"Hue299p8IsPurple", "#fe00ff", {"purple"}, false},
        BandCase{"PinkAtLowestValue", "#730073", {"pink"}, false},
        BandCase{"BelowPinkLowestValue", "#720072", {}, false},
        // Not a colour: no name, not monochrome.
        BandCase{"FiveDigits", "#ff000", {}, false},
        BandCase{"SevenDigits", "#ff00000", {}, false},
        BandCase{"NotHex", "#gg0000", {}, false},
        BandCase{"SignedPair", "#-10000", {}, false},
        BandCase{"TwoHashes", "##ff0000", {}, false},
        BandCase{"Empty", "", {}, false},
        BandCase{"HashOnly", "#", {}, false},
        BandCase{"BlankInside", "ff 000", {}, false},
        BandCase{"HexPrefix", "0xff0000", {}, false},
        // Accepted spellings.
        BandCase{"UpperCase", "#FF0000", {"red"}, false},
        BandCase{"WithoutHash", "ff0000", {"red"}, false},
        BandCase{"BlanksAround", " \t#ff0000\n", {"red"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorMatchingTest, HsvOfTheEdgeColoursIsExact) {
  EXPECT_EQ(hexToHsv("#ff0000"), (Hsv{0.0, 1.0, 1.0}));
  // Exact comparison of doubles matters here: the band edges are met by equality, so an error in
  // the last bit could move a colour across an edge. Green 56 over red 240 gives 60 x 56/240 = 14,
  // where orange opens.
  EXPECT_EQ(hexToHsv("#f03800")->hue, 14.0);
  // Red 250, green 0, blue 75: 60 x (0 - 75)/250 = -18, which wraps to 342.
  EXPECT_EQ(hexToHsv("#fa004b")->hue, 342.0);
  // Largest channel 40, smallest 28: (40 - 28)/40 = 0.3. In the same way 100 and 88 give the 0.12
  // that follows.
  EXPECT_EQ(hexToHsv("#281c1c")->saturation, 0.3);
  EXPECT_EQ(hexToHsv("#645858")->saturation, 0.12);
  EXPECT_EQ(hexToHsv("#000033")->value, 0.2);
  // Equal channels leave hue undefined, since the spread it is divided by is zero; the result must
  // be 0 for both hue and saturation instead of a division by zero.
  const Hsv grey = *hexToHsv("#808080");
  EXPECT_EQ(grey.hue, 0.0);
  EXPECT_EQ(grey.saturation, 0.0);
  EXPECT_NEAR(grey.value, 0.502, 0.001);
}

TEST(ColorMatchingTest, NamesAreExactAndLowerCase) {
  EXPECT_TRUE(hexMatchesColor("#ff0000", "red"));
  // The lookup does no trimming or case folding, so a caller must pass the name as
  // colorBandNames() spells it. An unknown name is simply no match.
  EXPECT_FALSE(hexMatchesColor("#ff0000", "Red"));
  EXPECT_FALSE(hexMatchesColor("#ff0000", " red"));
  EXPECT_FALSE(hexMatchesColor("#ff0000", "crimson"));  // a query word, not a band
  // "monochrome" is a word that colorFilterMatches understands, not the name of a band, and the
  // band is spelled gray, so "grey" finds nothing.
  EXPECT_FALSE(hexMatchesColor("#808080", "monochrome"));
  EXPECT_FALSE(hexMatchesColor("#808080", "grey"));
  EXPECT_FALSE(hexMatchesColor("#808080", ""));
}

// The reference is Python's colorsys, written independently of this code, over every colour the
// indexer can store (each channel a multiple of 17).
TEST(ColorMatchingTest, HsvAgreesWithPythonOverEveryStoredColour) {
  // The shell sees the program between double quotes, so the Python text uses single quotes and
  // avoids characters the shell expands there. The line breaks are real ones, needed by the nested
  // loops. colorsys gives hue from 0 to 1, hence h * 360, and %.17g prints enough digits to read
  // back the same double.
  const char* script =
      "/usr/bin/python3 -c \""
      "import colorsys\n"
      "for r in range(0, 256, 17):\n"
      " for g in range(0, 256, 17):\n"
      "  for b in range(0, 256, 17):\n"
      "   h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)\n"
      "   print('#%02x%02x%02x %.17g %.17g %.17g' % (r, g, b, h * 360, s, v))\n"
      "\"";
  FILE* pipe = popen(script, "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  // The pipe is read to its end before pclose, because closing it early could make the script fail
  // while it still writes.
  char buffer[4096];
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  // popen succeeds once a shell can be started, so a missing interpreter or a script error shows
  // up here, in the exit status.
  ASSERT_EQ(pclose(pipe), 0);

  std::istringstream lines(output);
  std::string colour;
  double hue = 0;
  double saturation = 0;
  double value = 0;
  int count = 0;
  while (lines >> colour >> hue >> saturation >> value) {
    const std::optional<Hsv> hsv = hexToHsv(colour);
    ASSERT_TRUE(hsv) << colour;
    EXPECT_NEAR(hsv->hue, hue, 1e-9) << colour;
    EXPECT_NEAR(hsv->saturation, saturation, 1e-9) << colour;
    EXPECT_NEAR(hsv->value, value, 1e-9) << colour;
    // The tolerance alone would accept a hue slightly below 0 where the reference says 0, so the
    // range from 0 up to but not including 360 is checked by itself.
    EXPECT_GE(hsv->hue, 0.0) << colour;
    EXPECT_LT(hsv->hue, 360.0) << colour;
    ++count;
  }
  // Three channels of 16 levels make 16 x 16 x 16 = 4096 lines; fewer would mean that reading
  // stopped early at a line that did not parse.
  EXPECT_EQ(count, 4096);
}

struct ParseCase {
  const char* name;
  std::optional<std::string> stored;
  std::vector<std::string> colours;
};

class ParseDominantColorsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDominantColorsTest, FindsEveryColourRun) {
  const std::optional<std::string>& stored = GetParam().stored;
  // The view refers to the parameter's own string, which outlives the call, and a null stays a
  // null instead of becoming empty text.
  const std::optional<std::string_view> text = stored ? std::optional<std::string_view>(*stored) : std::nullopt;
  EXPECT_EQ(parseDominantColors(text), GetParam().colours);
}

// A colour is a run of six hex digits with an optional # kept as found, taken from left to right
// without overlap. The 14 digits 12345678901234 give 123456 and 789012, and the remaining 34 is
// too short. In ##abcdef the first # has no digit after it, so the match starts at the second.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDominantColorsTest,
    ::testing::Values(ParseCase{"Null", std::nullopt, {}}, ParseCase{"Empty", "", {}},
                      ParseCase{"JsonAsStored", R"(["#cc6633","#000000"])", {"#cc6633", "#000000"}},
                      ParseCase{"CaseKept", R"(["#ABCdef"])", {"#ABCdef"}},
                      ParseCase{"WithoutHash", "cc6633, 000000", {"cc6633", "000000"}},
                      ParseCase{"InsideOtherText", "colour:#12ab34;", {"#12ab34"}},
                      ParseCase{"SevenDigitsGiveTheFirstSix", "#1234567", {"#123456"}},
                      ParseCase{"LongRunSplitsWithoutOverlap", "12345678901234", {"123456", "789012"}},
                      ParseCase{"SecondHashStarts", "##abcdef", {"#abcdef"}},
                      ParseCase{"TooShort", R"(["#abcde"])", {}}, ParseCase{"NotHex", R"(["#gg0000"])", {}},
                      ParseCase{"JsonNull", "null", {}}, ParseCase{"EmptyList", "[]", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilterCase {
  const char* name;
  std::vector<std::string> colours;
  std::vector<std::string> wanted;
  bool matches;
};

class ColorFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ColorFilterTest, Matches) {
  EXPECT_EQ(colorFilterMatches(GetParam().colours, GetParam().wanted), GetParam().matches);
}

// One gray, one black and one white, so that monochrome is seen to cover all three bands.
const std::vector<std::string> kGreys = {"#808080", "#202020", "#f0f0f0"};
const std::vector<std::string> kGreyAndRed = {"#808080", "#ff0000"};

// A band name needs one fitting colour in the list, but monochrome needs all of them to fit and at
// least one to exist. Hence the unreadable #zzzzzz is passed over when red is wanted, while #12345
// beside a grey makes monochrome fail. With red and monochrome both wanted, kGreyAndRed fails the
// second and still matches through red.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorFilterTest,
    ::testing::Values(
        FilterCase{"NothingWantedMatchesNoColours", {}, {}, true},
        FilterCase{"NothingWantedMatchesAnything", {"#ff0000"}, {}, true},
        FilterCase{"NoColoursNeverMatchMonochrome", {}, {"monochrome"}, false},
        FilterCase{"NoColoursNeverMatchRed", {}, {"red"}, false},
        FilterCase{"GreysAreMonochrome", kGreys, {"monochrome"}, true},
        FilterCase{"GreysThroughMonochromeOfRedOrMonochrome", kGreys, {"red", "monochrome"}, true},
        FilterCase{"ColourfulThroughRedOfRedOrMonochrome", kGreyAndRed, {"red", "monochrome"}, true},
        FilterCase{"ColourfulIsNotMonochrome", kGreyAndRed, {"monochrome"}, false},
        FilterCase{"BlueIsNeitherRedNorMonochrome", {"#0000ff"}, {"red", "monochrome"}, false},
        FilterCase{"AnyColourOfTheItem", {"#0000ff", "#ff0000"}, {"red"}, true},
        FilterCase{"AnyWantedName", {"#0000ff"}, {"red", "blue"}, true},
        FilterCase{"UnknownNameAlone", {"#ff0000"}, {"crimson"}, false},
        FilterCase{"UpperCaseName", {"#ff0000"}, {"Red"}, false},
        FilterCase{"UnreadableColourSkipped", {"#zzzzzz", "#ff0000"}, {"red"}, true},
        FilterCase{"UnreadableColourSpoilsMonochrome", {"#808080", "#12345"}, {"monochrome"}, false},
        FilterCase{"GreyMatchesGray", kGreys, {"gray"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorFilterTest, StoredTextToFilter) {
  EXPECT_TRUE(colorFilterMatches(parseDominantColors(R"(["#333333","#cccccc"])"), {"monochrome"}));
  EXPECT_TRUE(colorFilterMatches(parseDominantColors(R"(["#333333","#cc2211"])"), {"red"}));
  // No text gives an empty list, and an empty list fails a wanted name, monochrome included.
  EXPECT_FALSE(colorFilterMatches(parseDominantColors(std::nullopt), {"monochrome"}));
  EXPECT_FALSE(colorFilterMatches(parseDominantColors("not colours"), {"red"}));
}

}  // namespace
}  // namespace zentu::query
