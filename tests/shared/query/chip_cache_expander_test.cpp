// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/chip_cache_expander.h"

#include "shared/query/feeling_stages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentu::query {
namespace {

// Checks the emotion chips: which words have one, which phrases and message it gives, and how a
// typed query reaches it. Two tables drive has() and expand(). The other tests cover expand() on a
// word without a chip, and the path from the emotion stage, which keeps the word as typed, to the
// expander, which normalises it. has() must be asked first, since expand() throws for a word it
// does not know.
struct HasCase {
  const char* name;
  std::string emotion;
  bool has;
};

class ChipCacheHasTest : public ::testing::TestWithParam<HasCase> {};

TEST_P(ChipCacheHasTest, Table) {
  const ChipCacheExpander expander;
  // Calling through the base type checks the interface that callers can hold, not just the
  // concrete class.
  const EmotionExpander& through = expander;
  EXPECT_EQ(through.has(GetParam().emotion), GetParam().has);
}

// Case, outer blanks and punctuation are forgiven, but the whole word must match: "  HAPPY! " has
// a chip, while "ha ppy", "joy" and "happiness" have none.
INSTANTIATE_TEST_SUITE_P(Table, ChipCacheHasTest,
                         ::testing::Values(HasCase{"Happy", "happy", true}, HasCase{"TypedCase", "Happy", true},
                                           HasCase{"Punctuated", "  HAPPY! ", true},
                                           HasCase{"Peaceful", "peaceful", true}, HasCase{"Cozy", "cozy", true},
                                           HasCase{"Joyful", "joyful", true}, HasCase{"Sad", "sad", false},
                                           HasCase{"Nostalgic", "nostalgic", false}, HasCase{"Joy", "joy", false},
                                           HasCase{"Happiness", "happiness", false},
                                           HasCase{"InnerBlank", "ha ppy", false}, HasCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExpandCase {
  const char* name;
  std::string emotion;
  ChipCacheEntry entry;
};

class ChipCacheExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ChipCacheExpandTest, Table) {
  // The entry is kept by value, since the temporary expander is gone after this line.
  const ChipCacheEntry entry = ChipCacheExpander().expand(GetParam().emotion);
  EXPECT_EQ(entry.phrases, GetParam().entry.phrases);
  EXPECT_EQ(entry.message, GetParam().entry.message);
}

// The message is not built from the phrases: cozy names four of its five, and joyful speaks of
// celebrations, which is not among its phrases. A change to one therefore needs a look at the
// other.
INSTANTIATE_TEST_SUITE_P(
    Table, ChipCacheExpandTest,
    ::testing::Values(
        ExpandCase{"Happy",
                   "happy",
                   {{"laughing", "smiling", "hugs", "parties", "celebrations"},
                    "Showing photos that look happy: laughing, smiling, celebrations."}},
        ExpandCase{"Peaceful",
                   "peaceful",
                   {{"calm landscapes", "soft light", "still water", "sleeping", "quiet rooms"},
                    "Showing photos that look peaceful: calm landscapes, soft light, still water."}},
        ExpandCase{"Cozy",
                   "cozy",
                   {{"warm light", "blankets", "candles", "fireplaces", "mugs"},
                    "Showing photos that look cozy: warm light, blankets, candles, fireplaces."}},
        ExpandCase{"Joyful",
                   "joyful",
                   {{"dancing", "cheering", "confetti", "candles on cakes", "raised hands"},
                    "Showing photos that look joyful: dancing, cheering, celebrations."}},
        ExpandCase{"TypedFormIsNormalised",
                   "Happy!",
                   {{"laughing", "smiling", "hugs", "parties", "celebrations"},
                    "Showing photos that look happy: laughing, smiling, celebrations."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Turns the exception into text, so that a test can compare the exact message. If expand()
// returns, the result is "no error"; an exception outside std::logic_error is not caught and fails
// the test.
std::string expandFailure(const std::string& emotion) {
  try {
    ChipCacheExpander().expand(emotion);
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(ChipCacheExpanderTest, ExpandWithoutChipIsAProgrammingError) {
  EXPECT_FALSE(ChipCacheExpander().has("sad"));
  EXPECT_EQ(expandFailure("sad"),
            "ChipCacheExpander.expand(\"sad\") called for an emotion not in the cache. Callers must check has() first.");
  // The word as the caller passed it, not normalised.
  EXPECT_EQ(expandFailure(" Sad!"),
            "ChipCacheExpander.expand(\" Sad!\") called for an emotion not in the cache. Callers must check has() first.");
}

TEST(ChipCacheExpanderTest, RecognisedFeelingAsTypedFindsItsChip) {
  ParseState state("Happy moments at the lake");
  runStage6p5Emotion(state, ParserContext{});
  // Comparing the optional itself makes an unset value fail here, before the next line
  // dereferences it.
  ASSERT_EQ(state.filters.feelings.recognized, "Happy");
  EXPECT_TRUE(ChipCacheExpander().has(*state.filters.feelings.recognized));

  // A word can be a recognised feeling and still have no chip, so recognition alone does not allow
  // a call to expand().
  ParseState noChip("so nostalgic");
  runStage6p5Emotion(noChip, ParserContext{});
  ASSERT_EQ(noChip.filters.feelings.recognized, "nostalgic");
  EXPECT_FALSE(ChipCacheExpander().has(*noChip.filters.feelings.recognized));
}

// Every chip is a feeling the parser recognises, so a typed chip word reaches its chip.
TEST(ChipCacheExpanderTest, EveryChipIsAFeelingWord) {
  for (const char* chip : {"happy", "peaceful", "cozy", "joyful"}) {
    ParseState state(chip);
    // The chip is the whole query, so it must be found at position 0.
    EXPECT_EQ(findFirstEmotionToken(state), 0u) << chip;
  }
}

}  // namespace
}  // namespace zentu::query
