// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/feeling_stages.h"
#include "shared/query/sort_stage.h"

#include "shared/query/color_matching.h"
#include "stage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zentu::query {
namespace {

// A library with names that none of these stages reads: the stages must not depend on it.
ParserContext fixedContext() {
  ParserContext context;
  context.cameraMakes = {"Apple", "Sony"};
  context.cameraModels = {"iPhone 13"};
  context.fileExtensions = {"heic", "jpg", "mov"};
  context.hasGpsData = true;
  context.totalPhotos = 1200;
  // "Happy" is also a feeling word, and "Red Bank" in the city list holds a colour word. A stage
  // that let the library's names decide would therefore change the result of rows such as "Happy
  // moments at the lake" or "a red car".
  context.facePeopleNames = {"Anna", "Happy"};
  context.resolvedCities = {"Paris", "Red Bank"};
  return context;
}

// The slots these stages write, and what the earlier stages left for them.
struct Slots {
  // Keeps the letters as typed, without punctuation at the edges: "(Happy!)" gives "Happy" and
  // "HAPPY" stays "HAPPY".
  std::optional<std::string> feeling;
  // Terms are in lower case even when the query is not: "SAID Hello World" gives "hello" and
  // "world", while the fragment reads "Hello World".
  std::vector<std::string> spoken;
  std::optional<std::string> mediaType;
  std::optional<std::vector<std::string>> extensions;
  // Base colours, without repeats and in the order the query first names them: "white and black"
  // gives white, then black.
  std::vector<std::string> colors;
  SortSpec sort;
};

// One row for any of the four stage tables. Slots that a row leaves out of `after` keep their
// defaults, and runCase compares them too, so an omitted slot means "must stay empty" and not "not
// checked". The same holds for `sort`: with none in `before` or `after`, the row expects the
// default sort to survive.
struct FeelingStageCase {
  const char* name;
  std::string query;
  std::vector<int> takenBefore;  // tokens that earlier stages consumed
  Slots before;                  // the file slot and sort as earlier stages set them
  Slots after;
  std::vector<std::string> fragments;
  // Holds the indices from `takenBefore` as well as those the stages add. Indices count tokens
  // from 0: "happy sad times" with 0 taken before ends as 0, 1, 2.
  std::vector<int> consumed;  // every consumed index afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FeelingStageCase. Failure messages then show the query in place of the raw bytes of the struct.
void PrintTo(const FeelingStageCase& c, std::ostream* os) { *os << '"' << c.query << '"'; }

// Plays the part of the earlier stages by consuming tokens and presetting the file slot and the
// sort, runs the given stages on that state, then checks every slot, the fragments and the
// consumed tokens. All checks are EXPECTs, so one run of a row reports each slot that differs.
void runCase(const FeelingStageCase& c, const std::vector<Stage>& stages) {
  ParseState state(c.query);
  // Must come before runStages: the rows about skipped or blocked words depend on these tokens
  // being taken when the stage starts to look.
  state.consume(c.takenBefore);
  state.filters.file.mediaType = c.before.mediaType;
  state.filters.file.extensions = c.before.extensions;
  state.sort = c.before.sort;
  const ParserContext context = fixedContext();
  runStages(state, stages, context);

  // The slots are compared as they appear in the exported filters. The sort, the fragments and the
  // consumed tokens are read from the state itself.
  const StructuredFilters filters = state.toStructuredFilters();
  EXPECT_EQ(filters.feelings.recognized, c.after.feeling);
  EXPECT_EQ(filters.transcript.searchTerms, c.after.spoken);
  EXPECT_EQ(filters.file.mediaType, c.after.mediaType);
  EXPECT_EQ(filters.file.extensions, c.after.extensions);
  EXPECT_EQ(filters.color.colors, c.after.colors);
  EXPECT_EQ(state.sort.by, c.after.sort.by);
  EXPECT_EQ(state.sort.order, c.after.sort.order);
  EXPECT_EQ(state.fragments(), c.fragments);
  EXPECT_EQ(consumedIndices(state), c.consumed);
  // Holds for every row, so a stage that begins to report an unavailable dimension needs a new
  // field in FeelingStageCase.
  EXPECT_TRUE(state.unavailableDimensions().empty());

  // No other slot is touched.
  StructuredFilters rest = filters;
  // Clears the groups that were compared above, so that what remains must equal a default
  // StructuredFilters. A stage that starts to write to another group fails here until that group
  // gets its own comparison and is cleared as well.
  rest.feelings = {};
  rest.transcript = {};
  rest.file = {};
  rest.color = {};
  EXPECT_EQ(rest, StructuredFilters{});
}

// Generic, so it serves any parameter type with a `name` member, NormaliseCase included.
// GoogleTest needs these names to be unique within a suite and made of ASCII letters and digits,
// which is why the rows are named in camel case without blanks.
const auto feelingCaseName = [](const auto& info) { return std::string(info.param.name); };
const SortSpec kNewest{SortBy::date, SortOrder::desc};
const SortSpec kOldest{SortBy::date, SortOrder::asc};
// Stands for a sort set before the sort stage runs. Its rows use it to show that a hit replaces
// such a sort and that no hit leaves it alone.
const SortSpec kSharpest{SortBy::blurScore, SortOrder::asc};

// ---- feeling

class EmotionStageTest : public ::testing::TestWithParam<FeelingStageCase> {};
// Runs the feeling stage alone. No row of its table expects a fragment: this stage fills its slot
// and consumes tokens but adds nothing to the interpretation.
TEST_P(EmotionStageTest, Table) { runCase(GetParam(), {runStage6p5Emotion}); }

// The first free feeling word wins, and one follower directly after it is consumed with it. In
// "cozy vibes vibes" tokens 0 and 1 go and the second "vibes" stays. In "sad happy times" the
// token after "sad" is no follower, so only 0 is taken and "times" is not reached. With "happy"
// already consumed in "happy sad times", the search moves on to "sad" at 1 and takes "times" at 2.
INSTANTIATE_TEST_SUITE_P(
    Table, EmotionStageTest,
    ::testing::Values(
        FeelingStageCase{"TypedCaseKeptAndFollowerTaken", "Happy moments at the lake", {}, {}, {.feeling = "Happy"}, {}, {0, 1}},
        FeelingStageCase{"FeelingWithoutChip", "so nostalgic", {}, {}, {.feeling = "nostalgic"}, {}, {1}},
        FeelingStageCase{"AllCapitals", "HAPPY", {}, {}, {.feeling = "HAPPY"}, {}, {0}},
        FeelingStageCase{"PunctuationTrimmed", "(Happy!)", {}, {}, {.feeling = "Happy"}, {}, {0}},
        FeelingStageCase{"FirstFeelingOnly", "sad happy times", {}, {}, {.feeling = "sad"}, {}, {0}},
        FeelingStageCase{"RepeatIsNoFollower", "happy happy", {}, {}, {.feeling = "happy"}, {}, {0}},
        FeelingStageCase{"OneFollowerOnly", "cozy vibes vibes", {}, {}, {.feeling = "cozy"}, {}, {0, 1}},
        FeelingStageCase{"FollowerMustBeNext", "calm sea photos", {}, {}, {.feeling = "calm"}, {}, {0}},
        FeelingStageCase{"ConsumedFeelingSkipped", "happy sad times", {0}, {}, {.feeling = "sad"}, {}, {0, 1, 2}},
        FeelingStageCase{"ConsumedFollowerNotTakenAgain", "calm photos", {1}, {}, {.feeling = "calm"}, {}, {0, 1}},
        FeelingStageCase{"OnlyFeelingConsumed", "joyful", {0}, {}, {}, {}, {0}},
        // Ordinary words that are also feelings become the feeling, as the vocabulary says.
        FeelingStageCase{"AmbiguousWordIsAFeeling", "down by the river", {}, {}, {.feeling = "down"}, {}, {0}},
        FeelingStageCase{"OtherFormsAreNotFeelings", "happiness sadly", {}, {}, {}, {}, {}},
        FeelingStageCase{"FollowerAlone", "moments", {}, {}, {}, {}, {}},
        FeelingStageCase{"EmptyQuery", "", {}, {}, {}, {}, {}}),
    feelingCaseName);

// ---- speech

class SpeechStageTest : public ::testing::TestWithParam<FeelingStageCase> {};
// Runs the speech stage alone, so a feeling or colour word after the trigger still counts as
// spoken unless the row lists it in `takenBefore`.
TEST_P(SpeechStageTest, Table) { runCase(GetParam(), {runStage6p6SpeechIntent}); }

// After the trigger, articles are consumed but not kept, then up to four words are collected until
// an ending word, a consumed token or the end of the query. "where she said the magic words are"
// has its trigger at 2, drops "the" at 3 and keeps 4 to 6; tokens 0 and 1 stay free. In "talking
// about our garden to mom" the phrase ends at "to", which is not consumed. A trigger with no words
// after it still gives the fragment "spoken words". The media type becomes video only when none
// was set; an extension alone does not prevent that.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechStageTest,
    ::testing::Values(
        FeelingStageCase{"ArticleSkippedThreeWords",
                  "where she said the magic words are",
                  {},
                  {},
                  {.spoken = {"magic", "words", "are"}, .mediaType = "video"},
                  {"spoken: magic words are"},
                  {2, 3, 4, 5, 6}},
        FeelingStageCase{"TalkAboutEndsAtTo",
                  "talking about our garden to mom",
                  {},
                  {},
                  {.spoken = {"our", "garden"}, .mediaType = "video"},
                  {"spoken: our garden"},
                  {0, 1, 2, 3}},
        FeelingStageCase{"TalkWithoutAboutIsNoTrigger", "talking to grandma", {}, {}, {}, {}, {}},
        FeelingStageCase{"VoiceAlone", "voice", {}, {}, {.mediaType = "video"}, {"spoken words"}, {0}},
        FeelingStageCase{"ImageTypeKept",
                  "photos where he said hello",
                  {0},
                  {.mediaType = "image"},
                  {.spoken = {"hello"}, .mediaType = "image"},
                  {"spoken: hello"},
                  {0, 3, 4}},
        FeelingStageCase{"ExtensionsKeptTypeSet",
                  "mov says cheese",
                  {0},
                  {.extensions = std::vector<std::string>{"mov"}},
                  {.spoken = {"cheese"}, .mediaType = "video", .extensions = std::vector<std::string>{"mov"}},
                  {"spoken: cheese"},
                  {0, 1, 2}},
        FeelingStageCase{"NextTokenConsumed",
                  "said happy birthday",
                  {1},
                  {},
                  {.mediaType = "video"},
                  {"spoken words"},
                  {0, 1}},
        FeelingStageCase{"AtMostFourWords",
                  "he said one two three four five",
                  {},
                  {},
                  {.spoken = {"one", "two", "three", "four"}, .mediaType = "video"},
                  {"spoken: one two three four"},
                  {1, 2, 3, 4, 5}},
        FeelingStageCase{"ArticlesOneAfterAnother",
                  "said the a that hello",
                  {},
                  {},
                  {.spoken = {"hello"}, .mediaType = "video"},
                  {"spoken: hello"},
                  {0, 1, 2, 3, 4}},
        FeelingStageCase{"TermsFoldedWordsReadAsTyped",
                  "SAID Hello World",
                  {},
                  {},
                  {.spoken = {"hello", "world"}, .mediaType = "video"},
                  {"spoken: Hello World"},
                  {0, 1, 2}},
        FeelingStageCase{"TalkAboutAtTheEnd", "talking about", {}, {}, {.mediaType = "video"}, {"spoken words"}, {0, 1}},
        FeelingStageCase{"AboutConsumedIsNoTrigger", "talking about cats", {1}, {}, {}, {}, {1}},
        FeelingStageCase{"AndEndsThePhrase",
                  "spoke about the wedding and the cake",
                  {},
                  {},
                  {.spoken = {"wedding"}, .mediaType = "video"},
                  {"spoken: wedding"},
                  {0, 1, 2, 3}},
        // "about" ends a phrase, so after a said word it ends it before it starts.
        FeelingStageCase{"SaidWordThenAbout", "heard about paris", {}, {}, {.mediaType = "video"}, {"spoken words"}, {0}},
        FeelingStageCase{"ArticleThenConsumedToken", "said the cat", {2}, {}, {.mediaType = "video"}, {"spoken words"}, {0, 1, 2}},
        FeelingStageCase{"ConsumedArticleStopsAtOnce", "said the cat", {1}, {}, {.mediaType = "video"}, {"spoken words"}, {0, 1}},
        FeelingStageCase{"FirstTriggerOnly",
                  "said hello and said goodbye",
                  {},
                  {},
                  {.spoken = {"hello"}, .mediaType = "video"},
                  {"spoken: hello"},
                  {0, 1}},
        FeelingStageCase{"ConsumedTriggerSkipped",
                  "said x mentions paris",
                  {0},
                  {},
                  {.spoken = {"paris"}, .mediaType = "video"},
                  {"spoken: paris"},
                  {0, 2, 3}},
        FeelingStageCase{"VoiceCollectsWhatFollows",
                  "the voice of grandma",
                  {},
                  {},
                  {.spoken = {"of", "grandma"}, .mediaType = "video"},
                  {"spoken: of grandma"},
                  {1, 2, 3}},
        FeelingStageCase{"OtherFormsAreNoTrigger", "mentioning saying talked", {}, {}, {}, {}, {}}),
    feelingCaseName);

// ---- colour

class ColorStageTest : public ::testing::TestWithParam<FeelingStageCase> {};
// Runs the colour stage alone. Unlike the feeling and speech stages, which stop at their first
// hit, this one goes through the whole query and joins its finds into one fragment.
TEST_P(ColorStageTest, Table) { runCase(GetParam(), {runStageColor}); }

// The slot holds base colours and the fragment holds the words used: "red and crimson cars" gives
// just red but reads "red and crimson", and the "and" at 1 stays free. "black and white" counts as
// monochrome only when all three tokens are free and adjacent. With the "and" consumed, the same
// query gives black and white as two colours, yet the joined fragment reads the same, so only the
// slot tells the two apart. Three or more words are joined with commas and a final "and".
INSTANTIATE_TEST_SUITE_P(
    Table, ColorStageTest,
    ::testing::Values(
        FeelingStageCase{"DistinctBaseColours", "red and crimson cars", {}, {}, {.colors = {"red"}}, {"red and crimson"}, {0, 2}},
        FeelingStageCase{"BlackAndWhiteIsMonochrome",
                  "black and white portraits",
                  {},
                  {},
                  {.colors = {"monochrome"}},
                  {"black and white"},
                  {0, 1, 2}},
        FeelingStageCase{"BlackWhiteAreTwoColours", "black white", {}, {}, {.colors = {"black", "white"}}, {"black and white"}, {0, 1}},
        FeelingStageCase{"ConsumedAndSplitsThePhrase",
                  "black and white",
                  {1},
                  {},
                  {.colors = {"black", "white"}},
                  {"black and white"},
                  {0, 1, 2}},
        FeelingStageCase{"BlackAndAtTheEnd", "black and", {}, {}, {.colors = {"black"}}, {"black"}, {0}},
        FeelingStageCase{"WhiteAndBlack", "white and black", {}, {}, {.colors = {"white", "black"}}, {"white and black"}, {0, 2}},
        FeelingStageCase{"LeftoverAroundColour", "a red car", {}, {}, {.colors = {"red"}}, {"red"}, {1}},
        FeelingStageCase{"AmpersandWord", "B&W photos", {}, {}, {.colors = {"monochrome"}}, {"black and white"}, {0}},
        FeelingStageCase{"MonochromeThenGrey",
                  "grayscale and grey",
                  {},
                  {},
                  {.colors = {"monochrome", "gray"}},
                  {"black and white and grey"},
                  {0, 2}},
        FeelingStageCase{"EveryMonochromeSpellingIsOneWord",
                  "bw monochrome black and white greyscale",
                  {},
                  {},
                  {.colors = {"monochrome"}},
                  {"black and white"},
                  {0, 1, 2, 3, 4, 5}},
        FeelingStageCase{"RepeatsInAnyCase", "Red RED red", {}, {}, {.colors = {"red"}}, {"red"}, {0, 1, 2}},
        FeelingStageCase{"WholeQueryWalked",
                  "teal navy lavender magenta maroon",
                  {},
                  {},
                  {.colors = {"green", "blue", "purple", "pink", "red"}},
                  {"teal, navy, lavender, magenta, and maroon"},
                  {0, 1, 2, 3, 4}},
        FeelingStageCase{"ConsumedColourSkipped", "blue sky", {0}, {}, {}, {}, {0}},
        FeelingStageCase{"OtherFormsAreNoColour", "reddish bluest", {}, {}, {}, {}, {}}),
    feelingCaseName);

// A colour word as it may be typed, and the one base colour it must be stored as.
struct ColorWordCase {
  std::string word;
  std::string base;
};

// Covers the vocabulary word by word, where the table above covers how words combine. It ties the
// stage to the colour matching: a base colour without a band of that name would be a filter the
// matching has no band for.
TEST(ColorStageWordsTest, EveryColourWordGivesABandTheMatchingKnows) {
  const std::vector<ColorWordCase> words = {
      {"red", "red"},       {"crimson", "red"},     {"scarlet", "red"},   {"maroon", "red"},   {"orange", "orange"},
      {"yellow", "yellow"}, {"green", "green"},     {"olive", "green"},   {"lime", "green"},   {"teal", "green"},
      {"blue", "blue"},     {"navy", "blue"},       {"cyan", "blue"},     {"turquoise", "blue"}, {"purple", "purple"},
      {"violet", "purple"}, {"indigo", "purple"},   {"lavender", "purple"}, {"pink", "pink"}, {"magenta", "pink"},
      {"brown", "brown"},   {"black", "black"},     {"white", "white"},   {"gray", "gray"},    {"grey", "gray"},
      {"monochrome", "monochrome"}, {"grayscale", "monochrome"}, {"greyscale", "monochrome"}, {"b&w", "monochrome"},
      {"bw", "monochrome"}};
  const auto bands = colorBandNames();
  for (const ColorWordCase& c : words) {
    // A fresh state for each word, since repeated base colours are merged: in a shared state
    // "crimson" after "red" would add nothing and its mapping would go unchecked.
    ParseState state(c.word);
    runStageColor(state, fixedContext());
    EXPECT_EQ(state.filters.color.colors, std::vector<std::string>{c.base}) << c.word;
    // Monochrome is accepted by itself and need not be among the band names. Any other base colour
    // must be spelled exactly as its band, as with "gray" for the typed word "grey".
    EXPECT_TRUE(c.base == kMonochromeColor || std::find(bands.begin(), bands.end(), c.base) != bands.end()) << c.base;
  }
}

// ---- sort

class SortStageTest : public ::testing::TestWithParam<FeelingStageCase> {};
// Runs the sort stage alone. It is the one table whose rows preset a sort, to tell a replaced sort
// from a kept one.
TEST_P(SortStageTest, Table) { runCase(GetParam(), {runStageSort}); }

// The stage goes by position in the query and stops at the first hit: "oldest newest" sorts oldest
// first and leaves token 1 free. "most recent" counts only as two free neighbours, so "most
// popular recent", or a "recent" that is already consumed, changes nothing. With "newest" consumed
// in "newest oldest", the search goes on to "oldest" at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, SortStageTest,
    ::testing::Values(
        FeelingStageCase{"MostRecent", "most recent", {}, {}, {.sort = kNewest}, {"newest first"}, {0, 1}},
        FeelingStageCase{"RecentAloneSortsNothing", "recent", {}, {}, {}, {}, {}},
        FeelingStageCase{"Newest", "newest beach", {}, {}, {.sort = kNewest}, {"newest first"}, {0}},
        FeelingStageCase{"Latest", "Latest", {}, {}, {.sort = kNewest}, {"newest first"}, {0}},
        FeelingStageCase{"Oldest", "beach oldest", {}, {}, {.sort = kOldest}, {"oldest first"}, {1}},
        FeelingStageCase{"Earliest", "earliest", {}, {}, {.sort = kOldest}, {"oldest first"}, {0}},
        FeelingStageCase{"FirstHitWins", "oldest newest", {}, {}, {.sort = kOldest}, {"oldest first"}, {0}},
        FeelingStageCase{"MostRecentBeforeOldest", "most recent oldest", {}, {}, {.sort = kNewest}, {"newest first"}, {0, 1}},
        FeelingStageCase{"MostNeedsRecentNext", "most popular recent", {}, {}, {}, {}, {}},
        FeelingStageCase{"MostWithConsumedRecent", "most recent", {1}, {}, {}, {}, {1}},
        FeelingStageCase{"ConsumedWordSkipped", "newest oldest", {0}, {}, {.sort = kOldest}, {"oldest first"}, {0, 1}},
        FeelingStageCase{"HitReplacesQualitySort", "sharpest newest", {0}, {.sort = kSharpest}, {.sort = kNewest}, {"newest first"}, {0, 1}},
        FeelingStageCase{"NoHitKeepsQualitySort", "sharpest", {0}, {.sort = kSharpest}, {.sort = kSharpest}, {}, {0}}),
    feelingCaseName);

