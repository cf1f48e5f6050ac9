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
constexpr std::array<CameraAlias, 5> kCameraAliases = {
    {{"iphone", "apple"}, {"ipad", "apple"}, {"fuji", "fujifilm"}, {"pixel", "google"}, {"galaxy", "samsung"}}};

constexpr std::array<std::string_view, 2> kPossessivePrepositions = {"my", "with"};
constexpr std::array<std::string_view, 3> kBlurWords = {"blurry", "blurriest", "unfocused"};
constexpr std::array<std::string_view, 9> kVideoWords = {"video", "videos", "clip", "clips", "recording",
                                                         "recordings", "footage", "movie", "movies"};
constexpr std::array<std::string_view, 10> kPhotoWords = {"photo", "photos", "photograph", "photographs", "picture",
                                                          "pictures", "image", "images", "pic", "pics"};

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
};

// Pictures the program itself tells apart by how they were made, in one word or two ("screen
// shots").
constexpr std::array<std::string_view, 8> kScreenshotWords = {"screenshot", "screenshots", "screengrab", "screengrabs",
                                                              "screencap",  "screencaps",  "screencapture", "screencaptures"};
constexpr std::array<std::string_view, 8> kScreenshotSecondWords = {"shot", "shots", "grab", "grabs", "cap", "caps",
                                                                    "capture", "captures"};

