// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/feeling_stages.h"

#include "shared/query/color_matching.h"
#include "shared/query/word_lists.h"
#include "shared/unicode_text.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace zentu::query {
namespace {

// Reads feelings, spoken words and colours out of the query tokens that earlier stages left. Each
// stage scans the shared ParseState from left to right, passes over consumed tokens, writes its
// own filter and consumes what it used, so a later stage cannot read the same word twice. The
// feeling stage stops at its first hit and the speech stage at its first trigger, while the colour
// stage goes through the whole query. Matching uses the lower-case tokens; the original-case
// tokens at the same indices supply the text shown to the user.
constexpr std::array<std::string_view, 41> kFeelingWords = {
    "happy", "joyful", "joy", "elated", "excited", "cheerful", "delighted", "gleeful", "peaceful", "calm",
    "content", "serene", "cozy", "relaxed", "quiet", "tranquil", "loved", "cherished", "tender",
    "affectionate", "intimate", "sad", "melancholy", "sorrowful", "gloomy", "down", "angry", "anxious",
    "stressed", "scared", "fearful", "tense", "lonely", "isolated", "bittersweet", "nostalgic", "wistful",
    "longing", "hopeful", "proud", "grateful"};

constexpr std::array<std::string_view, 9> kFeelingFollowers = {"moments", "times", "memories", "photos", "photo",
                                                               "pics",    "pictures", "shots",  "vibes"};

constexpr std::array<std::string_view, 7> kSaidWords = {"said",      "says",       "mentions", "mentioned",
                                                        "discussed", "discussing", "heard"};
// Only a trigger when "about" follows: "talking to grandma" says nothing about what was said.
constexpr std::array<std::string_view, 4> kTalkWords = {"talking", "talks", "speaking", "spoke"};
constexpr std::array<std::string_view, 5> kArticles = {"the", "a", "an", "this", "that"};
// A word listed here ends the spoken phrase and is left unconsumed.
constexpr std::array<std::string_view, 11> kSpokenPhraseEnds = {"about", "and", "or", "with", "in", "on",
                                                                "at",    "to",  "from", "by",  "for"};
// A fifth word after the trigger stays unconsumed.
constexpr std::size_t kMaxSpokenWords = 4;

constexpr std::array<std::string_view, 5> kMonochromeWords = {"monochrome", "grayscale", "greyscale", "b&w", "bw"};
constexpr std::string_view kBlackAndWhite = "black and white";

// Colour words to the band names of the colour matching.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kColorWords = {{
    {"red", "red"},       {"crimson", "red"},   {"scarlet", "red"},    {"maroon", "red"},
    {"orange", "orange"}, {"yellow", "yellow"}, {"green", "green"},    {"olive", "green"},
    {"lime", "green"},    {"teal", "green"},    {"blue", "blue"},      {"navy", "blue"},
    {"cyan", "blue"},     {"turquoise", "blue"}, {"purple", "purple"}, {"violet", "purple"},
    {"indigo", "purple"}, {"lavender", "purple"}, {"pink", "pink"},    {"magenta", "pink"},
    {"brown", "brown"},   {"black", "black"},   {"white", "white"},    {"gray", "gray"},
    {"grey", "gray"},
}};

// The view returned points into the constant table, so it stays valid after the call.
std::optional<std::string_view> baseColorOf(std::string_view word) {
  for (const auto& [colourWord, base] : kColorWords) {
    if (colourWord == word) return base;
  }
  return std::nullopt;
}

// Keeps the order of first appearance. The search is linear, which suits the few entries a query
// yields.
void addDistinct(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

// Builds a consecutive run for consume: first 3 and count 2 give {3, 4}. Bounds are not checked
// here, so callers test them first.
std::vector<int> indices(std::size_t first, std::size_t count) {
  std::vector<int> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<int>(first + i));
  return out;
}

}  // namespace

std::span<const std::string_view> feelingWords() { return kFeelingWords; }
std::span<const std::string_view> feelingFollowerWords() { return kFeelingFollowers; }

std::optional<std::size_t> findFirstEmotionToken(const ParseState& state) {
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!state.isConsumed(i) && isOneOf(state.rawTokens()[i], kFeelingWords)) return i;
  }
  return std::nullopt;
}

std::string normaliseEmotionToken(std::string_view text) {
  // Byte range from the first letter to the end of the last one.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8(text, at);
    // A step of length 0 would never advance the position, so it ends the loop.
    if (step.length == 0) break;
    if (step.valid && isUnicodeLetter(step.codePoint)) {
      first = std::min(first, at);
      // Moves on with each letter, so punctuation between letters stays in the range: "(so-so)"
      // gives "so-so".
      end = at + step.length;
    }
    at += step.length;
  }
  std::string out;
  for (std::size_t at = first; at < end;) {
    const Utf8Step step = decodeUtf8(text, at);
    if (step.length == 0) break;
    if (!step.valid) {
      // Invalid bytes between two letters are copied unchanged.
      out.append(text.substr(at, step.length));
    } else if (step.codePoint < 0x80) {
      const char c = static_cast<char>(step.codePoint);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      // Folding can lengthen the text: "ß" becomes "ss".
      appendCaseFolded(step.codePoint, out);
    }
    at += step.length;
  }
  return out;
}