// ---- the four in their order

class FeelingStagesInOrderTest : public ::testing::TestWithParam<FeelingStageCase> {};
// Checks how the stages share one query. Each sees only the tokens that the ones before it left,
// so changing the order of this list changes the results.
TEST_P(FeelingStagesInOrderTest, Table) {
  runCase(GetParam(), {runStage6p5Emotion, runStage6p6SpeechIntent, runStageColor, runStageSort});
}

// In "newest black and white photos of calm sea where dad said goodbye" the feeling stage takes 6,
// speech takes 10 and 11, colour takes 1 to 3 and sort takes 0. No file stage runs here, so
// "photos" at 4 stays free and speech can set the type to video. The fragments come in stage
// order, speech then colour then sort, although "newest" is the first word typed.
INSTANTIATE_TEST_SUITE_P(
    Table, FeelingStagesInOrderTest,
    ::testing::Values(
        // The feeling stage runs first and takes "happy", so nothing is left to be spoken.
        FeelingStageCase{"FeelingTakesTheSpokenWord",
                  "said happy birthday",
                  {},
                  {},
                  {.feeling = "happy", .mediaType = "video"},
                  {"spoken words"},
                  {0, 1}},
        FeelingStageCase{"SpokenBirthdayAfterFileType",
                  "videos where mom said happy birthday",
                  {0},
                  {.mediaType = "video"},
                  {.feeling = "happy", .mediaType = "video"},
                  {"spoken words"},
                  {0, 3, 4}},
        // The speech stage runs before the colour stage and keeps the colour word as a term.
        FeelingStageCase{"SpokenColourIsATerm",
                  "voice red",
                  {},
                  {},
                  {.spoken = {"red"}, .mediaType = "video"},
                  {"spoken: red"},
                  {0, 1}},
        FeelingStageCase{"AllFourSlots",
                  "newest black and white photos of calm sea where dad said goodbye",
                  {},
                  {},
                  {.feeling = "calm", .spoken = {"goodbye"}, .mediaType = "video", .colors = {"monochrome"}, .sort = kNewest},
                  {"spoken: goodbye", "black and white", "newest first"},
                  {0, 1, 2, 3, 6, 10, 11}},
        FeelingStageCase{"HappyMomentsAtTheLake", "Happy moments at the lake", {}, {}, {.feeling = "Happy"}, {}, {0, 1}}),
    feelingCaseName);

