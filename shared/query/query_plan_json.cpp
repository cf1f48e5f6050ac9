// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/query_plan_json.h"

#include "shared/json_reading.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace zentu::query {
namespace {

using json_reading::Json;
using json_reading::member;
using json_reading::strictText;

// ---- tolerant value readers

std::optional<std::int64_t> readInteger(const Json& value) {
  // is_number covers fractions as well as whole numbers, so a value such as 2.5 is handed to
  // truncatedInteger too instead of reading as absent.
  if (value.is_number()) return json_reading::truncatedInteger(value);
  if (value.is_string()) return json_reading::parseInteger(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Takes a number or the text of one, testing the kinds in an order that matters: fractions first,
// then unsigned, then signed. Any other kind, a null or a boolean included, is absent.
std::optional<double> readReal(const Json& value) {
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // Infinity and NaN have no JSON form (the library would write them as null), so they read as
    // absent and cannot enter a filter.
    return std::isfinite(real) ? std::optional<double>(real) : std::nullopt;
  }
  // The unsigned test has to come before the next one, because is_number_integer is also true for
  // unsigned values. Taken as int64, a number above 9223372036854775807 would lose its value.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_string()) return json_reading::parseReal(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The text forms of a list's elements (null elements skipped); absent for anything but a list.
std::optional<std::vector<std::string>> readTextFormList(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const Json& element : value) {
    if (auto text = json_reading::textForm(element)) list.push_back(std::move(*text));
  }
  // A list that is empty or holds only nulls comes back set but empty, where readIntegerList would
  // give absent. putListIfSet levels the difference when writing, as it leaves both out.
  return list;
}

// The whole numbers of a list; absent for anything but a list and for a list without one.
std::optional<std::vector<std::int64_t>> readIntegerList(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::int64_t> list;
  for (const Json& element : value) {
    // One unusable element does not spoil the list: [7, true, 9] gives 7 and 9.
    if (const auto number = readInteger(element)) list.push_back(*number);
  }
  // Without this, [] or [true] would give a filter that is set but names no number; now both read
  // like a missing key.
  if (list.empty()) return std::nullopt;
  return list;
}

// A yes or no; anything else reads as absent.
std::optional<bool> readYesNo(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  // A false is a set value here, distinct from a missing key. readFlag folds the two together, so
  // it suits fields where false and absent mean the same.
  return value.get<bool>();
}

// True only for a JSON true.
bool readFlag(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Only the text elements of a list; anything that is not a list gives an empty list.
std::vector<std::string> textElements(const Json& value) {
  std::vector<std::string> list;
  if (!value.is_array()) return list;
  for (const Json& element : value) {
    // Numbers are dropped here, whereas readTextFormList asks textForm for the text of each
    // element.
    if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

// ---- writers

template <typename T>
void putIfSet(Json& object, const char* key, const std::optional<T>& value) {
  // The test is on the optional, not on its value, so a false or a 0 that is set is still written.
  // A new key goes to the end of an ordered object, which makes the order of these calls the order
  // of keys in the output.
  if (value) object[key] = *value;
}

// Null is how the sub-filter writers say that nothing is set, so a key for an empty sub-filter
// never appears.
void putIfNotNull(Json& object, const char* key, Json value) {
  if (!value.is_null()) object[key] = std::move(value);
}

// Leaves out a list that is set but empty as well as an absent one, so the two look alike once
// written and read back.
template <typename T>
void putListIfSet(Json& object, const char* key, const std::optional<std::vector<T>>& list) {
  if (list && !list->empty()) object[key] = *list;
}

// An object with the fields set, or null when nothing is set.
Json objectOrNull(Json object) { return object.empty() ? Json() : std::move(object); }

// ---- sub-filters: each reads an object (anything else reads as the empty filter) and writes
// null when empty, else an object with exactly its set fields.

DateRangeFilter readDateRange(const Json& value) {
  // strictText lets a text of the wrong kind fail the whole read, while unusable months below are
  // merely passed over.
  DateRangeFilter filter{strictText(value, "after"), strictText(value, "before"), {}};
  // A number that is no month names none and is passed over, as any other element that is no number.
  for (const std::int64_t month : readIntegerList(member(value, "months")).value_or(std::vector<std::int64_t>{})) {
    // The range is checked on the 64-bit value, before the cast: 4294967297 would otherwise narrow
    // to 1 and pass as January. Order and duplicates are kept, so [12, 0, 1, 1] gives 12, 1, 1.
    if (month >= 1 && month <= 12) filter.months.push_back(static_cast<int>(month));
  }
  return filter;
}

Json writeDateRange(const DateRangeFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "after", filter.after);
  putIfSet(object, "before", filter.before);
  // months is a plain vector, not an optional, so being empty is its form of not set.
  if (!filter.months.empty()) object["months"] = filter.months;
  return objectOrNull(std::move(object));
}

LocationFilter readLocation(const Json& value) {
  LocationFilter filter;
  // Each number is read by itself; one that is unusable leaves just its own field absent, and the
  // others are kept.
  filter.latitude = readReal(member(value, "latitude"));
  filter.longitude = readReal(member(value, "longitude"));
  filter.radiusKm = readReal(member(value, "radius_km"));
  // A number under "country_code" or "city_name" fails the read, but inside "city_names" a number
  // is converted or skipped by textForm.
  filter.countryCode = strictText(value, "country_code");
  filter.cityName = strictText(value, "city_name");
  filter.cityNames = readTextFormList(member(value, "city_names"));
  filter.known = readYesNo(member(value, "known"));
  return filter;
}

Json writeLocation(const LocationFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "latitude", filter.latitude);
  putIfSet(object, "longitude", filter.longitude);
  putIfSet(object, "radius_km", filter.radiusKm);
  putIfSet(object, "country_code", filter.countryCode);
  putIfSet(object, "city_name", filter.cityName);
  putListIfSet(object, "city_names", filter.cityNames);
  putIfSet(object, "known", filter.known);
  return objectOrNull(std::move(object));
}

PeopleFilter readPeople(const Json& value) {
  // The braces fill the fields by position. The last two are both plain flags, so swapping them
  // would compile and silently exchange their meaning.
  return PeopleFilter{readTextFormList(member(value, "cluster_names")), readFlag(member(value, "any_name")),
                      readFlag(member(value, "only"))};
}

Json writePeople(const PeopleFilter& filter) {
  Json object = Json::object();
  putListIfSet(object, "cluster_names", filter.clusterNames);
  // Said only beside names: alone it would filter on nothing.
  if (filter.anyName && !filter.isEmpty()) object["any_name"] = true;
  // This flag follows the same rule as any_name: a filter that isEmpty calls empty is written with
  // neither.
  if (filter.only && !filter.isEmpty()) object["only"] = true;
  return objectOrNull(std::move(object));
}

TripFilter readTrip(const Json& value) {
  return TripFilter{readInteger(member(value, "trip_id")), readFlag(member(value, "any_trip"))};
}

Json writeTrip(const TripFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "trip_id", filter.tripId);
  // Unlike the flags of the people filter, this one is written without a trip_id beside it. A
  // false is left out, since a missing key reads back as false.
  if (filter.anyTrip) object["any_trip"] = true;
  return objectOrNull(std::move(object));
}

EntityClustersFilter readEntityClusters(const Json& value) {
  return EntityClustersFilter{readIntegerList(member(value, "cluster_ids"))};
}

Json writeEntityClusters(const EntityClustersFilter& filter) {
  Json object = Json::object();
  putListIfSet(object, "cluster_ids", filter.clusterIds);
  return objectOrNull(std::move(object));
}

CameraFilter readCamera(const Json& value) {
  // Three texts of one type follow each other here, so their order must match the order of the
  // fields; the compiler would not notice a swap.
  return CameraFilter{strictText(value, "make"), strictText(value, "model"), strictText(value, "lens_model"),
                      readYesNo(member(value, "known")), readYesNo(member(value, "phone"))};
}

Json writeCamera(const CameraFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "make", filter.make);
  putIfSet(object, "model", filter.model);
  putIfSet(object, "lens_model", filter.lensModel);
  // known and phone have three states: true and false are both written, and an absent one gets no
  // key.
  putIfSet(object, "known", filter.known);
  putIfSet(object, "phone", filter.phone);
  return objectOrNull(std::move(object));
}

ExposureFilter readExposure(const Json& value) {
  ExposureFilter filter;
  // The ISO bounds are whole numbers and go through readInteger, the other bounds through
  // readReal. A minimum and its maximum are not compared, and either may be absent.
  filter.isoMin = readInteger(member(value, "iso_min"));
  filter.isoMax = readInteger(member(value, "iso_max"));
  filter.apertureMin = readReal(member(value, "aperture_min"));
  filter.apertureMax = readReal(member(value, "aperture_max"));
  filter.focalLengthMin = readReal(member(value, "focal_length_min"));
  filter.focalLengthMax = readReal(member(value, "focal_length_max"));
  return filter;
}

Json writeExposure(const ExposureFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "iso_min", filter.isoMin);
  putIfSet(object, "iso_max", filter.isoMax);
  putIfSet(object, "aperture_min", filter.apertureMin);
  putIfSet(object, "aperture_max", filter.apertureMax);
  putIfSet(object, "focal_length_min", filter.focalLengthMin);
  putIfSet(object, "focal_length_max", filter.focalLengthMax);
  return objectOrNull(std::move(object));
}

