// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one description of a library search that the system runs: hard filters on media rows,
// terms scored against the image embeddings, words looked up in the captions, a sort, a result
// limit, a readable interpretation, who built the plan and what the library cannot serve. The
// local parser builds it, the cloud's query decomposition answers with its JSON form
// (query_plan_json.h), and the application runs it.
//
// Plans are values: a copy never changes behind its owner's back, and a change is made by
// building a new plan. A default-constructed plan, filter or sort is the empty instance (every
// optional field absent, every list empty, limit 20, relevance descending, source cloud). Texts
// are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentu::query {

enum class SemanticMode {
  required,  // a candidate whose similarity for the term stays below the threshold is dropped
  optional,  // the term only adds to the score
};

enum class SortBy { relevance, blurScore, date, fileSize };
enum class SortOrder { asc, desc };
enum class DecompositionSource { local, cloud };

struct SemanticQuery {
  std::string term;  // never empty
  SemanticMode mode = SemanticMode::required;
  bool operator==(const SemanticQuery&) const = default;
};

struct SortSpec {
  SortBy by = SortBy::relevance;
  SortOrder order = SortOrder::desc;
  bool operator==(const SortSpec&) const = default;
};

// Each sub-filter is empty when none of its fields is set. A number or text is set when present
// (an empty text counts), a list when it holds an element.

// Inclusive bounds on the capture time: ISO-8601 local date-times without zone
// ("2025-03-15T00:00:00"); and the months (1 to 12) of any year the local capture date may fall
// in ("every summer" is 6, 7 and 8), any month when empty.
struct DateRangeFilter {
  std::optional<std::string> after;
  std::optional<std::string> before;
  std::vector<int> months = {};

  bool isEmpty() const;
  bool operator==(const DateRangeFilter&) const = default;
};

// A circle around a point (used only when all three are set), the two-letter country code of a
// linked place, and a place name compared without regard to case.
struct LocationFilter {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> radiusKm;
  std::optional<std::string> countryCode;
  std::optional<std::string> cityName;
  // Any of several cities ("Paris or Rome"); set instead of cityName.
  std::optional<std::vector<std::string>> cityNames;
  // The item has a position (true: a latitude and a longitude) or has none (false).
  std::optional<bool> known;

  bool isEmpty() const;
  // A copy whose city and country take the given values; an absent argument keeps the current
  // value, so merging can set but never clear.
  LocationFilter merged(const std::optional<std::string>& cityName, const std::optional<std::string>& countryCode) const;
  bool operator==(const LocationFilter&) const = default;
};

// Names of people, compared without regard to case; every name must match, or one of them when
// anyName is set ("Anna or Ben"). With `only`, no other named person is on the item ("only
// Anna", "Anna alone").
struct PeopleFilter {
  std::optional<std::vector<std::string>> clusterNames;
  bool anyName = false;
  bool only = false;

  bool isEmpty() const;
  bool operator==(const PeopleFilter&) const = default;
};

struct TripFilter {
  std::optional<std::int64_t> tripId;
  // Any item of any trip ("my vacation photos").
  bool anyTrip = false;

  bool isEmpty() const;
  bool operator==(const TripFilter&) const = default;
};

// Entity cluster ids; a media item linked to any of them passes. Never an empty list when read.
struct EntityClustersFilter {
  std::optional<std::vector<std::int64_t>> clusterIds;

  bool isEmpty() const;
  bool operator==(const EntityClustersFilter&) const = default;
};

// Make, model and lens each compared without regard to case.
struct CameraFilter {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lensModel;
  // The item names its camera's make or model (true), or neither (false); an empty text names
  // nothing.
  std::optional<bool> known;
  // Taken with a phone (true), or with a camera that is none (false), as the phone table
  // (shared/phone_devices.h) tells them by make and model.
  std::optional<bool> phone;

  bool isEmpty() const;
  bool operator==(const CameraFilter&) const = default;
};

// Inclusive ranges on iso, aperture and focal_length.
struct ExposureFilter {
  std::optional<std::int64_t> isoMin;
  std::optional<std::int64_t> isoMax;
  std::optional<double> apertureMin;
  std::optional<double> apertureMax;
  std::optional<double> focalLengthMin;
  std::optional<double> focalLengthMax;

  bool isEmpty() const;
  bool operator==(const ExposureFilter&) const = default;
};