// ---- the feeling words

TEST(FeelingWordsTest, VocabularySizesWithoutRepeats) {
  // The list size and the size of a set built from it must both match, so a repeated word fails
  // even if the total is right. Adding a word means raising both numbers. Begin and end come from
  // two separate calls, so the function must hand out the same sequence each time and not a new
  // copy.
  EXPECT_EQ(feelingWords().size(), 41u);
  EXPECT_EQ(std::set<std::string_view>(feelingWords().begin(), feelingWords().end()).size(), 41u);
  EXPECT_EQ(feelingFollowerWords().size(), 9u);
  EXPECT_EQ(std::set<std::string_view>(feelingFollowerWords().begin(), feelingFollowerWords().end()).size(), 9u);
}

// The result is a token index, not a character position: "sad" is 1 and "lonely" is 3. When each
// feeling word is consumed the answer is nullopt, which callers must tell apart from index 0.
TEST(FeelingWordsTest, FindFirstEmotionTokenSkipsConsumedTokens) {
  ParseState state("so sad and lonely");
  EXPECT_EQ(findFirstEmotionToken(state), 1u);
  state.consume({1});
  EXPECT_EQ(findFirstEmotionToken(state), 3u);
  state.consume({3});
  EXPECT_EQ(findFirstEmotionToken(state), std::nullopt);
}

