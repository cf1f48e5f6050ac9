// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/presence_stage.h"

#include "shared/query/word_lists.h"
#include "shared/query/word_stems.h"

#include <array>
#include <cstddef>
#include <optional>

namespace zentu::query {
namespace {

// Words for an item's position, in the singular; plurals through the stemmer.
constexpr std::array<std::string_view, 9> kPositionWords = {"gps",        "geotag",     "geotagged", "geo-tagged", "geolocation",
                                                            "geolocated", "geodata",    "location",  "coordinate"};
// The camera, named by its details only: "camera" alone is a kind of device.
constexpr std::string_view kCameraWord = "camera";
// What is known of either, after its word ("GPS data", "camera model").
constexpr std::array<std::string_view, 10> kDetailWords = {"info", "information", "data",  "detail", "metadata",
                                                           "tag",  "model",       "make",  "brand",  "coordinate"};
// Said before them: how the item holds them ("has", "with a") or that it lacks them ("no",
// "without", "missing").
constexpr std::array<std::string_view, 8> kHoldingWords = {"with", "has", "have", "having", "a", "an", "any", "some"};
constexpr std::array<std::string_view, 6> kLackingWords = {"no", "without", "w/o", "missing", "lacking", "not"};

constexpr std::string_view kWithPosition = "with a location";
constexpr std::string_view kWithoutPosition = "without a location";
constexpr std::string_view kWithCamera = "with camera details";
constexpr std::string_view kWithoutCamera = "without camera details";

enum class Subject { position, camera };

struct Said {
  Subject subject;
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last word
};

// The first free run that names a position (its words, then details) or a camera's details.
std::optional<Said> firstSaid(const ParseState& state, const WordStemmer& stemmer) {
  const auto& tokens = state.rawTokens();
  const auto freeAt = [&](std::size_t i) { return i < state.size() && !state.isConsumed(i); };
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!freeAt(i)) continue;
    std::size_t end = i;
    std::optional<Subject> subject;
    if (stemmer.isFormOfOneOf(tokens[i], kPositionWords)) {
      subject = Subject::position;
      while (freeAt(end) && stemmer.isFormOfOneOf(tokens[end], kPositionWords)) ++end;
    } else if (tokens[i] == kCameraWord && freeAt(i + 1) && stemmer.isFormOfOneOf(tokens[i + 1], kDetailWords)) {
      subject = Subject::camera;
      end = i + 1;
    }
    if (!subject) continue;
    while (freeAt(end) && stemmer.isFormOfOneOf(tokens[end], kDetailWords)) ++end;
    return Said{*subject, i, end};
  }
  return std::nullopt;
}

}  // namespace

void runStagePresence(ParseState& state, const ParserContext& /*context*/) {
  const WordStemmer stemmer;
  const std::optional<Said> said = firstSaid(state, stemmer);
  if (!said) return;
  std::vector<int> taken;
  bool lacking = false;
  for (std::size_t i = said->start; i > 0; --i) {
    const std::string& before = state.rawTokens()[i - 1];
    if (state.isConsumed(i - 1)) break;
    const bool lacks = isOneOf(before, kLackingWords);
    if (!lacks && !isOneOf(before, kHoldingWords)) break;
    // "no" once: a second negation before it is a clause of its own ("not without GPS").
    if (lacks && lacking) break;
    lacking = lacking || lacks;
    taken.push_back(static_cast<int>(i - 1));
  }
  for (std::size_t i = said->start; i < said->end; ++i) taken.push_back(static_cast<int>(i));
  state.consume(taken);
  if (said->subject == Subject::position) {
    state.filters.location.known = !lacking;
    state.addFragment(std::string(lacking ? kWithoutPosition : kWithPosition));
  } else {
    state.filters.camera.known = !lacking;
    state.addFragment(std::string(lacking ? kWithoutCamera : kWithCamera));
  }
}

std::optional<std::string> takeAbsence(const StructuredFilters& leftOut, StructuredFilters& kept) {
  StructuredFilters position;
  position.location.known = true;
  StructuredFilters camera;
  camera.camera.known = true;
  if (leftOut == position && !kept.location.known) {
    kept.location.known = false;
    return std::string(kWithoutPosition);
  }
  if (leftOut == camera && !kept.camera.known) {
    kept.camera.known = false;
    return std::string(kWithoutCamera);
  }
  return std::nullopt;
}

// The words of details are left out: common words one letter from many others ("model" and
// "motel", "info" and "into"), which would make those read as slips.
std::vector<std::string_view> presenceVocabulary() {
  std::vector<std::string_view> words(kPositionWords.begin(), kPositionWords.end());
  words.push_back(kCameraWord);
  return words;
}

}  // namespace zentu::query