QualityFilter readQuality(const Json& value) {
  return QualityFilter{readReal(member(value, "blur_score_min")), readReal(member(value, "blur_score_max"))};
}

Json writeQuality(const QualityFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "blur_score_min", filter.blurScoreMin);
  putIfSet(object, "blur_score_max", filter.blurScoreMax);
  return objectOrNull(std::move(object));
}

FileFilter readFile(const Json& value) {
  FileFilter filter;
  filter.extensions = readTextFormList(member(value, "extensions"));
  // The text is stored as it comes, without a check against a list of known types; capture_kind is
  // treated the same way.
  filter.mediaType = strictText(value, "media_type");
  filter.minWidth = readInteger(member(value, "min_width"));
  filter.minHeight = readInteger(member(value, "min_height"));
  filter.captureKind = strictText(value, "capture_kind");
  return filter;
}

Json writeFile(const FileFilter& filter) {
  Json object = Json::object();
  putListIfSet(object, "extensions", filter.extensions);
  putIfSet(object, "media_type", filter.mediaType);
  putIfSet(object, "min_width", filter.minWidth);
  putIfSet(object, "min_height", filter.minHeight);
  putIfSet(object, "capture_kind", filter.captureKind);
  return objectOrNull(std::move(object));
}

AspectRatioFilter readAspectRatio(const Json& value) {
  return AspectRatioFilter{readReal(member(value, "min")), readReal(member(value, "max"))};
}

