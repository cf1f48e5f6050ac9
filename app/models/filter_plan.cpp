/*
 * Turns search plans into JSON and back, and answers which filters of a plan are set. Reading runs
 * from the whole plan down through the structured filters to the sub-filters, which pull single
 * values through the tolerant readers at the top or through strictText. Writing goes the other
 * way: a sub-filter with nothing to say gives null, and its parent then leaves the key out. The
 * isEmpty tests tie both directions together, since they decide what is written and which nested
 * entries are kept, so a sub-filter's isEmpty and toJson have to agree on what counts as set. The
 * functions share no state beyond the values passed in.
 */
#include "app/models/filter_plan.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zentu {
namespace {

using model_json::Json;
using model_json::member;
using model_json::strictText;
using model_json::textValue;

// ---- tolerant value readers

std::optional<qint64> _readInt(const Json& value) {
  // Numbers and text take different helpers, so a quoted number has a way in as well. Booleans,
  // null, lists and objects read as absent.
  if (value.is_number()) return model_json::truncatedInteger(value);
  if (value.is_string()) return model_json::parseInteger(model_json::toQString(value));
  return std::nullopt;
}

std::optional<double> _readDouble(const Json& value) {
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // NaN must not enter a plan: it is unequal to itself, so a plan holding it would fail the
    // defaulted operator== even against its own copy.
    return std::isfinite(real) ? std::optional<double>(real) : std::nullopt;
  }
  // Unsigned has to be tested before integer, because nlohmann's is_number_integer is true for
  // unsigned values too. Read as int64, 18446744073709551615 would come out as -1.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_string()) return model_json::parseReal(model_json::toQString(value));
  return std::nullopt;
}

// Drops elements without a text form and keeps the order of the rest. A list that ends up empty is
// still returned as a present, empty list, unlike in _readIntList; isSet treats the two alike, but
// operator== tells them apart.
std::optional<std::vector<QString>> _readStringList(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<QString> list;
  for (const Json& element : value) {
    if (auto text = model_json::textForm(element)) list.push_back(std::move(*text));
  }
  return list;
}

std::optional<std::vector<qint64>> _readIntList(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<qint64> list;
  for (const Json& element : value) {
    if (const auto id = _readInt(element)) list.push_back(*id);
  }
  // A list without one usable number counts as absent, so callers that get a list may rely on at
  // least one element.
  if (list.empty()) return std::nullopt;
  return list;
}

// A yes or no; anything else reads as absent.
std::optional<bool> readBool(const Json& value) {
  // No conversion is tried: 1, 0 and the text "true" all read as absent. A real false is a present
  // value and later counts as a set field.
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

// Only the text elements of a list; anything that is not a list gives an empty list.
std::vector<QString> textElements(const Json& value) {
  std::vector<QString> list;
  if (!value.is_array()) return list;
  for (const Json& element : value) {
    // Stricter than _readStringList, which goes through textForm: here ["red", 5, ""] gives "red"
    // and the empty text, and the 5 is dropped.
    if (element.is_string()) list.push_back(model_json::toQString(element));
  }
  return list;
}

// ---- writers

template <typename T>
void _putIfNotNull(Json& object, const char* key, const std::optional<T>& value) {
  // Tests whether a value is present, not what it is, so false and 0 are written.
  if (value) object[key] = *value;
}

// Chosen over the template for texts, because a non-template overload wins when both match equally
// well. It sends the QString through textValue.
void _putIfNotNull(Json& object, const char* key, const std::optional<QString>& value) {
  if (value) object[key] = textValue(*value);
}

// Takes the results of the nested toJson calls; a null from an empty sub-filter leaves no key
// behind.
void _putIfNotNull(Json& object, const char* key, const Json& value) {
  if (!value.is_null()) object[key] = value;
}

Json textArray(const std::vector<QString>& texts) {
  Json array = Json::array();
  for (const QString& text : texts) array.push_back(textValue(text));
  return array;
}

// An absent list and an empty one are written the same way, by leaving the key out, which is the
// rule isSet applies in the isEmpty methods.
void putListIfSet(Json& object, const char* key, const std::optional<std::vector<QString>>& list) {
  if (list && !list->empty()) object[key] = textArray(*list);
}

// An object with the fields set, or null when nothing is set.
Json objectOrNull(Json object) { return object.empty() ? Json() : std::move(object); }

// The meaning of "set" for lists. If an isEmpty used another test than its toJson, a filter could
// call itself non-empty and still write null.
bool isSet(const std::optional<std::vector<QString>>& list) { return list && !list->empty(); }
bool isSet(const std::optional<std::vector<qint64>>& list) { return list && !list->empty(); }

}  // namespace

