// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/camera_stages.h"

#include "shared/query/case_folding.h"
#include "shared/query/derived_indexes.h"
#include "shared/query/word_lists.h"
#include "shared/query/word_stems.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
// Words for kinds of item, in the singular: their plurals are read through the stemmer. Besides
// the dictionary words, the short forms people type ("vid", "pix").
constexpr std::array<std::string_view, 6> kVideoWords = {"video", "vid", "clip", "recording", "footage", "movie"};
constexpr std::array<std::string_view, 6> kPhotoWords = {"photo", "photograph", "picture", "image", "pic", "pix"};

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
// shots"), in the singular.
constexpr std::array<std::string_view, 4> kScreenshotWords = {"screenshot", "screengrab", "screencap", "screencapture"};
constexpr std::array<std::string_view, 4> kScreenshotSecondWords = {"shot", "grab", "cap", "capture"};

const std::vector<FileTypeWord>& fileTypeWords() {
  static const std::vector<FileTypeWord> words = {
      {"raw", {"raw", "dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"}, "RAW"},
      {"dng", {"dng"}, "DNG"},
      {"heic", {"heic", "heif"}, "HEIC"},
      {"heif", {"heic", "heif"}, "HEIC"},
      {"jpeg", {"jpg", "jpeg"}, "JPEG"},
      {"jpg", {"jpg", "jpeg"}, "JPEG"},
      {"png", {"png"}, "PNG"},
      {"gif", {"gif"}, "GIF"},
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

// Roman numerals of a model's generation ("Mark IV", "Z6 II", "X100V"), from two on.
constexpr std::array<std::string_view, 9> kGenerationNumerals = {"ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x"};
// Words that say a generation follows ("5D Mark IV", "5D Mk4").
constexpr std::array<std::string_view, 2> kGenerationWords = {"mark", "mk"};

// A model's words run together without the marks between them, generation numerals as digits
// and the word before a generation left out: "Z 6_2", "Z6 II" and "z6ii" all give "z62"; "X-T4"
// and "XT4" give "xt4"; "5D Mark IV", "5D Mk4" and "5d4" give "5d4". A numeral counts as one
// only after a number or a generation word, so that the "X" of "X-T4" stays a letter.
std::string compactModel(std::string_view words) {
  std::vector<std::string> groups;  // runs of digits and runs of other characters
  const auto isDigitChar = [](char c) { return c >= '0' && c <= '9'; };
  bool split = true;
  for (const char c : words) {
    if (c == ' ' || c == '-' || c == '_' || c == '.') {
      split = true;
      continue;
    }
    if (split || isDigitChar(groups.back().back()) != isDigitChar(c)) groups.emplace_back();
    groups.back().push_back(c);
    split = false;
  }
  const auto isNumber = [&](std::string_view group) { return !group.empty() && isDigitChar(group.front()); };
  const auto numeral = [](std::string_view group) {
    const auto found = std::find(kGenerationNumerals.begin(), kGenerationNumerals.end(), group);
    return found == kGenerationNumerals.end() ? std::string() : std::to_string(found - kGenerationNumerals.begin() + 2);
  };
  std::string out;
  bool generationMayFollow = false;  // after a number, or after a generation word
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string_view group = groups[i];
    if (isNumber(group)) {
      out += group;
      generationMayFollow = true;
      continue;
    }
    for (const std::string_view word : kGenerationWords) {
      if (!group.starts_with(word)) continue;
      const std::string_view rest = group.substr(word.size());
      const bool generationNext = rest.empty() && i + 1 < groups.size() && (isNumber(groups[i + 1]) || !numeral(groups[i + 1]).empty());
      if (generationNext || !numeral(rest).empty()) {
        group = rest;
        generationMayFollow = true;
        break;
      }
    }
    if (group.empty()) continue;
    const std::string digits = generationMayFollow ? numeral(group) : std::string();
    out += digits.empty() ? std::string(group) : digits;
    generationMayFollow = !digits.empty();
  }
  return out;
}

// The library's models and lenses by the forms they are said in, with each form written
// together ("z62" for "z 6_2"), made once per parser: a query tries every run of its words
// against every name.
struct SaidModelNames {
  struct Form {
    std::string said;
    std::string compact;
  };
  explicit SaidModelNames(const ParserContext& context) {
    for (const std::string& make : context.cameraMakes) makeWords.push_back(makeWord(make));
    models = formsOf(context.cameraModels);
    lenses = formsOf(context.lensModels);
  }
  std::vector<std::vector<Form>> formsOf(const std::vector<std::string>& names) const {
    std::vector<std::vector<Form>> all;
    all.reserve(names.size());
    for (const std::string& name : names) {
      std::vector<Form>& forms = all.emplace_back();
      for (std::string& form : saidModelForms(name, makeWords)) {
        std::string compact = compactModel(form);
        forms.push_back({std::move(form), std::move(compact)});
      }
    }
    return all;
  }
  std::vector<std::string> makeWords;
  std::vector<std::vector<Form>> models;
  std::vector<std::vector<Form>> lenses;
};

// The name of `names` (models or lenses, with their `forms`) said by the run, as stored; also
// with the make's word before a name that does not carry it ("fujifilm x-t4"), and written
// together or apart ("Z6 II" for "Z 6_2").
const std::string* nameSaidBy(const std::vector<std::string>& names,
                              const std::vector<std::vector<SaidModelNames::Form>>& forms,
                              const std::vector<std::string>& makeWords, std::string_view phrase) {
  const std::string compactPhrase = compactModel(phrase);
  for (std::size_t i = 0; i < names.size() && i < forms.size(); ++i) {
    for (const SaidModelNames::Form& form : forms[i]) {
      if (form.said == phrase) return &names[i];
      if (form.compact.size() >= 2 && form.compact == compactPhrase) return &names[i];
      for (const std::string& make : makeWords) {
        if (phrase.size() == make.size() + 1 + form.said.size() && phrase.starts_with(make) &&
            phrase.ends_with(form.said) && phrase[make.size()] == ' ') {
          return &names[i];
        }
      }
    }
  }
  return nullptr;
}

bool hasDigit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasLetter(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80; });
}