const std::vector<FileTypeWord>& fileTypeWords() {
  static const std::vector<FileTypeWord> words = {
      {"raw", {"raw", "dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"}, "RAW"},
      {"dng", {"dng"}, "DNG"},
      {"heic", {"heic", "heif"}, "HEIC"},
      {"heif", {"heic", "heif"}, "HEIC"},
      {"jpeg", {"jpg", "jpeg"}, "JPEG"},
      {"jpg", {"jpg", "jpeg"}, "JPEG"},
      {"jpgs", {"jpg", "jpeg"}, "JPEG"},
      {"jpegs", {"jpg", "jpeg"}, "JPEG"},
      {"png", {"png"}, "PNG"},
      {"pngs", {"png"}, "PNG"},
      {"gif", {"gif"}, "GIF"},
      {"gifs", {"gif"}, "GIF"},
      {"webp", {"webp"}, "WebP"},
      {"tiff", {"tif", "tiff"}, "TIFF"},
      {"tif", {"tif", "tiff"}, "TIFF"},
      {"mp4", {"mp4"}, "MP4"},
      {"mov", {"mov"}, "MOV"},
      {"quicktime", {"mov"}, "MOV"},
      {"mkv", {"mkv"}, "MKV"},
      {"avi", {"avi"}, "AVI"},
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

// The folded words of a name, split at blanks.
std::vector<std::string> foldedWords(std::string_view name) {
  std::vector<std::string> words;
  for (QueryToken& token : tokenizeWithOriginalCase(name)) words.push_back(std::move(token.lower));
  return words;
}

std::string joinedWords(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// The word a make is said by: cameras write their maker's company name ("NIKON CORPORATION",
// "OLYMPUS IMAGING CORP."), people say the first word of it.
std::string makeWord(std::string_view make) {
  const std::vector<std::string> words = foldedWords(make);
  return words.empty() ? std::string() : words.front();
}

// How people say a model: as written ("Canon EOS R5"), without the maker's word it starts with
// ("EOS R5"), or with the maker's word before it when it has none ("Fujifilm X-T4").
std::vector<std::string> saidModelForms(std::string_view model, const std::vector<std::string>& makeWords) {
  const std::vector<std::string> words = foldedWords(model);
  if (words.empty()) return {};
  std::vector<std::string> forms{joinedWords(words)};
  const bool startsWithMake = std::find(makeWords.begin(), makeWords.end(), words.front()) != makeWords.end();
  if (startsWithMake && words.size() > 1) forms.push_back(joinedWords(words, 1));
  return forms;
}

// The make's word as the reading shows it: as the library stores it ("GoPro", "DJI", "Canon"),
// except that a longer word in capitals is a company name written the way cameras shout it
// ("NIKON CORPORATION", "SONY") and reads as a name ("Nikon", "Sony").
std::string shownMakeWord(std::string_view make) {
  std::vector<QueryToken> words = tokenizeWithOriginalCase(make);
  if (words.empty()) return {};
  const std::string& word = words.front().typed;
  const bool shouted = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return shouted && word.size() > 3 ? titleCase(word) : word;
}

void takeMake(ParseState& state, const std::string& make, std::size_t start, std::size_t count) {
  state.filters.camera.make = make;
  state.consume(withPossessivePreposition(state, start, count));
  state.addFragment(shownName(shownMakeWord(make), state.typedRun(start, count)));
}

// A model's words run together without the marks between them, generation numerals as digits:
// "Z 6_2", "Z6 II" and "z6-ii" all give "z62"; "X-T4" and "XT4" give "xt4".
std::string compactModel(std::string_view words) {
  std::string out;
  std::size_t at = 0;
  while (at <= words.size()) {
    std::size_t end = words.find(' ', at);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(at, end - at);
    if (word == "ii") word = "2";
    if (word == "iii") word = "3";
    if (word == "iv") word = "4";
    for (const char c : word) {
      if (c != '-' && c != '_' && c != '.') out.push_back(c);
    }
    at = end + 1;
  }
  return out;
}

// The model said by the run, as stored; also with the make's word before a model that does not
// carry it ("fujifilm x-t4"), and written together or apart ("Z6 II" for "Z 6_2").
const std::string* modelSaidBy(const ParserContext& context, const std::vector<std::string>& makeWords,
                               std::string_view phrase) {
  const std::string compactPhrase = compactModel(phrase);
  for (const std::string& model : context.cameraModels) {
    for (const std::string& form : saidModelForms(model, makeWords)) {
      if (form == phrase) return &model;
      const std::string compactForm = compactModel(form);
      if (compactForm.size() >= 2 && compactForm == compactPhrase) return &model;
      for (const std::string& make : makeWords) {
        if (phrase.size() == make.size() + 1 + form.size() && phrase.starts_with(make) && phrase.ends_with(form) &&
            phrase[make.size()] == ' ') {
          return &model;
        }
      }
    }
  }
  return nullptr;
}

// The stored make the run names: its whole folded name, its first word, or a product people
// name instead of the maker.
const std::string* makeSaidBy(const ParserContext& context, std::string_view phrase) {
  if (const std::string* make = firstNameEqualTo(context.cameraMakes, phrase)) return make;
  for (const std::string& make : context.cameraMakes) {
    if (makeWord(make) == phrase) return &make;
  }
  const auto alias = std::find_if(kCameraAliases.begin(), kCameraAliases.end(),
                                  [&phrase](const CameraAlias& a) { return a.word == phrase; });
  if (alias == kCameraAliases.end()) return nullptr;
  for (const std::string& make : context.cameraMakes) {
    if (makeWord(make) == alias->make) return &make;
  }
  return nullptr;
}

}  // namespace

void runStage3Camera(ParseState& state, const ParserContext& context) {
  if (context.cameraMakes.empty() && context.cameraModels.empty()) return;
  std::vector<std::string> makeWords;
  for (const std::string& make : context.cameraMakes) makeWords.push_back(makeWord(make));
  for (std::size_t count : {std::size_t{5}, std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count)) continue;
      const std::string phrase = state.joinedRun(start, count);
      if (const std::string* model = modelSaidBy(context, makeWords, phrase)) {
        state.filters.camera.model = *model;
        state.consume(withPossessivePreposition(state, start, count));
        state.addFragment(*model);
        return;
      }
    }
  }
  for (std::size_t count : {std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count)) continue;
      if (const std::string* make = makeSaidBy(context, state.joinedRun(start, count))) {
        takeMake(state, *make, start, count);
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
  // "Photos" is how people name their whole library ("photos from Rome" means the videos too),
  // so only a word for videos narrows the kind, and not when photos are asked for as well.
  std::optional<std::size_t> videoWord;
  bool photoWord = false;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    if (isOneOf(tokens[i], kVideoWords) && !videoWord) videoWord = i;
    if (isOneOf(tokens[i], kPhotoWords)) photoWord = true;
  }
  if (videoWord && !photoWord) {
    state.filters.file.mediaType = "video";
    state.consume({static_cast<int>(*videoWord)});
    state.addFragment("videos");
  }
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const bool twoWords = tokens[i] == "screen" && i + 1 < state.size() && !state.isConsumed(i + 1) &&
                          isOneOf(tokens[i + 1], kScreenshotSecondWords);
    if (!twoWords && !isOneOf(tokens[i], kScreenshotWords)) continue;
    state.filters.file.captureKind = "screenshot";
    state.consume(twoWords ? std::vector<int>{static_cast<int>(i), static_cast<int>(i + 1)} : std::vector<int>{static_cast<int>(i)});
    state.addFragment("screenshots");
    break;
  }
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const auto& words = fileTypeWords();
    const auto type = std::find_if(words.begin(), words.end(), [&](const FileTypeWord& w) { return w.word == tokens[i]; });
    if (type == words.end()) continue;
    state.filters.file.extensions = type->extensions;
    state.consume({static_cast<int>(i)});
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
