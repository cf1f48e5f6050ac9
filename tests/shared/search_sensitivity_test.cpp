// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/search_sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zentu {
namespace {

using Pairs = ScoredIds<int>;

// Each id is the score's position in the list, so an expected result reads as indexes into the
// scores the case gives.
Pairs numbered(const std::vector<double>& scores) {
  Pairs pairs;
  for (std::size_t i = 0; i < scores.size(); ++i) pairs.emplace_back(static_cast<int>(i), scores[i]);
  return pairs;
}

std::vector<int> idsOf(const Pairs& pairs) {
  std::vector<int> ids;
  for (const auto& pair : pairs) ids.push_back(pair.first);
  return ids;
}

// Narrowing loses digits and widening back does not restore them, so a list of doubles built from
// these values carries the float32 rounding into the filter's arithmetic.
float asFloat32(double v) { return static_cast<float>(v); }

struct FilterCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  SearchSensitivity sensitivity;
  std::vector<double> scores;  // highest first
  std::vector<int> kept;       // positions that pass
};

class ScoreFilterTest : public ::testing::TestWithParam<FilterCase> {};

// Only ids are compared here. The kept positions need not be contiguous: a NaN inside the list is
// skipped and the scores after it can still pass, as in {0, 2}.
TEST_P(ScoreFilterTest, KeepsThePassingPrefix) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(idsOf(applyScoreFilter(numbered(c.scores), c.sensitivity)), c.kept);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A score has to reach the larger of the level's share of the top score and its floor, and the
// list also ends at the first large drop. Balanced with a top of 0.20 cuts at 0.15, so 0.155 stays
// and 0.14 goes. Strong with a top of 0.055 would cut at 0.04675, so the floor of 0.05 decides and
// 0.049 goes. With a top of 0.30, balanced cuts at 0.225, yet 0.25 goes because it lies 0.05 below
// its neighbour, more than the 0.04 allowed.
INSTANTIATE_TEST_SUITE_P(
    Levels, ScoreFilterTest,
    ::testing::Values(
        FilterCase{"balanced_threshold_is_three_quarters_of_the_top", SearchSensitivity::balanced,
                   {0.20, 0.18, 0.155, 0.14}, {0, 1, 2}},
        FilterCase{"strong_threshold_is_085_of_the_top", SearchSensitivity::strongMatch, {0.10, 0.09, 0.06}, {0, 1}},
        FilterCase{"loose_low_top_uses_the_floor", SearchSensitivity::looselyRelated, {0.03, 0.025, 0.021, 0.019},
                   {0, 1, 2}},
        FilterCase{"strong_low_top_uses_the_floor", SearchSensitivity::strongMatch, {0.055, 0.051, 0.049}, {0, 1}},
        FilterCase{"all_below_the_floor_is_empty_not_the_top", SearchSensitivity::balanced, {0.035, 0.03, 0.01}, {}},
        FilterCase{"a_large_drop_ends_the_list", SearchSensitivity::balanced, {0.30, 0.25, 0.24}, {0}},
        FilterCase{"the_first_large_drop_counts", SearchSensitivity::strongMatch, {0.30, 0.29, 0.26, 0.259}, {0, 1}},
        FilterCase{"loose_tolerates_drops_below_008", SearchSensitivity::looselyRelated, {0.30, 0.23, 0.17},
                   {0, 1, 2}},
        FilterCase{"a_nan_top_leaves_the_floor", SearchSensitivity::balanced, {kNaN, 0.05, 0.045, 0.03}, {1, 2}},
        FilterCase{"a_nan_score_never_passes", SearchSensitivity::looselyRelated, {0.1, kNaN, 0.09}, {0, 2}},
        FilterCase{"empty_gives_empty", SearchSensitivity::balanced, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScoreFilterTest, ADropExactlyEqualToTheLevelsDropEndsTheList) {
  // 0.08 is not exact in binary, so the second score is built from the first and the
  // difference checked before it is relied on.
  const double top = 0.182;
  const double second = top - 0.08;
  ASSERT_EQ(top - second, 0.08);
  // The share of the top is 0.55 × 0.182 = 0.1001, which all three scores exceed, so only the drop
  // can remove the last two.
  EXPECT_EQ(idsOf(applyScoreFilter(numbered({top, second, 0.101}), SearchSensitivity::looselyRelated)),
            std::vector<int>{0});
  // A hair less of a drop and the list goes on.
  const double closer = std::nextafter(second, 1.0);
  ASSERT_LT(top - closer, 0.08);
  EXPECT_EQ(idsOf(applyScoreFilter(numbered({top, closer, 0.101}), SearchSensitivity::looselyRelated)),
            (std::vector<int>{0, 1, 2}));
}

TEST(ScoreFilterTest, ScoresRoundedToFloat32DecideTheDropAsRounded) {
  // Search keeps its scores as float32. 0.18 - 0.14 is just below 0.04 in double but just above
  // it once both were float32, so the second score is cut off.
  ASSERT_LT(0.18 - 0.14, 0.04);
  // Both scores clear the balanced threshold of 0.75 × 0.18 = 0.135, which leaves the drop alone
  // to decide.
  EXPECT_EQ(idsOf(applyScoreFilter(numbered({0.18, 0.14}), SearchSensitivity::balanced)), (std::vector<int>{0, 1}));
  EXPECT_EQ(idsOf(applyScoreFilter(numbered({asFloat32(0.18), asFloat32(0.14)}), SearchSensitivity::balanced)),
            std::vector<int>{0});
}

TEST(ScoreFilterTest, KeepsTheIdsAndScoresAsGiven) {
  // Nothing is cut here: 0.49 is above 0.85 × 0.5 = 0.425 and the drop of 0.01 is under 0.02. The
  // whole pairs can therefore be compared, with an id type other than int.
  const ScoredIds<long long> pairs{{42, 0.5}, {7, 0.49}};
  EXPECT_EQ(applyScoreFilter(pairs, SearchSensitivity::strongMatch), pairs);
}

TEST(FloorOnlyTest, KeepsScoresAtOrAboveTheFloorInOrder) {
  // The scores are deliberately unsorted: 0.3 after 0.07 stays, so neither order nor drops matter
  // here. The floor itself passes, while the next double below it and NaN do not.
  EXPECT_EQ(idsOf(applyFloorOnly(numbered({0.2, 0.07, 0.3, std::nextafter(0.07, 0.0), kNaN}), 0.07)),
            (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(applyFloorOnly(numbered({0.01, 0.02}), 0.07).empty());
  EXPECT_TRUE(applyFloorOnly(Pairs{}, 0.07).empty());
}

TEST(SearchSensitivityTest, LevelsCarryTheirParameters) {
  struct Row {
    SearchSensitivity level;
    double share, floor, drop;
  };
  // The filter cases above are worked out from these numbers, so changing a level means
  // recalculating its cases too.
  for (const Row& row : {Row{SearchSensitivity::strongMatch, 0.85, 0.05, 0.02},
                         Row{SearchSensitivity::balanced, 0.75, 0.04, 0.04},
                         Row{SearchSensitivity::looselyRelated, 0.55, 0.02, 0.08}}) {
    const SearchSensitivityParams p = searchSensitivityParams(row.level);
    EXPECT_EQ(p.shareOfTop, row.share);
    EXPECT_EQ(p.minFloor, row.floor);
    EXPECT_EQ(p.endingDrop, row.drop);
  }
}

TEST(SearchSensitivityTest, TextFormNamesTheType) {
  EXPECT_EQ(searchSensitivityText(SearchSensitivity::strongMatch), "SearchSensitivity.strongMatch");
  EXPECT_EQ(searchSensitivityText(SearchSensitivity::balanced), "SearchSensitivity.balanced");
  EXPECT_EQ(searchSensitivityText(SearchSensitivity::looselyRelated), "SearchSensitivity.looselyRelated");
}

}  // namespace
}  // namespace zentu