// A raw text and its form for the vocabulary lookup. The `name` member is what lets
// feelingCaseName label these rows too.
struct NormaliseCase {
  const char* name;
  std::string text;
  std::string normalised;
};

class NormaliseEmotionTokenTest : public ::testing::TestWithParam<NormaliseCase> {};
// Tests the function by itself, with texts that a split into tokens would not hand over whole,
// such as one with blanks around the word.
TEST_P(NormaliseEmotionTokenTest, Table) { EXPECT_EQ(normaliseEmotionToken(GetParam().text), GetParam().normalised); }

// Everything that is not a letter is cut from both ends, and the rest is case folded but otherwise
// kept: "123happy456" gives "happy", while the hyphens in "Happy-Go-Lucky" stay. Folding can
// change the length, as sharp s becomes "ss". A text without letters gives an empty string. When
// adding rows with invalid bytes, note that a \x escape swallows all hex digits after it, so a
// following letter from a to f needs a split literal.
INSTANTIATE_TEST_SUITE_P(
    Table, NormaliseEmotionTokenTest,
    ::testing::Values(NormaliseCase{"Capital", "Happy", "happy"},
                      NormaliseCase{"BlanksAndPunctuation", "  HAPPY!! ", "happy"},
                      NormaliseCase{"CurlyQuotes", "\u201chappy\u201d", "happy"},
                      NormaliseCase{"Emoji", "happy\U0001F60A", "happy"},
                      NormaliseCase{"Digits", "123happy456", "happy"},
                      NormaliseCase{"InnerPunctuationKept", "Happy-Go-Lucky", "happy-go-lucky"},
                      NormaliseCase{"LettersOfOtherScriptsKept", "\u00dcber\u00c9", "\u00fcber\u00e9"},
                      NormaliseCase{"FullCaseFolding", "Stra\u00dfe", "strasse"},
                      NormaliseCase{"CjkLetters", "\u300c\u5feb\u4e50\u300d", "\u5feb\u4e50"},
                      NormaliseCase{"OrdinalIndicatorIsALetter", "\u00aahappy", "\u00aahappy"},
                      NormaliseCase{"InvalidBytesAtEdgesCut", "\xffhappy\xfe", "happy"},
                      NormaliseCase{"InvalidByteInsideKept", "ha\xffPpy", "ha\xffppy"},
                      NormaliseCase{"NoLetters", "!!! 42", ""}, NormaliseCase{"Empty", "", ""}),
    feelingCaseName);

}  // namespace
}  // namespace zentu::query