// ---- enums

QString logText(SemanticMode mode) {
  return mode == SemanticMode::required ? QStringLiteral("SemanticMode.required") : QStringLiteral("SemanticMode.optional");
}

QString logText(SortBy by) {
  switch (by) {
    case SortBy::relevance: return QStringLiteral("SortBy.relevance");
    case SortBy::blurScore: return QStringLiteral("SortBy.blurScore");
    case SortBy::date: return QStringLiteral("SortBy.date");
    case SortBy::fileSize: return QStringLiteral("SortBy.fileSize");
  }
  // Reached only by a value outside the enumerators, since each of them returns from the switch.
  return QStringLiteral("SortBy.relevance");
}

QString logText(SortOrder order) {
  return order == SortOrder::asc ? QStringLiteral("SortOrder.asc") : QStringLiteral("SortOrder.desc");
}

QString logText(DecompositionSource source) {
  return source == DecompositionSource::local ? QStringLiteral("DecompositionSource.local")
                                              : QStringLiteral("DecompositionSource.cloud");
}

// These names serve both directions: the plan writer emits them and sortByFromWire compares
// against them, so changing one changes what is accepted as well as what is written.
QString sortByWireName(SortBy by) {
  switch (by) {
    case SortBy::relevance: return QStringLiteral("relevance");
    case SortBy::blurScore: return QStringLiteral("blur_score");
    case SortBy::date: return QStringLiteral("date");
    case SortBy::fileSize: return QStringLiteral("file_size");
  }
  return QStringLiteral("relevance");
}

SortBy sortByFromWire(const std::optional<QString>& wire) {
  if (wire) {
    // Relevance is missing from the list because it is the fallback below. A new SortBy member has
    // to be added here too, or its wire name would read back as relevance. The comparison minds
    // case: "Date" gives relevance.
    for (const SortBy by : {SortBy::blurScore, SortBy::date, SortBy::fileSize}) {
      if (*wire == sortByWireName(by)) return by;
    }
  }
  return SortBy::relevance;
}

// ---- SemanticQuery and SortSpec

Json SemanticQuery::toJson() const {
  Json object = Json::object();
  object["term"] = textValue(term);
  object["mode"] = mode == SemanticMode::optional ? "optional" : "required";
  return object;
}

SortSpec SortSpec::fromJson(const Json& value) {
  SortSpec sort;
  sort.by = sortByFromWire(strictText(value, "by"));
  // Only the exact text "asc" sorts ascending; an absent or unknown order gives descending. So
  // {"by": "date"} reads as date, descending.
  sort.order = strictText(value, "order") == QStringLiteral("asc") ? SortOrder::asc : SortOrder::desc;
  return sort;
}

Json SortSpec::toJson() const {
  // Compares the whole spec, not one field: relevance ascending is not the default and is written
  // with both keys. Reading null gives the default back, so nothing is lost.
  if (*this == SortSpec{}) return Json();
  Json object = Json::object();
  object["by"] = textValue(sortByWireName(by));
  object["order"] = order == SortOrder::asc ? "asc" : "desc";
  return object;
}

// ---- sub-filters

DateRangeFilter DateRangeFilter::fromJson(const Json& value) {
  DateRangeFilter filter{strictText(value, "after"), strictText(value, "before"), {}};
  // A number that is no month names none and is passed over, as any other element that is no number.
  for (const qint64 month : _readIntList(member(value, "months")).value_or(std::vector<qint64>{})) {
    // The range is checked on the 64-bit value, before the cast, so a huge number cannot wrap into
    // a valid month. [0, 6, 13, 6] gives 6, 6: order and duplicates stay.
    if (month >= 1 && month <= 12) filter.months.push_back(static_cast<int>(month));
  }
  return filter;
}