Json writeAspectRatio(const AspectRatioFilter& filter) {
  Json object = Json::object();
  putIfSet(object, "min", filter.min);
  putIfSet(object, "max", filter.max);
  return objectOrNull(std::move(object));
}

// Unlike the other texts of a plan, a feeling of another kind reads as absent instead of
// failing the read.
FeelingsFilter readFeelings(const Json& value) {
  const Json& recognized = member(value, "recognized");
  if (!recognized.is_string()) return FeelingsFilter{};
  return FeelingsFilter{recognized.get<std::string>()};
}

Json writeFeelings(const FeelingsFilter& filter) {
  // The dereference below relies on this test: isEmpty has to be true whenever recognized is
  // unset.
  if (filter.isEmpty()) return Json();
  // The library turns a list of pairs that start with a text into an object, so the double braces
  // give {"recognized": ...} and not an array.
  return Json{{"recognized", *filter.recognized}};
}

// Shared by the transcript and the color filter, which both consist of one list of texts under a
// key of their own.
Json writeTexts(const char* key, const std::vector<std::string>& texts) {
  if (texts.empty()) return Json();
  return Json{{key, texts}};
}

// A filter's own fields, without the nested lists.
StructuredFilters readOwnFilters(const Json& value) {
  StructuredFilters filters;
  // A missing or wrongly shaped sub-object leaves its filter empty and the read goes on. A strict
  // text of the wrong kind inside a sub-object still throws out of here.
  filters.dateRange = readDateRange(member(value, "date_range"));
  filters.location = readLocation(member(value, "location"));
  filters.people = readPeople(member(value, "people"));
  filters.trip = readTrip(member(value, "trip"));
  filters.entityClusters = readEntityClusters(member(value, "entity_clusters"));
  filters.camera = readCamera(member(value, "camera"));
  filters.exposure = readExposure(member(value, "exposure"));
  filters.quality = readQuality(member(value, "quality"));
  filters.file = readFile(member(value, "file"));
  filters.aspectRatio = readAspectRatio(member(value, "aspect_ratio"));
  filters.feelings = readFeelings(member(value, "feelings"));
  // Two member calls step down to the list itself, so the strict or tolerant rules of the other
  // readers do not apply: elements that are not texts are just dropped.
  filters.transcript = TranscriptFilter{textElements(member(member(value, "transcript"), "search_terms"))};
  filters.color = ColorFilter{textElements(member(member(value, "color"), "colors"))};
  return filters;
}

}  // namespace

// ---- names