// Inclusive range on blur_score.
struct QualityFilter {
  std::optional<double> blurScoreMin;
  std::optional<double> blurScoreMax;

  bool isEmpty() const;
  bool operator==(const QualityFilter&) const = default;
};

struct FileFilter {
  std::optional<std::vector<std::string>> extensions;  // lower case, no dot
  std::optional<std::string> mediaType;                 // "image" or "video"
  std::optional<std::int64_t> minWidth;
  std::optional<std::int64_t> minHeight;
  // What kind of picture: "screenshot" and the other names of the stored capture kind.
  std::optional<std::string> captureKind;

  bool isEmpty() const;
  bool operator==(const FileFilter&) const = default;
};

// Inclusive range on aspect_ratio.
struct AspectRatioFilter {
  std::optional<double> min;
  std::optional<double> max;

  bool isEmpty() const;
  bool operator==(const AspectRatioFilter&) const = default;
};

// The feeling word recognised in the query; counts only when present and not empty.
struct FeelingsFilter {
  std::optional<std::string> recognized;

  bool isEmpty() const;
  bool operator==(const FeelingsFilter&) const = default;
};

// Words to find in video transcripts.
struct TranscriptFilter {
  std::vector<std::string> searchTerms;

  bool isEmpty() const;
  bool operator==(const TranscriptFilter&) const = default;
};

// Colour names matched against the media's dominant colours.
struct ColorFilter {
  std::vector<std::string> colors;

  bool isEmpty() const;
  bool operator==(const ColorFilter&) const = default;
};

struct StructuredFilters {
  DateRangeFilter dateRange;
  LocationFilter location;
  PeopleFilter people;
  TripFilter trip;
  EntityClustersFilter entityClusters;
  CameraFilter camera;
  ExposureFilter exposure;
  QualityFilter quality;
  FileFilter file;
  AspectRatioFilter aspectRatio;
  FeelingsFilter feelings;
  TranscriptFilter transcript;
  ColorFilter color;
  // What the query asked to leave out ("without Anna", "not in 2022"): an item that meets every
  // filter of any one of these is not an answer. They hold filters of their own only: read from
  // JSON, an exclusion's own exclusions are dropped, and its circle and colours are not tested.
  std::vector<StructuredFilters> exclusions;
  // Things of one kind joined by "or" or "and" ("Canon or Nikon", "screenshots and videos"): an
  // item meets every filter of at least one of these. As with exclusions, only their own filters
  // count: read from JSON, their exclusions and alternatives are dropped, and circles and colours
  // are not tested.
  std::vector<StructuredFilters> alternatives;

  // No field of any sub-filter is set.
  bool isEmpty() const;
  bool hasAny() const { return !isEmpty(); }
  // Only the media type is set.
  bool isMediaTypeOnly() const;
  // Entity cluster ids are set and nothing else is, the transcript words aside.
  bool isEntityClustersOnly() const;

  bool operator==(const StructuredFilters&) const = default;
};

// A word of the query that no part of the plan reads, with the name of the library it was likely
// meant as when one is close in spelling ("febuary": "February").
struct UnreadWord {
  std::string word;  // as typed
  std::optional<std::string> suggestion;
  bool operator==(const UnreadWord&) const = default;
};

// A word read as the name of the library it was close to in spelling ("lisbn" read as "Lisbon").
struct SpellingCorrection {
  std::string typed;
  std::string readAs;
  bool operator==(const SpellingCorrection&) const = default;
};

struct QueryPlan {
  static constexpr std::int64_t kDefaultLimit = 20;

  StructuredFilters structuredFilters;
  std::vector<SemanticQuery> semanticQueries;
  std::vector<std::string> captionSearchTerms;
  SortSpec sort;
  std::int64_t limit = kDefaultLimit;  // not bounded here; the execution engine bounds it
  std::string interpretation;
  // The local parser's plans are local; a plan read from JSON says where it came from.
  DecompositionSource decompositionSource = DecompositionSource::cloud;
  // Parts of the query that the library cannot serve ("unnamed_person", "unrecognized_location", ...).
  std::vector<std::string> unavailableDimensions;
  // Words of the query that nothing in the plan reads, in the query's order, and words read
  // after a spelling correction: the reading names both, so that no word is dropped in silence.
  std::vector<UnreadWord> unreadWords;
  std::vector<SpellingCorrection> corrections;

  bool operator==(const QueryPlan&) const = default;
};

}  // namespace zentu::query
