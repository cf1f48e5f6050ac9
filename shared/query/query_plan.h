#pragma once

// The plain form of a search plan as the local parser builds it: the same fields as the
// application's FilterPlan, in standard types, so the parser stays free of the UI toolkit. The
// application turns one into the other field by field. Texts are UTF-8. Every optional field
// starts absent and every list empty; "absent" and "empty" mean the same as in FilterPlan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentu::query {

enum class SemanticMode { required, optional };
enum class SortBy { relevance, blurScore, date, fileSize };
enum class SortOrder { asc, desc };

struct SemanticQuery {
  std::string term;
  SemanticMode mode = SemanticMode::required;
  bool operator==(const SemanticQuery&) const = default;
};

struct SortSpec {
  SortBy by = SortBy::relevance;
  SortOrder order = SortOrder::desc;
  bool operator==(const SortSpec&) const = default;
};

// Local date-times without zone, "2025-03-15T00:00:00".
struct DateRangeFilter {
  std::optional<std::string> after;
  std::optional<std::string> before;
  bool operator==(const DateRangeFilter&) const = default;
};

struct LocationFilter {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> radiusKm;
  std::optional<std::string> countryCode;
  std::optional<std::string> cityName;
  std::optional<std::vector<std::string>> cityNames;  // any of several cities
  bool operator==(const LocationFilter&) const = default;
};

struct PeopleFilter {
  std::optional<std::vector<std::string>> clusterNames;
  bool anyName = false;  // one of the names is enough ("Anna or Ben"); otherwise every name
  bool operator==(const PeopleFilter&) const = default;
};

struct TripFilter {
  std::optional<std::int64_t> tripId;
  bool anyTrip = false;  // any item of any trip
  bool operator==(const TripFilter&) const = default;
};

struct EntityClustersFilter {
  std::optional<std::vector<std::int64_t>> clusterIds;
  bool operator==(const EntityClustersFilter&) const = default;
};

struct CameraFilter {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lensModel;
  bool operator==(const CameraFilter&) const = default;
};

struct ExposureFilter {
  std::optional<std::int64_t> isoMin;
  std::optional<std::int64_t> isoMax;
  std::optional<double> apertureMin;
  std::optional<double> apertureMax;
  std::optional<double> focalLengthMin;
  std::optional<double> focalLengthMax;
  bool operator==(const ExposureFilter&) const = default;
};

struct QualityFilter {
  std::optional<double> blurScoreMin;
  std::optional<double> blurScoreMax;
  bool operator==(const QualityFilter&) const = default;
};

struct FileFilter {
  std::optional<std::vector<std::string>> extensions;  // lower case, no dot
  std::optional<std::string> mediaType;                 // "image" or "video"
  std::optional<std::int64_t> minWidth;
  std::optional<std::int64_t> minHeight;
  std::optional<std::string> captureKind;  // a stored capture kind: "screenshot", ...
  bool operator==(const FileFilter&) const = default;
};

struct AspectRatioFilter {
  std::optional<double> min;
  std::optional<double> max;
  bool operator==(const AspectRatioFilter&) const = default;
};

struct FeelingsFilter {
  std::optional<std::string> recognized;
  bool operator==(const FeelingsFilter&) const = default;
};

struct TranscriptFilter {
  std::vector<std::string> searchTerms;
  bool operator==(const TranscriptFilter&) const = default;
};

struct ColorFilter {
  std::vector<std::string> colors;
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
  // filter of any one of these is not an answer.
  std::vector<StructuredFilters> exclusions;
  // Things of one kind joined by "or" or "and" ("Canon or Nikon", "screenshots and videos"): an
  // item meets every filter of at least one of these.
  std::vector<StructuredFilters> alternatives;
  bool operator==(const StructuredFilters&) const = default;
};

// A word of the query that no stage read, with the name of the library it was likely meant as
// when one is close in spelling ("febuary": "February").
struct UnreadWord {
  std::string word;  // as typed
  std::optional<std::string> suggestion;
  bool operator==(const UnreadWord&) const = default;
};

// A word read as a name of the library it was close to in spelling ("lisbn" read as "Lisbon").
struct SpellingCorrection {
  std::string typed;
  std::string readAs;
  bool operator==(const SpellingCorrection&) const = default;
};

// Always a local plan: the parser never claims the cloud as its source.
struct QueryPlan {
  static constexpr std::int64_t kDefaultLimit = 20;

  StructuredFilters structuredFilters;
  std::vector<SemanticQuery> semanticQueries;
  std::vector<std::string> captionSearchTerms;
  SortSpec sort;
  std::int64_t limit = kDefaultLimit;
  std::string interpretation;
  std::vector<std::string> unavailableDimensions;
  // Words that selected nothing and ranked nothing, in the query's order; none is ever dropped
  // without being named here.
  std::vector<UnreadWord> unreadWords;
  std::vector<SpellingCorrection> corrections;
  bool operator==(const QueryPlan&) const = default;
};

}  // namespace zentu::query