void runStage6p5Emotion(ParseState& state, const ParserContext& /*context*/) {
  const std::optional<std::size_t> found = findFirstEmotionToken(state);
  if (!found) return;
  const std::size_t i = *found;
  state.filters.feelings.recognized = state.originalCaseTokens()[i];
  state.consume(indices(i, 1));
  // The follower may already be taken by an earlier stage, such as the file-type one; then only
  // the feeling is consumed.
  if (i + 1 < state.size() && !state.isConsumed(i + 1) && isOneOf(state.rawTokens()[i + 1], kFeelingFollowers)) {
    state.consume(indices(i + 1, 1));
  }
}

void runStage6p6SpeechIntent(ParseState& state, const ParserContext& /*context*/) {
  const std::vector<std::string>& tokens = state.rawTokens();
  const std::size_t n = tokens.size();
  std::optional<std::size_t> next;  // the first token after the trigger
  for (std::size_t i = 0; i < n && !next; ++i) {
    if (state.isConsumed(i)) continue;
    if (isOneOf(tokens[i], kSaidWords) || tokens[i] == "voice") {
      state.consume(indices(i, 1));
      // May equal n when the trigger is the last token; the loops below then take nothing.
      next = i + 1;
    } else if (isOneOf(tokens[i], kTalkWords) && i + 1 < n && !state.isConsumed(i + 1) && tokens[i + 1] == "about") {
      state.consume(indices(i, 2));
      next = i + 2;
    }
  }
  if (!next) return;

  std::size_t at = *next;
  // Articles are dropped only directly after the trigger. "said the garden party at home" searches
  // for "garden" and "party", but "said close the door" keeps "the" as a term.
  while (at < n && !state.isConsumed(at) && isOneOf(tokens[at], kArticles)) {
    state.consume(indices(at, 1));
    ++at;
  }
  std::vector<std::string> spoken;
  // The words are matched folded and read back as the user wrote them ("spoken: Happy Birthday").
  std::string said;
  // A token consumed by another stage also ends the phrase, so the terms are always adjacent words
  // of the query.
  while (at < n && spoken.size() < kMaxSpokenWords && !state.isConsumed(at) && !isOneOf(tokens[at], kSpokenPhraseEnds)) {
    spoken.push_back(tokens[at]);
    said += (said.empty() ? "" : " ") + state.originalCaseTokens()[at];
    state.consume(indices(at, 1));
    ++at;
  }

  if (spoken.empty()) {
    // A bare trigger such as "voice" sets no search terms but still reaches the media type default
    // below.
    state.addFragment("spoken words");
  } else {
    state.addFragment("spoken: " + said);
    state.filters.transcript.searchTerms = std::move(spoken);
  }
  // Transcripts belong to videos; a media type the file-type words chose ("photos") stands.
  if (!state.filters.file.mediaType) state.filters.file.mediaType = "video";
}

void runStageColor(ParseState& state, const ParserContext& /*context*/) {
  const std::vector<std::string>& tokens = state.rawTokens();
  const std::size_t n = tokens.size();
  std::vector<std::string> colours;
  // Kept apart from the colours because several words can share a band: "teal and green" filters
  // on green once, yet the fragment is built from both words.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < n; ++i) {
    if (state.isConsumed(i)) continue;
    // Tested before the single colours, or "black and white" would be read as the two bands black
    // and white instead of monochrome.
    if (tokens[i] == "black" && i + 2 < n && !state.isConsumed(i + 1) && !state.isConsumed(i + 2) &&
        tokens[i + 1] == "and" && tokens[i + 2] == "white") {
      addDistinct(colours, kMonochromeColor);
      addDistinct(words, kBlackAndWhite);
      state.consume(indices(i, 3));
      // The loop's own increment adds the third step past the phrase.
      i += 2;
    } else if (isOneOf(tokens[i], kMonochromeWords)) {
      addDistinct(colours, kMonochromeColor);
      addDistinct(words, kBlackAndWhite);
      state.consume(indices(i, 1));
    } else if (const std::optional<std::string_view> base = baseColorOf(tokens[i])) {
      addDistinct(colours, *base);
      addDistinct(words, tokens[i]);
      state.consume(indices(i, 1));
    }
  }
  // Without a colour word the filter and the fragments stay untouched.
  if (colours.empty()) return;
  state.filters.color.colors = std::move(colours);
  state.addFragment(humanList(words));
}

}  // namespace zentu::query
