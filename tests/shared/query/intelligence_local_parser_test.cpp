// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/intelligence_local_parser.h"

#include "shared/query/date_stage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zentu::query {
namespace {

constexpr LocalDateTime kSaturdayAfternoon{2025, 3, 15, 14, 30, 0};

// A stand-in for a later stage: claims the first free `word`, fills what `fill` fills and adds
// `fragment`; does nothing when the word is not free.
ParserStage claiming(std::string word, std::string fragment, std::function<void(ParseState&)> fill = {}) {
  // Captures by copy, because the returned stage outlives the arguments of this call.
  return [=](ParseState& state, const ParserContext&) {
    const auto found = state.findAllTokens({word});
    if (!found) return;
    state.consume(*found);
    // `fill` is empty by default, and calling an empty std::function throws.
    if (fill) fill(state);
    state.addFragment(fragment);
  };
}

// These three fill different filter groups, so a row can tell which stage ran. Each takes only its
// own word: kAnna leaves the "with" before "anna" free.
const ParserStage kPhotos = claiming("photos", "photos", [](ParseState& s) { s.filters.file.mediaType = "image"; });
const ParserStage kRed = claiming("red", "red", [](ParseState& s) { s.filters.color.colors = {"red"}; });
const ParserStage kAnna = claiming("anna", "with Anna", [](ParseState& s) { s.filters.people.clusterNames = std::vector<std::string>{"Anna"}; });

// A text, the stages to run and the parts of the plan they should produce. Parts of the plan
// without a field here are expected at their defaults.
struct FrameCase {
  const char* name;
  std::string text;
  std::vector<ParserStage> stages;
  StructuredFilters filters;
  std::vector<SemanticQuery> semanticQueries;
  std::vector<std::string> captionSearchTerms;
  std::string interpretation;
};

class ParserFrameTest : public ::testing::TestWithParam<FrameCase> {};

// Builds the full expected plan from the row. The fields are compared one at a time before the
// whole, so that a failure names the part that differs.
TEST_P(ParserFrameTest, BuildsThePlan) {
  const FrameCase& c = GetParam();
  QueryPlan expected;
  expected.structuredFilters = c.filters;
  expected.semanticQueries = c.semanticQueries;
  expected.captionSearchTerms = c.captionSearchTerms;
  expected.interpretation = c.interpretation;
  expected.decompositionSource = DecompositionSource::local;  // the parser's plans are never the cloud's
  const QueryPlan plan = IntelligenceLocalParser(ParserContext{}, c.stages).parse(c.text, kSaturdayAfternoon);
  EXPECT_EQ(plan.structuredFilters, expected.structuredFilters);
  EXPECT_EQ(plan.semanticQueries, expected.semanticQueries);
  EXPECT_EQ(plan.captionSearchTerms, expected.captionSearchTerms);
  EXPECT_EQ(plan.interpretation, expected.interpretation);
  EXPECT_EQ(plan, expected);  // and nothing else: sort relevance descending, limit 20, no dimensions
}

// This and the next three helpers build expected filters with a single group set and the rest at
// defaults.
StructuredFilters withMediaType(const char* type) {
  StructuredFilters filters;
  filters.file.mediaType = type;
  return filters;
}
StructuredFilters withColors(std::vector<std::string> colors) {
  StructuredFilters filters;
  filters.color.colors = std::move(colors);
  return filters;
}
StructuredFilters withPeople(std::vector<std::string> names) {
  StructuredFilters filters;
  filters.people.clusterNames = std::move(names);
  return filters;
}
// A missing bound leaves that side open: "before 2020" has no `after`.
StructuredFilters withDates(std::optional<std::string> after, std::optional<std::string> before) {
  StructuredFilters filters;
  filters.dateRange = {std::move(after), std::move(before)};
  return filters;
}

// Rows without a filter expect the leftover words as required, as nothing else narrows the search.
// Rows with a filter expect them as optional.
SemanticQuery required(std::string term) { return {std::move(term), SemanticMode::required}; }
SemanticQuery optional(std::string term) { return {std::move(term), SemanticMode::optional}; }

const std::vector<ParserStage> kDate{runStage1Date};

// In "Dogs at the beach with Anna" the stage takes only "Anna". The free words are "Dogs at the
// beach with"; the stop word at the end is cut, those inside stay, which gives "dogs at the beach"
// as search text. The caption terms drop inner stop words too, leaving "dogs" and "beach". Once a
// stage has added a fragment, the interpretation is fragments and then leftovers, joined by
// commas; "Searching for:" appears only when there is no fragment. "Last summer" seen from March
// 2025 is June to August 2024.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserFrameTest,
    ::testing::Values(
        FrameCase{"BlanksOnly", " \t\n ", kDate, {}, {}, {}, ""},
        FrameCase{"PunctuationOnly", "?! & ... ()", kDate, {}, {}, {}, ""},
        FrameCase{"OnlyStopWords", "the and of", kDate, {}, {}, {}, ""},
        FrameCase{"StopWordsLeftAfterAClaimAreDropped", "photos with the", {runStage1Date, kPhotos}, withMediaType("image"), {}, {}, "photos"},
        FrameCase{"OneWord", "sunset", kDate, {}, {required("sunset")}, {"sunset"}, "Searching for: sunset"},
        // Matched in lower case, read back as typed.
        FrameCase{"UpperCaseIsReadLowerCased", "SUNSET", kDate, {}, {required("sunset")}, {"sunset"}, "Searching for: SUNSET"},
        // Words beside what a stage selected rank inside it and never empty it.
        FrameCase{"ContentBesideAFilterOnlyRanks", "a red car", {runStage1Date, kRed}, withColors({"red"}), {optional("car")}, {"car"}, "red, car"},
        FrameCase{"StopWordsAmongOtherWordsStay", "dogs at the beach", kDate, {}, {required("dogs at the beach")}, {"dogs", "beach"}, "Searching for: dogs at the beach"},
        FrameCase{"StopWordsAtTheEndsAreCut", "the beach", kDate, {}, {required("beach")}, {"beach"}, "Searching for: beach"},
        FrameCase{"WordsThatOnlyAskNeverNarrow", "show me my photos taken from 2019", kDate,
                  withDates("2019-01-01T00:00:00", "2019-12-31T23:59:59"), {}, {}, "2019"},
        FrameCase{"WordsThatOnlyAskAreNoSearchText", "Show me all my pictures", kDate, {}, {}, {}, ""},
        FrameCase{"LettersOfAnyScriptAtTheEndsStay", "café", kDate, {}, {required("café")}, {"café"}, "Searching for: café"},
        FrameCase{"SymbolsAtTheEndsAreCut", "«beach»🌅", kDate, {}, {required("beach")}, {"beach"}, "Searching for: beach"},
        FrameCase{"NonAsciiInsideStays", "MÜNCHEN", kDate, {}, {required("münchen")}, {"münchen"}, "Searching for: MÜNCHEN"},
        FrameCase{"RepeatedWords", "cats cats", kDate, {}, {required("cats cats")}, {"cats", "cats"}, "Searching for: cats cats"},
        FrameCase{"FragmentThenLeftovers", "Dogs at the beach with Anna", {runStage1Date, kAnna}, withPeople({"Anna"}),
                  {optional("dogs at the beach")}, {"dogs", "beach"}, "with Anna, Dogs at the beach"},
        FrameCase{"DateAndLeftovers", "dogs last summer", kDate, withDates("2024-06-01T00:00:00", "2024-08-31T23:59:59"),
                  {optional("dogs")}, {"dogs"}, "last summer, dogs"},
        FrameCase{"DateAlone", "Last Summer", kDate, withDates("2024-06-01T00:00:00", "2024-08-31T23:59:59"), {}, {}, "last summer"},
        FrameCase{"BareYearTakesItsPreposition", "on the beach in 2019", kDate, withDates("2019-01-01T00:00:00", "2019-12-31T23:59:59"),
                  {optional("beach")}, {"beach"}, "2019, beach"},
        FrameCase{"OpenRange", "before 2020", kDate, withDates(std::nullopt, "2020-01-01T00:00:00"), {}, {}, "before 2020"},
        FrameCase{"NoStages", "dogs last week", {}, {}, {required("dogs last week")}, {"dogs", "last", "week"}, "Searching for: dogs last week"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stage claims no words and would leave a count, a fragment and a dimension behind, so a run
// cannot go unnoticed even though the text has no words to take.
TEST(ParserFrameTest, AnEmptyTextRunsNoStage) {
  int runs = 0;
  const ParserStage counting = [&](ParseState& state, const ParserContext&) {
    ++runs;
    state.addFragment("ran");
    state.addUnavailableDimension("unnamed_person");
  };
  EXPECT_EQ(IntelligenceLocalParser(ParserContext{}, {counting}).parse(" ?! ", kSaturdayAfternoon),
            QueryPlan{.decompositionSource = DecompositionSource::local});
  EXPECT_EQ(runs, 0);
}

TEST(ParserFrameTest, StagesRunInListOrderAndSeeOnlyWhatEarlierOnesLeft) {
  // With "car red red" the first stage takes token 1, the second token 2 and the third token 0.
  const IntelligenceLocalParser parser(
      ParserContext{}, {claiming("red", "first"), claiming("red", "second"), claiming("car", "third"), claiming("red", "fourth")});
  const QueryPlan plan = parser.parse("car red red", kSaturdayAfternoon);
  // The second "red" stage takes the second word; the fourth finds none left. Fragments follow
  // the stage order, not the word order.
  EXPECT_EQ(plan.interpretation, "first, second, third");
  // All three words were claimed, so no search text may remain.
  EXPECT_TRUE(plan.semanticQueries.empty());
}

TEST(ParserFrameTest, TheDateStageRunsFirstSoLaterStagesCannotTakeItsWords) {
  const QueryPlan plan =
      IntelligenceLocalParser(ParserContext{}, {runStage1Date, claiming("last", "greedy")}).parse("last week", kSaturdayAfternoon);
  EXPECT_EQ(plan.interpretation, "last week");
}

// One parser is used for both calls, so a now remembered from the first would give a wrong second
// date. The two days also make "yesterday" cross midnight by five minutes and cross a year's end.
TEST(ParserFrameTest, EachParseUsesItsOwnNowAndTheParserKeepsNoState) {
  const IntelligenceLocalParser parser(ParserContext{}, kDate);
  EXPECT_EQ(parser.parse("yesterday", {2025, 3, 31, 0, 5, 0}).structuredFilters.dateRange,
            (DateRangeFilter{"2025-03-30T00:00:00", "2025-03-30T23:59:59"}));
  EXPECT_EQ(parser.parse("yesterday", {2025, 1, 1, 12, 0, 0}).structuredFilters.dateRange,
            (DateRangeFilter{"2024-12-31T00:00:00", "2024-12-31T23:59:59"}));
}

// The stage claims nothing and only marks the state. The second dimension is read from the
// context, which shows that the parser passes on the context it was built with. Dimensions keep
// the order in which they were added.
TEST(ParserFrameTest, SortAndUnavailableDimensionsComeFromTheStateAndExposureStaysEmpty) {
  const ParserStage marking = [](ParseState& state, const ParserContext& context) {
    state.sort = {SortBy::blurScore, SortOrder::asc};
    state.addUnavailableDimension("unrecognized_location");
    state.addUnavailableDimension(context.facePeopleNames.front());
    // Set in the state on purpose: the finished plan must still have a default exposure filter.
    state.filters.exposure.isoMax = 800;
  };
  ParserContext context;
  context.facePeopleNames = {"unnamed_person"};
  const QueryPlan plan = IntelligenceLocalParser(context, {marking}).parse("dogs", kSaturdayAfternoon);
  EXPECT_EQ(plan.sort, (SortSpec{SortBy::blurScore, SortOrder::asc}));
  EXPECT_EQ(plan.unavailableDimensions, (std::vector<std::string>{"unrecognized_location", "unnamed_person"}));
  EXPECT_EQ(plan.structuredFilters.exposure, ExposureFilter{});
  EXPECT_EQ(plan.limit, 20);
}

// Without a stage list the parser uses its own default one. Weeks run Monday to Sunday: the
// Saturday lies in the week from March 10, so last week is March 3 to 9.
TEST(ParserFrameTest, TheDefaultStagesBeginWithTheDate) {
  const QueryPlan plan = IntelligenceLocalParser(ParserContext{}).parse("dogs last week", kSaturdayAfternoon);
  EXPECT_EQ(plan.structuredFilters.dateRange, (DateRangeFilter{"2025-03-03T00:00:00", "2025-03-09T23:59:59"}));
  EXPECT_EQ(plan.interpretation, "last week, dogs");
}

}  // namespace
}  // namespace zentu::query