// A focal length or an aperture ("50mm", "24-70mm", "f2.8", "f/1.8"): what many lenses share, and
// what a query says of the picture rather than of the lens.
bool isUnit(std::string_view word) {
  const auto numeric = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-'; });
  };
  if (word.ends_with("mm")) return numeric(word.substr(0, word.size() - 2));
  if (word.starts_with("f/")) return numeric(word.substr(2));
  if (word.starts_with('f')) return numeric(word.substr(1));
  return false;
}

// A word of a model's or lens's name that can tell it from others: letters and digits together
// ("5d", "r5", "x-t4", "ilce-7m3"), not a unit. Plain words ("mark", "pro"), series shared by
// many models ("eos") and bare numbers ("7", "13", which a query uses for days and counts) are
// not.
bool isModelCode(std::string_view word) { return hasDigit(word) && hasLetter(word) && !isUnit(word); }

bool isNumber(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The camera models and lenses of the library by the runs of words of their names, compared
// written together: a run that holds a model code ("5D Mark IV" of "Canon EOS 5D Mark IV", "R5"
// of "Canon EOS R5"), or a number with a word beside it ("14 Pro" of "iPhone 14 Pro"), can name
// them on its own.
class DistinctiveRuns {
 public:
  enum class Kind { model, lens };
  struct Owner {
    Kind kind;
    std::size_t index;
    bool operator==(const Owner&) const = default;
  };

  explicit DistinctiveRuns(const ParserContext& context) {
    add(context.cameraModels, Kind::model);
    add(context.lensModels, Kind::lens);
  }

  // The models or the lenses a run of a query names: every one that has it, when it holds a
  // model code ("5D" of the Mark III and the Mark IV, "R5" of "EOS R5" and "EOS R5 C"), or the
  // one that has it, when it is a number with a word (which might as well say a day and a
  // thing). Never models and lenses at once.
  std::vector<Owner> ownersOf(std::string_view phrase) const {
    const std::string key = compactModel(phrase);
    if (!hasDigit(key) || !hasLetter(key)) return {};
    const auto found = runs_.find(key);
    if (found == runs_.end()) return {};
    const Run& run = found->second;
    if (!run.code && !run.numbered) return {};
    const Kind kind = run.owners.front().kind;
    if (std::any_of(run.owners.begin(), run.owners.end(), [&](const Owner& o) { return o.kind != kind; })) return {};
    if (run.owners.size() == 1 || run.code) return run.owners;
    return {};
  }

 private:
  struct Run {
    std::vector<Owner> owners;
    bool code = false;
    bool numbered = false;
  };

  void add(const std::vector<std::string>& names, Kind kind) {
    for (std::size_t index = 0; index < names.size(); ++index) {
      const std::vector<std::string> words = foldedWords(names[index]);
      for (std::size_t start = 0; start < words.size(); ++start) {
        bool code = false;
        bool number = false;
        bool word = false;
        for (std::size_t end = start + 1; end <= words.size(); ++end) {
          const std::string& last = words[end - 1];
          code = code || isModelCode(last);
          number = number || isNumber(last);
          word = word || (!isNumber(last) && hasLetter(last));
          Run& run = runs_[compactModel(joinedWords({words.begin() + static_cast<std::ptrdiff_t>(start),
                                                     words.begin() + static_cast<std::ptrdiff_t>(end)}))];
          const Owner owner{kind, index};
          if (std::find(run.owners.begin(), run.owners.end(), owner) == run.owners.end()) run.owners.push_back(owner);
          run.code = run.code || code;
          run.numbered = run.numbered || (number && word);
        }
      }
    }
  }

  std::map<std::string, Run, std::less<>> runs_;
};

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

// A model (or lens) of the library said by its whole name, or else by a run of its words that
// DistinctiveRuns reads; the longest run first. A run that fits several models makes them
// alternatives. The maker's word just before a run that leaves it out goes with it ("canon 5d
// mark iv"). True when one was taken.
bool takeName(ParseState& state, const ParserContext& context, const SaidModelNames& saidNames,
              const DistinctiveRuns& runs, DistinctiveRuns::Kind kind) {
  const bool models = kind == DistinctiveRuns::Kind::model;
  const std::vector<std::string>& names = models ? context.cameraModels : context.lensModels;
  const std::vector<std::vector<SaidModelNames::Form>>& forms = models ? saidNames.models : saidNames.lenses;
  if (names.empty()) return false;
  const auto slotOf = [kind](StructuredFilters& filters) -> std::optional<std::string>& {
    return kind == DistinctiveRuns::Kind::model ? filters.camera.model : filters.camera.lensModel;
  };
  for (std::size_t count : {std::size_t{5}, std::size_t{4}, std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
    for (std::size_t start = 0; start + count <= state.size(); ++start) {
      if (!state.isRunFree(start, count)) continue;
      const std::string phrase = state.joinedRun(start, count);
      std::vector<const std::string*> said;
      if (const std::string* name = nameSaidBy(names, forms, saidNames.makeWords, phrase)) said.push_back(name);
      std::size_t takenStart = start;
      std::size_t takenCount = count;
      if (said.empty()) {
        const std::vector<DistinctiveRuns::Owner> owners = runs.ownersOf(phrase);
        if (owners.empty() || owners.front().kind != kind) continue;
        if (owners.size() > 1 && !state.filters.alternatives.empty()) continue;
        for (const DistinctiveRuns::Owner& owner : owners) said.push_back(&names[owner.index]);
        if (start > 0 && !state.isConsumed(start - 1) && makeSaidBy(context, state.rawTokens()[start - 1]) != nullptr) {
          --takenStart;
          ++takenCount;
        }
      }
      std::string fragment;
      for (const std::string* name : said) fragment += (fragment.empty() ? "" : " or ") + *name;
      if (said.size() == 1) {
        slotOf(state.filters) = *said.front();
      } else {
        for (const std::string* name : said) {
          StructuredFilters alternative;
          slotOf(alternative) = *name;
          state.filters.alternatives.push_back(std::move(alternative));
        }
      }
      state.consume(withPossessivePreposition(state, takenStart, takenCount));
      state.addFragment(std::move(fragment));
      return true;
    }
  }
  return false;
}

// Verbs of making a video: what was filmed or recorded is a video ("what did I film", "we
// recorded"). Their forms are read through the stemmer: a past or a present participle anywhere
// ("filmed", "recording"), and the plain form where it stands as a verb, after its subject or
// "to" ("did I film", "want to record"); alone, "film" and "record" are as often nouns.
constexpr std::array<std::string_view, 3> kFilmingVerbs = {"film", "record", "videotape"};
constexpr std::array<std::string_view, 8> kVerbSubjects = {"i", "we", "you", "they", "he", "she", "to", "who"};

bool isFilmingVerb(const WordStemmer& stemmer, const ParseState& state, std::size_t at) {
  const std::string& word = state.rawTokens()[at];
  for (const std::string_view verb : kFilmingVerbs) {
    if (word == verb) return at > 0 && isOneOf(state.rawTokens()[at - 1], kVerbSubjects);
    if ((word.ends_with("ed") || word.ends_with("ing")) && stemmer.stem(word) == stemmer.stem(verb)) return true;
  }
  return false;
}

// The file type a word names, in the singular or the plural: a type people name ("raw", "jpeg"),
// else a file extension of the library ("webm", "mp4s").
struct SaidFileType {
  std::vector<std::string> extensions;
  std::string fragment;
};

std::optional<SaidFileType> fileTypeSaidBy(const WordStemmer& stemmer, const ParserContext& context, std::string_view word) {
  for (const FileTypeWord& type : fileTypeWords()) {
    if (stemmer.sameWordInAnyNumber(word, type.word)) return SaidFileType{type.extensions, std::string(type.fragment)};
  }
  for (const std::string& extension : context.fileExtensions) {
    if (extension.size() < 2 || isStopWord(extension) || isRequestWord(extension)) continue;
    if (!stemmer.sameWordInAnyNumber(word, extension)) continue;
    std::string shown = extension;
    for (char& c : shown) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return SaidFileType{{extension}, std::move(shown)};
  }
  return std::nullopt;
}

// A word for photos with no word for videos or screenshots: the pictures taken, as the Photos
// switch shows them. A screenshot is no photo to the one asking, who names screenshots when
// they are wanted; "images" are every still picture, screenshots too.
void takePhotoWord(ParseState& state, const WordStemmer& stemmer, std::size_t at) {
  const bool images = stemmer.sameWordInAnyNumber(state.rawTokens()[at], "image");
  if (!state.filters.file.mediaType) state.filters.file.mediaType = "image";
  if (!images) {
    StructuredFilters screenshots;
    screenshots.file.captureKind = "screenshot";
    state.filters.exclusions.push_back(std::move(screenshots));
  }
  state.consume({static_cast<int>(at)});
  state.addFragment(images ? "images" : "photos");
}

// The first make of the library the query names, in one word or two.
void takeFirstMake(ParseState& state, const ParserContext& context) {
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

}  // namespace

void runStage3Camera(ParseState& state, const ParserContext& context) {
  if (context.cameraMakes.empty() && context.cameraModels.empty() && context.lensModels.empty()) return;
  const std::shared_ptr<const DistinctiveRuns> keptDistinctiveRuns = derivedIndex<DistinctiveRuns>(context);
  const std::shared_ptr<const SaidModelNames> keptNames = derivedIndex<SaidModelNames>(context);
  const DistinctiveRuns& runs = *keptDistinctiveRuns;
  const bool tookModel = takeName(state, context, *keptNames, runs, DistinctiveRuns::Kind::model);
  const bool tookLens = takeName(state, context, *keptNames, runs, DistinctiveRuns::Kind::lens);
  if (!tookModel && !tookLens) takeFirstMake(state, context);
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

void runStage5FileType(ParseState& state, const ParserContext& context) {
  const WordStemmer stemmer;
  const auto& tokens = state.rawTokens();
  // A word for videos narrows the kind to videos, and a word for photos to the pictures taken;
  // both together ("photos and videos") narrow nothing.
  std::optional<std::size_t> videoWord;
  std::vector<int> filmingVerbs;
  std::optional<std::size_t> photoWord;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    if (!videoWord && stemmer.isFormOfOneOf(tokens[i], kVideoWords)) videoWord = i;
    if (isFilmingVerb(stemmer, state, i)) filmingVerbs.push_back(static_cast<int>(i));
    if (!photoWord && stemmer.isFormOfOneOf(tokens[i], kPhotoWords)) photoWord = i;
  }
  if ((videoWord || !filmingVerbs.empty()) && !photoWord) {
    state.filters.file.mediaType = "video";
    if (videoWord) state.consume({static_cast<int>(*videoWord)});
    state.consume(filmingVerbs);
    state.addFragment("videos");
  }
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const bool twoWords = tokens[i] == "screen" && i + 1 < state.size() && !state.isConsumed(i + 1) &&
                          stemmer.isFormOfOneOf(tokens[i + 1], kScreenshotSecondWords);
    if (!twoWords && !stemmer.isFormOfOneOf(tokens[i], kScreenshotWords)) continue;
    state.filters.file.captureKind = "screenshot";
    state.consume(twoWords ? std::vector<int>{static_cast<int>(i), static_cast<int>(i + 1)} : std::vector<int>{static_cast<int>(i)});
    state.addFragment("screenshots");
    break;
  }
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    std::optional<SaidFileType> type = fileTypeSaidBy(stemmer, context, tokens[i]);
    if (!type) continue;
    state.filters.file.extensions = std::move(type->extensions);
    state.consume({static_cast<int>(i)});
    state.addFragment(std::move(type->fragment));
    break;
  }
  // Photos beside a word or a verb of videos ("photos I filmed") narrow nothing, as "photos and
  // videos" do.
  if (photoWord && !videoWord && filmingVerbs.empty() && !state.filters.file.captureKind) {
    takePhotoWord(state, stemmer, *photoWord);
  }
}