Json DateRangeFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "after", after);
  _putIfNotNull(object, "before", before);
  if (!months.empty()) object["months"] = months;
  return objectOrNull(std::move(object));
}

// Tests presence, so an empty text in after or before still makes the filter non-empty.
bool DateRangeFilter::isEmpty() const { return !after && !before && months.empty(); }

LocationFilter LocationFilter::fromJson(const Json& value) {
  LocationFilter filter;
  filter.latitude = _readDouble(member(value, "latitude"));
  filter.longitude = _readDouble(member(value, "longitude"));
  filter.radiusKm = _readDouble(member(value, "radius_km"));
  filter.countryCode = strictText(value, "country_code");
  filter.cityName = strictText(value, "city_name");
  filter.cityNames = _readStringList(member(value, "city_names"));
  // Three states: absent asks nothing, while true and false are both conditions. That is why
  // isEmpty tests the optional and not the value inside it.
  filter.known = readBool(member(value, "known"));
  return filter;
}

Json LocationFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "latitude", latitude);
  _putIfNotNull(object, "longitude", longitude);
  _putIfNotNull(object, "radius_km", radiusKm);
  _putIfNotNull(object, "country_code", countryCode);
  _putIfNotNull(object, "city_name", cityName);
  putListIfSet(object, "city_names", cityNames);
  _putIfNotNull(object, "known", known);
  return objectOrNull(std::move(object));
}

bool LocationFilter::isEmpty() const {
  return !latitude && !longitude && !radiusKm && !countryCode && !cityName && !isSet(cityNames) && !known;
}

// Works on a copy and leaves this filter unchanged. The circle, cityNames and known are carried
// over as they are. Paris with FR, merged with Rome and no country, gives Rome with FR. An empty
// text is a present argument and replaces the old value.
LocationFilter LocationFilter::merged(const std::optional<QString>& newCityName,
                                      const std::optional<QString>& newCountryCode) const {
  LocationFilter copy = *this;
  if (newCityName) copy.cityName = newCityName;
  if (newCountryCode) copy.countryCode = newCountryCode;
  return copy;
}

PeopleFilter PeopleFilter::fromJson(const Json& value) {
  const Json& any = member(value, "any_name");
  const Json& only = member(value, "only");
  // The kind is checked before get<bool>, which throws on a value that is not a boolean. Anything
  // but a JSON true leaves the flag false.
  return PeopleFilter{_readStringList(member(value, "cluster_names")), any.is_boolean() && any.get<bool>(),
                      only.is_boolean() && only.get<bool>()};
}

Json PeopleFilter::toJson() const {
  Json object = Json::object();
  putListIfSet(object, "cluster_names", clusterNames);
  // Said only beside names: alone it would filter on nothing.
  if (anyName && isSet(clusterNames)) object["any_name"] = true;
  // Follows the same rule as any_name: without names the flag is not written.
  if (only && isSet(clusterNames)) object["only"] = true;
  return objectOrNull(std::move(object));
}

// The two flags are left out of the test because they only qualify the names. With anyName set and
// no names the filter is empty, and toJson gives null.
bool PeopleFilter::isEmpty() const { return !isSet(clusterNames); }

TripFilter TripFilter::fromJson(const Json& value) {
  const Json& any = member(value, "any_trip");
  return TripFilter{_readInt(member(value, "trip_id")), any.is_boolean() && any.get<bool>()};
}

Json TripFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "trip_id", tripId);
  // False is left out without loss, since a missing key reads back as false.
  if (anyTrip) object["any_trip"] = true;
  return objectOrNull(std::move(object));
}

// Here the flag is a filter in its own right, unlike the flags beside people's names. A trip id of
// 0 counts as set too.
bool TripFilter::isEmpty() const { return !tripId && !anyTrip; }

EntityClustersFilter EntityClustersFilter::fromJson(const Json& value) {
  // Ids that cannot be read are dropped one by one, so [7, null] gives 7 alone. If none is left
  // the filter is empty and matches no restriction, rather than an empty set of clusters.
  return EntityClustersFilter{_readIntList(member(value, "cluster_ids"))};
}