std::string_view sortByWireName(SortBy by) {
  // There is no default case, which lets a compiler warn when a new member of SortBy has no name
  // here.
  switch (by) {
    case SortBy::relevance: return "relevance";
    case SortBy::blurScore: return "blur_score";
    case SortBy::date: return "date";
    case SortBy::fileSize: return "file_size";
  }
  return "relevance";
}

SortBy sortByFromWire(const std::optional<std::string>& wire) {
  if (wire) {
    // Comparing with sortByWireName keeps the spellings in one place. relevance is not listed
    // because it is the fallback; a new member must be added to this list, or its name would read
    // as relevance. The match is exact, so "Date" gives relevance too.
    for (const SortBy by : {SortBy::blurScore, SortBy::date, SortBy::fileSize}) {
      if (*wire == sortByWireName(by)) return by;
    }
  }
  return SortBy::relevance;
}

// ---- structured filters

StructuredFilters filtersFromJson(const Json& value) {
  StructuredFilters filters = readOwnFilters(value);
  // One level only, read without recursion: an exclusion of an exclusion would select, and a plan
  // from elsewhere could nest them as deep as its text allows.
  const auto readList = [](const Json& list, std::vector<StructuredFilters>& into) {
    // A value that is not a list leaves the target empty, the same as a missing key.
    if (!list.is_array()) return;
    for (const Json& entry : list) {
      StructuredFilters one = readOwnFilters(entry);
      // Entries that set nothing are dropped: of [{}, {"trip": {"trip_id": 4}}] just the second is
      // kept.
      if (!one.isEmpty()) into.push_back(std::move(one));
    }
  };
  readList(member(value, "exclusions"), filters.exclusions);
  readList(member(value, "any_of"), filters.alternatives);
  return filters;
}

Json filtersToJson(const StructuredFilters& filters) {
  if (filters.isEmpty()) return Json();
  Json object = Json::object();
  putIfNotNull(object, "date_range", writeDateRange(filters.dateRange));
  putIfNotNull(object, "location", writeLocation(filters.location));
  putIfNotNull(object, "people", writePeople(filters.people));
  putIfNotNull(object, "trip", writeTrip(filters.trip));
  putIfNotNull(object, "entity_clusters", writeEntityClusters(filters.entityClusters));
  putIfNotNull(object, "camera", writeCamera(filters.camera));
  putIfNotNull(object, "exposure", writeExposure(filters.exposure));
  putIfNotNull(object, "quality", writeQuality(filters.quality));
  putIfNotNull(object, "file", writeFile(filters.file));
  putIfNotNull(object, "aspect_ratio", writeAspectRatio(filters.aspectRatio));
  putIfNotNull(object, "feelings", writeFeelings(filters.feelings));
  putIfNotNull(object, "transcript", writeTexts("search_terms", filters.transcript.searchTerms));
  for (const auto& [key, list] :
       {std::pair{"exclusions", &filters.exclusions}, std::pair{"any_of", &filters.alternatives}}) {
    // An empty list gets no key, in line with the sub-filters.
    if (list->empty()) continue;
    Json entries = Json::array();
    // The recursion follows the nesting in memory. Filters that came from filtersFromJson have no
    // lists inside their entries, so for them it goes one level deep.
    for (const StructuredFilters& one : *list) entries.push_back(filtersToJson(one));
    object[key] = std::move(entries);
  }
  // Color comes after the nested lists, and its place here fixes its place in the output.
  putIfNotNull(object, "color", writeTexts("colors", filters.color.colors));
  return object;
}

// ---- the plan