void runStage6AspectRatio(ParseState& state, const ParserContext& /*context*/) {
  const WordStemmer stemmer;
  const auto& tokens = state.rawTokens();
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    const auto shape = std::find_if(kShapeWords.begin(), kShapeWords.end(),
                                    [&](const ShapeWord& w) { return stemmer.sameWordInAnyNumber(tokens[i], w.word); });
    if (shape == kShapeWords.end()) continue;
    state.filters.aspectRatio = AspectRatioFilter{shape->min, shape->max};
    state.consume({static_cast<int>(i)});
    state.addFragment(std::string(shape->fragment));
    return;
  }
}

std::vector<std::string> cameraVocabulary(const ParserContext& context) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  const auto add = [&words, &seen](std::string word) {
    if (!word.empty() && seen.insert(word).second) words.push_back(std::move(word));
  };
  for (const CameraAlias& alias : kCameraAliases) add(std::string(alias.word));
  for (const std::string& make : context.cameraMakes) add(makeWord(make));
  for (const std::vector<std::string>* names : {&context.cameraModels, &context.lensModels}) {
    for (const std::string& name : *names) {
      for (std::string& word : foldedWords(name)) add(std::move(word));
    }
  }
  return words;
}

std::vector<std::string_view> qualityVocabulary() {
  std::vector<std::string_view> words{"not"};
  words.insert(words.end(), kBlurWords.begin(), kBlurWords.end());
  for (const SharpWord& sharp : kSharpWords) words.push_back(sharp.word);
  return words;
}

std::vector<std::string_view> kindVocabulary() {
  std::vector<std::string_view> words;
  words.insert(words.end(), kVideoWords.begin(), kVideoWords.end());
  words.insert(words.end(), kPhotoWords.begin(), kPhotoWords.end());
  words.insert(words.end(), kScreenshotWords.begin(), kScreenshotWords.end());
  words.push_back("screen");
  words.insert(words.end(), kScreenshotSecondWords.begin(), kScreenshotSecondWords.end());
  for (const FileTypeWord& type : fileTypeWords()) words.push_back(type.word);
  // Not the plain verbs: "film" is one letter from "fill" and "firm".
  words.insert(words.end(), {"filmed", "recorded"});
  return words;
}

std::vector<std::string_view> shapeVocabulary() {
  std::vector<std::string_view> words;
  for (const ShapeWord& shape : kShapeWords) words.push_back(shape.word);
  return words;
}

}  // namespace zentu::query