Json EntityClustersFilter::toJson() const {
  Json object = Json::object();
  if (isSet(clusterIds)) object["cluster_ids"] = *clusterIds;
  return objectOrNull(std::move(object));
}

bool EntityClustersFilter::isEmpty() const { return !isSet(clusterIds); }

CameraFilter CameraFilter::fromJson(const Json& value) {
  return CameraFilter{strictText(value, "make"), strictText(value, "model"), strictText(value, "lens_model"),
                      readBool(member(value, "known")), readBool(member(value, "phone"))};
}

Json CameraFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "make", make);
  _putIfNotNull(object, "model", model);
  _putIfNotNull(object, "lens_model", lensModel);
  _putIfNotNull(object, "known", known);
  _putIfNotNull(object, "phone", phone);
  return objectOrNull(std::move(object));
}

// A known or phone that holds false still counts, because the optionals are tested for presence.
bool CameraFilter::isEmpty() const { return !make && !model && !lensModel && !known && !phone; }

// Each bound is read on its own, and a minimum above its maximum is neither swapped nor rejected
// here. ISO bounds become whole numbers; aperture and focal length keep their fractions.
ExposureFilter ExposureFilter::fromJson(const Json& value) {
  ExposureFilter filter;
  filter.isoMin = _readInt(member(value, "iso_min"));
  filter.isoMax = _readInt(member(value, "iso_max"));
  filter.apertureMin = _readDouble(member(value, "aperture_min"));
  filter.apertureMax = _readDouble(member(value, "aperture_max"));
  filter.focalLengthMin = _readDouble(member(value, "focal_length_min"));
  filter.focalLengthMax = _readDouble(member(value, "focal_length_max"));
  return filter;
}

Json ExposureFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "iso_min", isoMin);
  _putIfNotNull(object, "iso_max", isoMax);
  _putIfNotNull(object, "aperture_min", apertureMin);
  _putIfNotNull(object, "aperture_max", apertureMax);
  _putIfNotNull(object, "focal_length_min", focalLengthMin);
  _putIfNotNull(object, "focal_length_max", focalLengthMax);
  return objectOrNull(std::move(object));
}

bool ExposureFilter::isEmpty() const {
  return !isoMin && !isoMax && !apertureMin && !apertureMax && !focalLengthMin && !focalLengthMax;
}

QualityFilter QualityFilter::fromJson(const Json& value) {
  return QualityFilter{_readDouble(member(value, "blur_score_min")), _readDouble(member(value, "blur_score_max"))};
}

Json QualityFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "blur_score_min", blurScoreMin);
  _putIfNotNull(object, "blur_score_max", blurScoreMax);
  return objectOrNull(std::move(object));
}

bool QualityFilter::isEmpty() const { return !blurScoreMin && !blurScoreMax; }

FileFilter FileFilter::fromJson(const Json& value) {
  FileFilter filter;
  // Extensions are taken in the form textForm gives them; nothing here lowers their case or strips
  // a dot. Likewise the media type and capture kind are not checked against a list of names.
  filter.extensions = _readStringList(member(value, "extensions"));
  filter.mediaType = strictText(value, "media_type");
  filter.minWidth = _readInt(member(value, "min_width"));
  filter.minHeight = _readInt(member(value, "min_height"));
  filter.captureKind = strictText(value, "capture_kind");
  return filter;
}

Json FileFilter::toJson() const {
  Json object = Json::object();
  putListIfSet(object, "extensions", extensions);
  _putIfNotNull(object, "media_type", mediaType);
  _putIfNotNull(object, "min_width", minWidth);
  _putIfNotNull(object, "min_height", minHeight);
  _putIfNotNull(object, "capture_kind", captureKind);
  return objectOrNull(std::move(object));
}

bool FileFilter::isEmpty() const {
  return !isSet(extensions) && !mediaType && !minWidth && !minHeight && !captureKind;
}

AspectRatioFilter AspectRatioFilter::fromJson(const Json& value) {
  return AspectRatioFilter{_readDouble(member(value, "min")), _readDouble(member(value, "max"))};
}

Json AspectRatioFilter::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "min", min);
  _putIfNotNull(object, "max", max);
  return objectOrNull(std::move(object));
}

