// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/parse_state.h"

#include <gtest/gtest.h>

namespace zentu::query {
namespace {

// One row of the tokenizer table. The name becomes part of the generated test's name, so it must
// be unique in the table and hold only letters, digits or underscores.
struct TokenCase {
  const char* name;
  std::string text;
  // Each token gives the word as written, its lower-cased form and the list-break flag, which rows
  // leave out where no break is expected.
  std::vector<QueryToken> tokens;
};

class TokenizeTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeTest, SplitsAndTrims) { EXPECT_EQ(tokenizeWithOriginalCase(GetParam().text), GetParam().tokens); }

// The invalid UTF-8 row splits its literal after \xff because b is also a hex digit and would
// otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenizeTest,
    ::testing::Values(
        TokenCase{"Empty", "", {}}, TokenCase{"BlanksOnly", " \t\n ", {}}, TokenCase{"PunctuationOnly", "?! & ...", {}},
        TokenCase{"Brackets", "(Beach),", {{"Beach", "beach", true}}},
        // A comma or semicolon after a word is kept as a list break; other marks are not.
        TokenCase{"ListBreaks", "Canon, Nikon; Fuji. Sony", {{"Canon", "canon", true}, {"Nikon", "nikon", true}, {"Fuji", "fuji"}, {"Sony", "sony"}}},
        TokenCase{"ApostropheAndHyphenKept", "mom's -x- 'quoted'", {{"mom's", "mom's"}, {"-x-", "-x-"}, {"'quoted'", "'quoted'"}}},
        TokenCase{"InnerPunctuationKept", "b&w", {{"b&w", "b&w"}}},
        TokenCase{"LettersOfAnyScriptAtEdgesKept", "café Über 日本 Perú", {{"café", "café"}, {"Über", "über"}, {"日本", "日本"}, {"Perú", "perú"}}},
        TokenCase{"AnAccentWrittenApartAtTheEndKept", "Peru\u0301,", {{"Peru\u0301", "peru\u0301", true}}},
        TokenCase{"SymbolsAndPunctuationAtEdgesCut", "«beach» 🌅sunset¡ “日本”", {{"beach", "beach"}, {"sunset", "sunset"}, {"日本", "日本"}}},
        TokenCase{"NonAsciiInsideLowered", "MÜNCHEN", {{"MÜNCHEN", "münchen"}}},
        TokenCase{"RunsOfSpace", "  Dogs\t\tAT  the\nbeach ", {{"Dogs", "dogs"}, {"AT", "at"}, {"the", "the"}, {"beach", "beach"}}},
        TokenCase{"NonAsciiSpacesSplit", "last\u00A0week\u3000dogs\u2009 cats",
                  {{"last", "last"}, {"week", "week"}, {"dogs", "dogs"}, {"cats", "cats"}}},
        TokenCase{"InvalidUtf8KeptInside", std::string("a\xff" "b"), {{std::string("a\xff" "b"), std::string("a\xff" "b")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HumanListTest, JoinsLikeASentence) {
  EXPECT_EQ(humanList({}), "");
  EXPECT_EQ(humanList({"a"}), "a");
  EXPECT_EQ(humanList({"a", "b"}), "a and b");
  // The comma before "and" appears only from three items on; two items are joined by "and" alone.
  EXPECT_EQ(humanList({"a", "b", "c"}), "a, b, and c");
}

TEST(TitleCaseTest, UpperFirstLowerRest) {
  EXPECT_EQ(titleCase(""), "");
  EXPECT_EQ(titleCase("sEPT"), "Sept");
  // A leading digit has no upper case, and the letter after it is not raised in its place.
  EXPECT_EQ(titleCase("9am"), "9am");
}

TEST(ParseStateTest, FindAllTokensSkipsConsumedRunsAndTakesTheFirstFreeOne) {
  ParseState state("new york and new york");
  EXPECT_EQ(state.findAllTokens({"new", "york"}), (std::vector<int>{0, 1}));
  // The query's tokens have indices 0 to 4, so only 1 takes effect here; -1 and 99 must be ignored
  // without harm.
  state.consume({1, -1, 99});
  // The run at 0 is now broken because its "york" is consumed, although "new" is still free, so
  // the search moves on to 3 and 4.
  EXPECT_EQ(state.findAllTokens({"new", "york"}), (std::vector<int>{3, 4}));
  // An empty phrase counts as no match, not as a match of no tokens.
  EXPECT_EQ(state.findAllTokens({}), std::nullopt);
  // Six words cannot fit in five tokens, so the search must give up without reading past the end.
  EXPECT_EQ(state.findAllTokens({"york", "and", "new", "york", "x", "y"}), std::nullopt);
  // Index 0 is still listed, which shows that finding a run does not consume it.
  EXPECT_EQ(state.unconsumedTokens(), (std::vector<std::string>{"new", "and", "new", "york"}));
}

TEST(ParseStateTest, UnavailableDimensionsKeepOrderWithoutDuplicatesAndExposureStaysEmpty) {
  ParseState state("x");
  state.addUnavailableDimension("unnamed_person");
  state.addUnavailableDimension("unrecognized_location");
  state.addUnavailableDimension("unnamed_person");
  EXPECT_EQ(state.unavailableDimensions(), (std::vector<std::string>{"unnamed_person", "unrecognized_location"}));
  // Exposure is set directly on the state to show that the conversion leaves it out of the result.
  state.filters.exposure.isoMin = 100;
  EXPECT_EQ(state.toStructuredFilters().exposure, ExposureFilter{});
}

}  // namespace
}  // namespace zentu::query
