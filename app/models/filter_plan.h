#pragma once

// The one description of a library search that the system runs: hard filters on media rows,
// terms scored against the image embeddings, words looked up in the captions, a sort, a result
// limit, a readable interpretation, who built the plan and what the library cannot serve.
//
// Plans are values: a copy never changes behind its owner's back, and a change is made by
// building a new plan. A default-constructed plan, filter or sort is the empty instance (every
// optional field absent, every list empty, limit 20, relevance descending).
//
// The JSON form is the answer of the cloud's query decomposition. Its reader is tolerant about
// numbers and lists (an unusable value reads as absent) and strict about texts (a value of the
// wrong kind fails the whole read), because a half-understood plan must not run as if it were
// understood.

#include "app/models/json_reading.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace zentu {

enum class SemanticMode {
  required,  // a candidate whose similarity for the term stays below the threshold is dropped
  optional,  // the term only adds to the score
};

enum class SortBy { relevance, blurScore, date, fileSize };
enum class SortOrder { asc, desc };
enum class DecompositionSource { local, cloud };

// Text forms for logs: the enum's name, a dot and the member's name ("SortBy.blurScore").
QString logText(SemanticMode mode);
QString logText(SortBy by);
QString logText(SortOrder order);
QString logText(DecompositionSource source);

// The wire names of SortBy: "relevance", "blur_score", "date", "file_size".
QString sortByWireName(SortBy by);
// "blur_score", "date" and "file_size" give their members; anything else, absent included,
// gives relevance.
SortBy sortByFromWire(const std::optional<QString>& wire);

struct SemanticQuery {
  QString term;  // never empty
  SemanticMode mode = SemanticMode::required;

  model_json::Json toJson() const;
  bool operator==(const SemanticQuery&) const = default;
};

struct SortSpec {
  SortBy by = SortBy::relevance;
  SortOrder order = SortOrder::desc;

  static SortSpec fromJson(const model_json::Json& value);
  // Null for relevance descending, the default.
  model_json::Json toJson() const;
  bool operator==(const SortSpec&) const = default;
};

// Each sub-filter: fromJson takes an object (anything else reads as the empty filter); toJson
// gives null when the filter is empty, else an object with exactly its set fields. A number or
// text is set when present (an empty text counts), a list when it holds an element.

// Inclusive bounds on the capture time: ISO-8601 local date-times without zone.
struct DateRangeFilter {
  std::optional<QString> after;
  std::optional<QString> before;

  static DateRangeFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const DateRangeFilter&) const = default;
};

// A circle around a point (used only when all three are set), the two-letter country code of a
// linked place, and a place name compared without regard to case.
struct LocationFilter {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> radiusKm;
  std::optional<QString> countryCode;
  std::optional<QString> cityName;
  // Any of several cities ("Paris or Rome"); set instead of cityName.
  std::optional<std::vector<QString>> cityNames;

  static LocationFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  // A copy whose city and country take the given values; an absent argument keeps the current
  // value, so merging can set but never clear.
  LocationFilter merged(const std::optional<QString>& cityName, const std::optional<QString>& countryCode) const;
  bool operator==(const LocationFilter&) const = default;
};

// Names of people, compared without regard to case; every name must match, or one of them when
// anyName is set ("Anna or Ben").
struct PeopleFilter {
  std::optional<std::vector<QString>> clusterNames;
  bool anyName = false;

  static PeopleFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const PeopleFilter&) const = default;
};

struct TripFilter {
  std::optional<qint64> tripId;
  // Any item of any trip ("my vacation photos").
  bool anyTrip = false;

  static TripFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const TripFilter&) const = default;
};

// Entity cluster ids; a media item linked to any of them passes. Never an empty list when read.
struct EntityClustersFilter {
  std::optional<std::vector<qint64>> clusterIds;

  static EntityClustersFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const EntityClustersFilter&) const = default;
};

// Each compared without regard to case.
struct CameraFilter {
  std::optional<QString> make;
  std::optional<QString> model;
  std::optional<QString> lensModel;

  static CameraFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const CameraFilter&) const = default;
};

// Inclusive ranges on iso, aperture and focal_length.
struct ExposureFilter {
  std::optional<qint64> isoMin;
  std::optional<qint64> isoMax;
  std::optional<double> apertureMin;
  std::optional<double> apertureMax;
  std::optional<double> focalLengthMin;
  std::optional<double> focalLengthMax;

  static ExposureFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const ExposureFilter&) const = default;
};

// Inclusive range on blur_score.
struct QualityFilter {
  std::optional<double> blurScoreMin;
  std::optional<double> blurScoreMax;

  static QualityFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const QualityFilter&) const = default;
};

struct FileFilter {
  std::optional<std::vector<QString>> extensions;  // lower case, no dot
  std::optional<QString> mediaType;                 // "image" or "video"
  std::optional<qint64> minWidth;
  std::optional<qint64> minHeight;
  // What kind of picture: "screenshot" and the other names of the stored capture kind.
  std::optional<QString> captureKind;

  static FileFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const FileFilter&) const = default;
};

// Inclusive range on aspect_ratio.
struct AspectRatioFilter {
  std::optional<double> min;
  std::optional<double> max;

  static AspectRatioFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const AspectRatioFilter&) const = default;
};

// The feeling word recognised in the query; set only when present and not empty.
struct FeelingsFilter {
  std::optional<QString> recognized;

  static FeelingsFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const FeelingsFilter&) const = default;
};

// Words to find in video transcripts.
struct TranscriptFilter {
  std::vector<QString> searchTerms;

  static TranscriptFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
  bool isEmpty() const;
  bool operator==(const TranscriptFilter&) const = default;
};

// Colour names matched against the media's dominant colours.
struct ColorFilter {
  std::vector<QString> colors;

  static ColorFilter fromJson(const model_json::Json& value);
  model_json::Json toJson() const;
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

  static StructuredFilters fromJson(const model_json::Json& value);
  // Null when isEmpty.
  model_json::Json toJson() const;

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
// meant as when one is close in spelling.
struct UnreadWord {
  QString word;
  std::optional<QString> suggestion;
  bool operator==(const UnreadWord&) const = default;
};

// A word read as the name of the library it was close to in spelling ("lisbn" as "Lisbon").
struct SpellingCorrection {
  QString typed;
  QString readAs;
  bool operator==(const SpellingCorrection&) const = default;
};

struct FilterPlan {
  static constexpr qint64 kDefaultLimit = 20;

  StructuredFilters structuredFilters;
  std::vector<SemanticQuery> semanticQueries;
  std::vector<QString> captionSearchTerms;
  SortSpec sort;
  qint64 limit = kDefaultLimit;  // not bounded here; the execution engine bounds it
  QString interpretation;
  DecompositionSource decompositionSource = DecompositionSource::cloud;
  // Parts of the query that the library cannot serve ("unnamed_person", "unrecognized_location", ...).
  std::vector<QString> unavailableDimensions;
  // Words of the query that nothing in the plan reads, and words read after a spelling
  // correction: the reading names both, so that no word is dropped in silence.
  std::vector<UnreadWord> unreadWords;
  std::vector<SpellingCorrection> corrections;

  // Reads a plan object; a value that is not an object reads as the empty plan (source cloud).
  // Throws JsonFormatError for a semantic query without a usable term, and JsonTypeError for a
  // text field holding another kind.
  static FilterPlan fromJson(const model_json::Json& value);
  // Writes only the keys that hold something, in a fixed order; "decomposition_source" always.
  model_json::Json toJson() const;

  bool operator==(const FilterPlan&) const = default;
};

}  // namespace zentu