// One bound is enough to make the filter non-empty, and a bound of 0 counts.
bool AspectRatioFilter::isEmpty() const { return !min && !max; }

// Unlike the other texts of a plan, a feeling of another kind reads as absent instead of
// failing the read.
FeelingsFilter FeelingsFilter::fromJson(const Json& value) {
  const Json& recognized = member(value, "recognized");
  if (!recognized.is_string()) return FeelingsFilter{};
  return FeelingsFilter{model_json::toQString(recognized)};
}

Json FeelingsFilter::toJson() const {
  // Covers an absent text as well as an empty one, so recognized holds a value when it is
  // dereferenced below.
  if (isEmpty()) return Json();
  Json object = Json::object();
  object["recognized"] = textValue(*recognized);
  return object;
}

// An empty text counts as not set here, in contrast to the texts of the other sub-filters.
bool FeelingsFilter::isEmpty() const { return !recognized || recognized->isEmpty(); }

TranscriptFilter TranscriptFilter::fromJson(const Json& value) {
  return TranscriptFilter{textElements(member(value, "search_terms"))};
}

Json TranscriptFilter::toJson() const {
  if (isEmpty()) return Json();
  Json object = Json::object();
  object["search_terms"] = textArray(searchTerms);
  return object;
}

// Counts elements, not their content: a list holding just an empty text is not empty.
bool TranscriptFilter::isEmpty() const { return searchTerms.empty(); }

ColorFilter ColorFilter::fromJson(const Json& value) { return ColorFilter{textElements(member(value, "colors"))}; }

Json ColorFilter::toJson() const {
  if (isEmpty()) return Json();
  Json object = Json::object();
  object["colors"] = textArray(colors);
  return object;
}

bool ColorFilter::isEmpty() const { return colors.empty(); }

// ---- StructuredFilters

namespace {

// A filter's own fields, without the nested lists.
StructuredFilters ownFilters(const Json& value) {
  StructuredFilters filters;
  // A missing section still goes through its reader, which then yields the empty filter. A text of
  // the wrong kind in any section throws and ends the whole read.
  filters.dateRange = DateRangeFilter::fromJson(member(value, "date_range"));
  filters.location = LocationFilter::fromJson(member(value, "location"));
  filters.people = PeopleFilter::fromJson(member(value, "people"));
  filters.trip = TripFilter::fromJson(member(value, "trip"));
  filters.entityClusters = EntityClustersFilter::fromJson(member(value, "entity_clusters"));
  filters.camera = CameraFilter::fromJson(member(value, "camera"));
  filters.exposure = ExposureFilter::fromJson(member(value, "exposure"));
  filters.quality = QualityFilter::fromJson(member(value, "quality"));
  filters.file = FileFilter::fromJson(member(value, "file"));
  filters.aspectRatio = AspectRatioFilter::fromJson(member(value, "aspect_ratio"));
  filters.feelings = FeelingsFilter::fromJson(member(value, "feelings"));
  filters.transcript = TranscriptFilter::fromJson(member(value, "transcript"));
  filters.color = ColorFilter::fromJson(member(value, "color"));
  return filters;
}

}  // namespace

StructuredFilters StructuredFilters::fromJson(const Json& value) {
  StructuredFilters filters = ownFilters(value);
  // One level only, read without recursion: an exclusion of an exclusion would select, and a plan
  // from elsewhere could nest them as deep as its text allows.
  const auto readList = [](const Json& list, std::vector<StructuredFilters>& into) {
    if (!list.is_array()) return;
    for (const Json& entry : list) {
      StructuredFilters one = ownFilters(entry);
      // An item passes a filter by meeting all of its conditions, so an empty entry would be met
      // by every item: as an exclusion it would rule out everything, as an alternative it would
      // cancel the choice. An entry that held nothing but nested exclusions is empty here and goes
      // the same way.
      if (!one.isEmpty()) into.push_back(std::move(one));
    }
  };
  readList(member(value, "exclusions"), filters.exclusions);
  readList(member(value, "any_of"), filters.alternatives);
  return filters;
}

