// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/device_kind_stage.h"

#include "shared/phone_devices.h"
#include "shared/query/word_lists.h"
#include "shared/query/word_stems.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zentu::query {
namespace {

enum class DeviceKind { phone, camera };

// Words for a phone and for a camera that is none, in the singular; plurals through the stemmer.
constexpr std::array<std::string_view, 4> kPhoneWords = {"phone", "smartphone", "cellphone", "mobile"};
constexpr std::array<std::string_view, 4> kCameraWords = {"camera", "dslr", "slr", "mirrorless"};
// Said before a device word of what sort of device it is ("cell phone", "proper camera").
constexpr std::array<std::string_view, 7> kDeviceSortWords = {"cell", "proper", "real", "actual", "dedicated", "digital", "big"};
// Words between "of" and what a picture shows ("photos of my camera").
constexpr std::array<std::string_view, 5> kDeterminers = {"my", "a", "an", "the", "our"};
// Taken along before the words: "my" of "taken on my phone", "with" of "shot with a DSLR".
constexpr std::array<std::string_view, 2> kDeviceLeadWords = {"my", "with"};

std::optional<DeviceKind> deviceKindOf(const WordStemmer& stemmer, std::string_view word) {
  if (stemmer.isFormOfOneOf(word, kPhoneWords)) return DeviceKind::phone;
  if (stemmer.isFormOfOneOf(word, kCameraWords)) return DeviceKind::camera;
  return std::nullopt;
}

// Whether the library holds a phone, by its makes and models as the phone table reads them; and
// whether it holds another camera: a model no phone's and a make not only of phones. The library
// lists makes and models apart, so a phone whose make alone tells it ("Xiaomi" with "M2101K6G")
// may count as another camera here; the stored rows are tested by make and model together.
bool holdsPhones(const ParserContext& context) {
  return std::any_of(context.cameraMakes.begin(), context.cameraMakes.end(), [](const std::string& m) { return isPhoneMake(m); }) ||
         std::any_of(context.cameraModels.begin(), context.cameraModels.end(), [](const std::string& m) { return isPhoneModel(m); });
}

bool holdsOtherCameras(const ParserContext& context) {
  const bool otherMake =
      std::any_of(context.cameraMakes.begin(), context.cameraMakes.end(), [](const std::string& m) { return !isPhoneMake(m); });
  const bool otherModel =
      context.cameraModels.empty() ||
      std::any_of(context.cameraModels.begin(), context.cameraModels.end(), [](const std::string& m) { return !isPhoneModel(m); });
  return otherMake && otherModel;
}

}  // namespace

// Not "camera roll" (a phone's pictures, every one), nor a device a picture is of ("photos of my
// camera").
void runStageDeviceKind(ParseState& state, const ParserContext& context) {
  const WordStemmer stemmer;
  const auto& tokens = state.rawTokens();
  const auto freeAt = [&](std::size_t i) { return i < state.size() && !state.isConsumed(i); };
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!freeAt(i)) continue;
    const std::optional<DeviceKind> kind = deviceKindOf(stemmer, tokens[i]);
    if (!kind) continue;
    std::size_t end = i + 1;
    while (freeAt(end) && deviceKindOf(stemmer, tokens[end]) == kind) ++end;
    if (freeAt(end) && tokens[end] == "roll") continue;
    std::size_t start = i;
    while (start > 0 && freeAt(start - 1) && isOneOf(tokens[start - 1], kDeviceSortWords)) --start;
    std::size_t before = start;
    while (before > 0 && isOneOf(tokens[before - 1], kDeterminers)) --before;
    if (before > 0 && tokens[before - 1] == "of") continue;
    const CameraFilter& camera = state.filters.camera;
    const bool named = camera.make || camera.model || camera.lensModel || !state.filters.alternatives.empty();
    if (!named && !(*kind == DeviceKind::phone ? holdsPhones(context) : holdsOtherCameras(context))) continue;
    state.consume(state.runWithLeadWord(start, end - start, {kDeviceLeadWords.begin(), kDeviceLeadWords.end()}));
    if (named) return;
    state.filters.camera.phone = *kind == DeviceKind::phone;
    state.addFragment(*kind == DeviceKind::phone ? "on a phone" : "on a camera");
    return;
  }
}

// Not "mobile", which is as often said of other things.
std::vector<std::string> deviceKindVocabulary(const ParserContext& context) {
  std::vector<std::string> words;
  if (holdsPhones(context)) words.insert(words.end(), {"phone", "smartphone", "cellphone"});
  if (holdsOtherCameras(context)) words.insert(words.end(), kCameraWords.begin(), kCameraWords.end());
  return words;
}

}  // namespace zentu::query
