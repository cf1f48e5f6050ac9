#include "shared/query/camera_stages.h"

#include "shared/query/case_folding.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {
namespace {

struct CameraAlias {
  std::string_view word;
  std::string_view make;  // lower case
};

// Products people name instead of their maker.
constexpr std::array<CameraAlias, 4> kCameraAliases = {
    {{"iphone", "apple"}, {"ipad", "apple"}, {"fuji", "fujifilm"}, {"pixel", "google"}}};

constexpr std::array<std::string_view, 2> kPossessivePrepositions = {"my", "with"};
constexpr std::array<std::string_view, 3> kBlurWords = {"blurry", "blurriest", "unfocused"};
constexpr std::array<std::string_view, 9> kVideoWords = {"video", "videos", "clip", "clips", "recording",
                                                         "recordings", "footage", "movie", "movies"};
constexpr std::array<std::string_view, 8> kPhotoWords = {"photo", "photos", "picture", "pictures",
                                                         "image", "images", "pic", "pics"};

struct SharpWord {
  std::string_view word;
  std::string_view fragment;
};

constexpr std::array<SharpWord, 4> kSharpWords = {
    {{"sharp", "sharp"}, {"sharpest", "sharpest"}, {"sharper", "sharpest"}, {"best", "best quality"}}};

struct FileTypeWord {
  std::string_view word;
  std::vector<std::string> extensions;
  std::string_view fragment;
  bool consumed;
};

const std::vector<FileTypeWord>& fileTypeWords() {
  static const std::vector<FileTypeWord> words = {
      {"raw", {"raw", "dng", "cr2", "cr3", "nef", "arw", "orf", "raf"}, "RAW", true},
      {"heic", {"heic"}, "HEIC", true},
      {"jpeg", {"jpg", "jpeg"}, "JPEG", true},
      {"jpg", {"jpg", "jpeg"}, "JPEG", true},
      {"png", {"png"}, "PNG", true},
      // Left free: "screenshots" also says what is on the screen, so it still feeds the
      // semantic search.
      {"screenshot", {"png"}, "screenshots", false},
      {"screenshots", {"png"}, "screenshots", false},
  };
  return words;
}

struct ShapeWord {
  std::string_view word;
  std::optional<double> min;
  std::optional<double> max;
  std::string_view fragment;
};

constexpr std::array<ShapeWord, 9> kShapeWords = {{
    {"landscape", 1.3, std::nullopt, "landscape"},
    {"wide", 1.3, std::nullopt, "landscape"},
    {"portrait", std::nullopt, 0.8, "portrait"},
    {"vertical", std::nullopt, 0.8, "portrait"},
    {"tall", std::nullopt, 0.8, "portrait"},
    {"square", 0.95, 1.05, "square"},
    {"panoramic", 2.0, std::nullopt, "panorama"},
    {"panorama", 2.0, std::nullopt, "panorama"},
    {"pano", 2.0, std::nullopt, "panorama"},
}};

// The run's indices, and a free "my" or "with" just before it ("shot with my iphone" leaves
// "shot with").
std::vector<int> withPossessivePreposition(const ParseState& state, std::size_t index, std::size_t count) {
  return state.runWithLeadWord(index, count, {kPossessivePrepositions.begin(), kPossessivePrepositions.end()});
}

// The first of `names` whose folded form equals `folded`, as stored.
const std::string* firstNameEqualTo(const std::vector<std::string>& names, std::string_view folded) {
  for (const std::string& name : names) {
    if (foldsTo(name, folded)) return &name;
  }
  return nullptr;
}

void takeMake(ParseState& state, const std::string& make, std::size_t index) {
  state.filters.camera.make = make;
  state.consume(withPossessivePreposition(state, index, 1));
  state.addFragment(titleCase(make));
}

}  // namespace

void runStage3Camera(ParseState& state, const ParserContext& context) {
  if (context.cameraMakes.empty() && context.cameraModels.empty()) return;
  for (std::size_t count : {std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count)) continue;
      const std::string phrase = state.joinedRun(start, count);
      if (const std::string* model = firstNameEqualTo(context.cameraModels, phrase)) {
        state.filters.camera.model = *model;
        state.consume(withPossessivePreposition(state, start, count));
        state.addFragment(*model);
        return;
      }
      if (count > 1) continue;
      if (const std::string* make = firstNameEqualTo(context.cameraMakes, phrase)) {
        takeMake(state, *make, start);
        return;
      }
      const auto alias = std::find_if(kCameraAliases.begin(), kCameraAliases.end(),
                                      [&phrase](const CameraAlias& a) { return a.word == phrase; });
      if (alias == kCameraAliases.end()) continue;
      if (const std::string* make = firstNameEqualTo(context.cameraMakes, alias->make)) {
        takeMake(state, *make, start);
        return;
      }
    }
  }
}

void runStage4Quality(ParseState& state, const ParserContext& /*context*/) {
  const auto& tokens = state.rawTokens();
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    if (tokens[i] == "not" && i + 1 < state.size() && !state.isConsumed(i + 1) && isOneOf(tokens[i + 1], kBlurWords)) {
      state.filters.quality = QualityFilter{};
      state.filters.quality.blurScoreMin = kNotBlurryScoreAtLeast;
      state.consume({static_cast<int>(i), static_cast<int>(i + 1)});
      state.addFragment("not blurry");
      return;
    }
    if (isOneOf(tokens[i], kBlurWords)) {
      state.filters.quality = QualityFilter{};
      state.filters.quality.blurScoreMax = kBlurryScoreAtMost;
      state.consume({static_cast<int>(i)});
      state.addFragment("blurry");
      return;
    }
    const auto sharp = std::find_if(kSharpWords.begin(), kSharpWords.end(),
                                    [&](const SharpWord& w) { return w.word == tokens[i]; });
    if (sharp != kSharpWords.end()) {
      // A higher score is a sharper picture, so the sharpest come first in descending order.
      state.sort = SortSpec{SortBy::blurScore, SortOrder::desc};
      state.consume({static_cast<int>(i)});
      state.addFragment(std::string(sharp->fragment));
      return;
    }
  }
}

void runStage5FileType(ParseState& state, const ParserContext& /*context*/) {
  const auto& tokens = state.rawTokens();
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const bool video = isOneOf(tokens[i], kVideoWords);
    if (!video && !isOneOf(tokens[i], kPhotoWords)) continue;
    state.filters.file = FileFilter{};
    state.filters.file.mediaType = video ? "video" : "image";
    state.consume({static_cast<int>(i)});
    state.addFragment(video ? "videos" : "photos");
    break;
  }
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const auto& words = fileTypeWords();
    const auto type = std::find_if(words.begin(), words.end(), [&](const FileTypeWord& w) { return w.word == tokens[i]; });
    if (type == words.end()) continue;
    state.filters.file.extensions = type->extensions;
    if (type->consumed) state.consume({static_cast<int>(i)});
    state.addFragment(std::string(type->fragment));
    return;
  }
}

void runStage6AspectRatio(ParseState& state, const ParserContext& /*context*/) {
  const auto& tokens = state.rawTokens();
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const auto shape = std::find_if(kShapeWords.begin(), kShapeWords.end(),
                                    [&](const ShapeWord& w) { return w.word == tokens[i]; });
    if (shape == kShapeWords.end()) continue;
    state.filters.aspectRatio = AspectRatioFilter{shape->min, shape->max};
    state.consume({static_cast<int>(i)});
    state.addFragment(std::string(shape->fragment));
    return;
  }
}

}  // namespace zentu::query