Json StructuredFilters::toJson() const {
  if (isEmpty()) return Json();
  Json object = Json::object();
  _putIfNotNull(object, "date_range", dateRange.toJson());
  _putIfNotNull(object, "location", location.toJson());
  _putIfNotNull(object, "people", people.toJson());
  _putIfNotNull(object, "trip", trip.toJson());
  _putIfNotNull(object, "entity_clusters", entityClusters.toJson());
  _putIfNotNull(object, "camera", camera.toJson());
  _putIfNotNull(object, "exposure", exposure.toJson());
  _putIfNotNull(object, "quality", quality.toJson());
  _putIfNotNull(object, "file", file.toJson());
  _putIfNotNull(object, "aspect_ratio", aspectRatio.toJson());
  _putIfNotNull(object, "feelings", feelings.toJson());
  _putIfNotNull(object, "transcript", transcript.toJson());
  for (const auto& [key, list] : {std::pair{"exclusions", &exclusions}, std::pair{"any_of", &alternatives}}) {
    if (list->empty()) continue;
    Json entries = Json::array();
    // Writing does recurse, whereas reading stops after one level: deeper lists in a plan built in
    // code are written out but dropped when read back. An empty entry is written as null, which
    // the reader discards.
    for (const StructuredFilters& one : *list) entries.push_back(one.toJson());
    object[key] = std::move(entries);
  }
  _putIfNotNull(object, "color", color.toJson());
  return object;
}

bool StructuredFilters::isEmpty() const {
  // A new sub-filter must be added here as well as in ownFilters, toJson and the two "only" tests
  // below. Left out here, a filter holding nothing else would be written as null and dropped from
  // the nested lists on reading.
  return dateRange.isEmpty() && location.isEmpty() && people.isEmpty() && trip.isEmpty() && entityClusters.isEmpty() &&
         camera.isEmpty() && exposure.isEmpty() && quality.isEmpty() && file.isEmpty() && aspectRatio.isEmpty() &&
         feelings.isEmpty() && transcript.isEmpty() && color.isEmpty() && exclusions.empty() && alternatives.empty();
}

bool StructuredFilters::isMediaTypeOnly() const {
  // The media type lives inside the file filter, so file.isEmpty cannot be used; the other file
  // fields are tested one by one. A new field in FileFilter needs a test here too.
  return file.mediaType && !isSet(file.extensions) && !file.minWidth && !file.minHeight && !file.captureKind &&
         dateRange.isEmpty() &&
         location.isEmpty() && people.isEmpty() && trip.isEmpty() && entityClusters.isEmpty() && camera.isEmpty() &&
         exposure.isEmpty() && quality.isEmpty() && aspectRatio.isEmpty() && feelings.isEmpty() &&
         transcript.isEmpty() && color.isEmpty() && exclusions.empty() && alternatives.empty();
}

// The transcript words are deliberately not consulted: clusters with transcript words still
// count as clusters only.
bool StructuredFilters::isEntityClustersOnly() const {
  return !entityClusters.isEmpty() && file.isEmpty() && dateRange.isEmpty() && location.isEmpty() &&
         people.isEmpty() && trip.isEmpty() && camera.isEmpty() && exposure.isEmpty() && quality.isEmpty() &&
         aspectRatio.isEmpty() && feelings.isEmpty() && color.isEmpty() && exclusions.empty() && alternatives.empty();
}

// ---- FilterPlan