QueryPlan planFromJson(const Json& value) {
  QueryPlan plan;

  const Json& queries = member(value, "semantic_queries");
  if (queries.is_array()) {
    for (const Json& entry : queries) {
      // An entry that is no object is skipped, but an object without a usable term fails the whole
      // read just below.
      if (!entry.is_object()) continue;
      const Json& term = member(entry, "term");
      // The kind is tested first because get_ref throws the library's own error on anything but a
      // text.
      if (!term.is_string() || term.get_ref<const std::string&>().empty()) {
        throw JsonFormatError("semantic_queries entry missing or empty \"term\" field");
      }
      const SemanticMode mode =
          strictText(entry, "mode") == "optional" ? SemanticMode::optional : SemanticMode::required;
      plan.semanticQueries.push_back(SemanticQuery{term.get<std::string>(), mode});
    }
  }

  // Runs under the same rules as a call from outside, so a strict text deep inside the filters can
  // fail the plan.
  plan.structuredFilters = filtersFromJson(member(value, "structured_filters"));
  plan.captionSearchTerms = readTextFormList(member(value, "caption_search_terms")).value_or(std::vector<std::string>{});
  plan.unavailableDimensions =
      readTextFormList(member(value, "unavailable_dimensions")).value_or(std::vector<std::string>{});
  // When "sort" is missing, both texts below are absent, which gives relevance, descending.
  const Json& sort = member(value, "sort");
  plan.sort.by = sortByFromWire(strictText(sort, "by"));
  plan.sort.order = strictText(sort, "order") == "asc" ? SortOrder::asc : SortOrder::desc;
  // A limit that is missing or unusable, such as true, becomes the default, which planToJson then
  // leaves out again.
  plan.limit = readInteger(member(value, "limit")).value_or(QueryPlan::kDefaultLimit);
  plan.interpretation = strictText(value, "interpretation").value_or(std::string());
  plan.decompositionSource =
      strictText(value, "decomposition_source") == "local" ? DecompositionSource::local : DecompositionSource::cloud;
  const Json& unread = member(value, "unread_words");
  if (unread.is_array()) {
    for (const Json& entry : unread) {
      if (!entry.is_object()) continue;
      std::optional<std::string> word = strictText(entry, "word");
      // A missing or empty word drops the entry instead of throwing, unlike a term above. The
      // suggestion may be absent; the entry is kept without it.
      if (word && !word->empty()) plan.unreadWords.push_back({std::move(*word), strictText(entry, "suggestion")});
    }
  }
  const Json& corrections = member(value, "corrections");
  if (corrections.is_array()) {
    for (const Json& entry : corrections) {
      if (!entry.is_object()) continue;
      std::optional<std::string> typed = strictText(entry, "typed");
      std::optional<std::string> readAs = strictText(entry, "read_as");
      // Both halves are needed, and they are read before this test, so a wrong kind in either
      // fails the read even if the other is missing. Empty texts count as present.
      if (typed && readAs) plan.corrections.push_back({std::move(*typed), std::move(*readAs)});
    }
  }
  return plan;
}

Json planToJson(const QueryPlan& plan) {
  Json object = Json::object();
  putIfNotNull(object, "structured_filters", filtersToJson(plan.structuredFilters));
  if (!plan.semanticQueries.empty()) {
    Json list = Json::array();
    for (const SemanticQuery& query : plan.semanticQueries) {
      // The mode is written in both cases, although a missing one would read back as required.
      list.push_back(Json{{"term", query.term}, {"mode", query.mode == SemanticMode::optional ? "optional" : "required"}});
    }
    object["semantic_queries"] = std::move(list);
  }
  if (!plan.captionSearchTerms.empty()) object["caption_search_terms"] = plan.captionSearchTerms;
  // Relevance descending, the default, is not written.
  if (plan.sort != SortSpec{}) {
    // by and order go out together even when one of them has its default: by date, newest first,
    // gives {"by": "date", "order": "desc"}.
    object["sort"] = Json{{"by", std::string(sortByWireName(plan.sort.by))}, {"order", plan.sort.order == SortOrder::asc ? "asc" : "desc"}};
  }
  // The reader fills in the default for a missing key, so a changed kDefaultLimit also changes
  // what plans already written without a limit mean.
  if (plan.limit != QueryPlan::kDefaultLimit) object["limit"] = plan.limit;
  if (!plan.interpretation.empty()) object["interpretation"] = plan.interpretation;
  // Written even for cloud, the value a missing key would read as.
  object["decomposition_source"] = plan.decompositionSource == DecompositionSource::local ? "local" : "cloud";
  if (!plan.unavailableDimensions.empty()) object["unavailable_dimensions"] = plan.unavailableDimensions;
  if (!plan.unreadWords.empty()) {
    Json list = Json::array();
    for (const UnreadWord& unread : plan.unreadWords) {
      Json entry{{"word", unread.word}};
      // Without a suggestion the key is left out, not set to null, and the reader gets an absent
      // one back.
      putIfSet(entry, "suggestion", unread.suggestion);
      list.push_back(std::move(entry));
    }
    object["unread_words"] = std::move(list);
  }
  if (!plan.corrections.empty()) {
    Json list = Json::array();
    for (const SpellingCorrection& correction : plan.corrections) {
      list.push_back(Json{{"typed", correction.typed}, {"read_as", correction.readAs}});
    }
    object["corrections"] = std::move(list);
  }
  return object;
}

}  // namespace zentu::query