FilterPlan FilterPlan::fromJson(const Json& value) {
  FilterPlan plan;

  const Json& queries = member(value, "semantic_queries");
  if (queries.is_array()) {
    for (const Json& entry : queries) {
      // An entry that is no object is skipped, but an object without a usable term fails the read:
      // {"mode": "optional"} throws, while a bare 5 is passed over.
      if (!entry.is_object()) continue;
      const Json& term = member(entry, "term");
      // The kind is tested first because get_ref throws on another kind; the reference then allows
      // the emptiness test without copying the text. A term of blanks alone passes.
      if (!term.is_string() || term.get_ref<const std::string&>().empty()) {
        throw JsonFormatError(QStringLiteral("semantic_queries entry missing or empty \"term\" field"));
      }
      // Only the exact text "optional" loosens the term. An absent or unknown mode gives required,
      // the mode that can drop candidates.
      const SemanticMode mode =
          strictText(entry, "mode") == QStringLiteral("optional") ? SemanticMode::optional : SemanticMode::required;
      plan.semanticQueries.push_back(SemanticQuery{model_json::toQString(term), mode});
    }
  }

  plan.structuredFilters = StructuredFilters::fromJson(member(value, "structured_filters"));
  // An absent list and an empty one become the same here, since the plan holds plain vectors.
  plan.captionSearchTerms = _readStringList(member(value, "caption_search_terms")).value_or(std::vector<QString>{});
  plan.unavailableDimensions = _readStringList(member(value, "unavailable_dimensions")).value_or(std::vector<QString>{});
  plan.sort = SortSpec::fromJson(member(value, "sort"));
  // The default stands in only for a value that cannot be read. A readable 0 or -5 is kept as it
  // is, so code using the limit cannot assume it is positive.
  plan.limit = _readInt(member(value, "limit")).value_or(kDefaultLimit);
  plan.interpretation = strictText(value, "interpretation").value_or(QString());
  plan.decompositionSource = strictText(value, "decomposition_source") == QStringLiteral("local")
                                 ? DecompositionSource::local
                                 : DecompositionSource::cloud;
  const Json& unread = member(value, "unread_words");
  if (unread.is_array()) {
    for (const Json& entry : unread) {
      if (!entry.is_object()) continue;
      std::optional<QString> word = strictText(entry, "word");
      // The suggestion is read only once the word is accepted, so a suggestion of the wrong kind
      // beside an empty word goes unnoticed, while beside a real word it fails the read.
      if (word && !word->isEmpty()) plan.unreadWords.push_back({std::move(*word), strictText(entry, "suggestion")});
    }
  }
  const Json& corrections = member(value, "corrections");
  if (corrections.is_array()) {
    for (const Json& entry : corrections) {
      if (!entry.is_object()) continue;
      std::optional<QString> typed = strictText(entry, "typed");
      std::optional<QString> readAs = strictText(entry, "read_as");
      // A correction needs both halves, and an entry with one missing is skipped. Both are read
      // before the test, so a wrong kind in either fails the read. Empty texts are accepted,
      // unlike for unread words.
      if (typed && readAs) plan.corrections.push_back({std::move(*typed), std::move(*readAs)});
    }
  }
  return plan;
}

Json FilterPlan::toJson() const {
  Json object = Json::object();
  _putIfNotNull(object, "structured_filters", structuredFilters.toJson());
  if (!semanticQueries.empty()) {
    Json list = Json::array();
    for (const SemanticQuery& query : semanticQueries) list.push_back(query.toJson());
    object["semantic_queries"] = std::move(list);
  }
  if (!captionSearchTerms.empty()) object["caption_search_terms"] = textArray(captionSearchTerms);
  _putIfNotNull(object, "sort", sort.toJson());
  // Left out at 20 because the reader fills in the same constant. Changing kDefaultLimit therefore
  // changes the meaning of stored JSON that has no limit key.
  if (limit != kDefaultLimit) object["limit"] = limit;
  if (!interpretation.isEmpty()) object["interpretation"] = textValue(interpretation);
  object["decomposition_source"] = decompositionSource == DecompositionSource::local ? "local" : "cloud";
  if (!unavailableDimensions.empty()) object["unavailable_dimensions"] = textArray(unavailableDimensions);
  if (!unreadWords.empty()) {
    Json list = Json::array();
    for (const UnreadWord& unread : unreadWords) {
      // nlohmann reads a braced list of pairs that each begin with a text as an object, so this
      // gives {"word": ...} and not an array. The suggestion is added after it, only when there is
      // one.
      Json entry{{"word", textValue(unread.word)}};
      _putIfNotNull(entry, "suggestion", unread.suggestion);
      list.push_back(std::move(entry));
    }
    object["unread_words"] = std::move(list);
  }
  if (!corrections.empty()) {
    Json list = Json::array();
    for (const SpellingCorrection& correction : corrections) {
      list.push_back(Json{{"typed", textValue(correction.typed)}, {"read_as", textValue(correction.readAs)}});
    }
    object["corrections"] = std::move(list);
  }
  return object;
}

}  // namespace zentu
