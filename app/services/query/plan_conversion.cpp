/*
 * Copies a query plan, field by field, into the application's Qt-typed FilterPlan, and in the
 * other direction turns a LibraryContext and a clock reading into what the parser takes. Small
 * overloaded helpers convert the strings, lists and ids: text and texts lead to QString, plain
 * leads back, both through UTF-8. toFilterPlan hands the structured filters to toFilters and
 * converts the rest itself. No state is kept between calls.
 */
#include "app/services/query/plan_conversion.h"

#include <QTime>

namespace zentu {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Keeps "not set" apart from "set but empty": no value gives nullopt, while an empty string gives
// an optional holding an empty QString.
std::optional<QString> text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return text(*value);
}

std::vector<QString> texts(const std::vector<std::string>& values) {
  std::vector<QString> out;
  out.reserve(values.size());
  for (const std::string& value : values) out.push_back(text(value));
  return out;
}

// As for single strings, a missing list stays missing and an empty one stays an empty list. The
// dereferenced value picks the overload for plain vectors, so this does not call itself.
std::optional<std::vector<QString>> texts(const std::optional<std::vector<std::string>>& values) {
  if (!values) return std::nullopt;
  return texts(*values);
}

std::string plain(const QString& value) { return value.toStdString(); }

std::vector<std::string> plain(const std::vector<QString>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const QString& value : values) out.push_back(plain(value));
  return out;
}

// Copied element by element because qint64 and std::int64_t can be different types of the same
// width (long long and long on 64-bit Linux), and then one vector does not convert to the other.
std::optional<std::vector<qint64>> ids(const std::optional<std::vector<std::int64_t>>& values) {
  if (!values) return std::nullopt;
  return std::vector<qint64>(values->begin(), values->end());
}

// Every value other than required becomes optional.
SemanticMode toMode(query::SemanticMode mode) {
  return mode == query::SemanticMode::required ? SemanticMode::required : SemanticMode::optional;
}

// With no default case, a compiler can warn when an enumerator is added and not handled here. The
// return after the switch covers a value outside the listed ones, which sorts by relevance.
SortBy toSortBy(query::SortBy by) {
  switch (by) {
    case query::SortBy::relevance: return SortBy::relevance;
    case query::SortBy::blurScore: return SortBy::blurScore;
    case query::SortBy::date: return SortBy::date;
    case query::SortBy::fileSize: return SortBy::fileSize;
  }
  return SortBy::relevance;
}

// Each field is copied by name, so one added to the query's filters keeps its default in the
// result until it gets a line here.
StructuredFilters toFilters(const query::StructuredFilters& from) {
  StructuredFilters to;
  to.dateRange.after = text(from.dateRange.after);
  to.dateRange.before = text(from.dateRange.before);
  to.location.latitude = from.location.latitude;
  to.location.longitude = from.location.longitude;
  to.location.radiusKm = from.location.radiusKm;
  to.location.countryCode = text(from.location.countryCode);
  to.location.cityName = text(from.location.cityName);
  to.location.cityNames = texts(from.location.cityNames);
  to.people.clusterNames = texts(from.people.clusterNames);
  to.people.anyName = from.people.anyName;
  to.trip.tripId = from.trip.tripId;
  to.trip.anyTrip = from.trip.anyTrip;
  to.entityClusters.clusterIds = ids(from.entityClusters.clusterIds);
  to.camera.make = text(from.camera.make);
  to.camera.model = text(from.camera.model);
  to.camera.lensModel = text(from.camera.lensModel);
  to.exposure.isoMin = from.exposure.isoMin;
  to.exposure.isoMax = from.exposure.isoMax;
  to.exposure.apertureMin = from.exposure.apertureMin;
  to.exposure.apertureMax = from.exposure.apertureMax;
  to.exposure.focalLengthMin = from.exposure.focalLengthMin;
  to.exposure.focalLengthMax = from.exposure.focalLengthMax;
  to.quality.blurScoreMin = from.quality.blurScoreMin;
  to.quality.blurScoreMax = from.quality.blurScoreMax;
  to.file.extensions = texts(from.file.extensions);
  to.file.mediaType = text(from.file.mediaType);
  to.file.minWidth = from.file.minWidth;
  to.file.minHeight = from.file.minHeight;
  to.file.captureKind = text(from.file.captureKind);
  to.aspectRatio.min = from.aspectRatio.min;
  to.aspectRatio.max = from.aspectRatio.max;
  to.feelings.recognized = text(from.feelings.recognized);
  to.transcript.searchTerms = texts(from.transcript.searchTerms);
  to.color.colors = texts(from.color.colors);
  // Exclusions and alternatives are whole filter sets, so each goes through this function again,
  // to whatever depth they nest. A plan with one exclusion that holds one alternative takes three
  // calls; the recursion ends at sets where both lists are empty. Their order is kept.
  for (const query::StructuredFilters& excluded : from.exclusions) to.exclusions.push_back(toFilters(excluded));
  for (const query::StructuredFilters& alternative : from.alternatives) to.alternatives.push_back(toFilters(alternative));
  return to;
}

}  // namespace

FilterPlan toFilterPlan(const query::QueryPlan& plan) {
  FilterPlan out;
  out.structuredFilters = toFilters(plan.structuredFilters);
  for (const query::SemanticQuery& semantic : plan.semanticQueries) {
    out.semanticQueries.push_back({text(semantic.term), toMode(semantic.mode)});
  }
  out.captionSearchTerms = texts(plan.captionSearchTerms);
  // Anything but asc becomes desc.
  out.sort = {toSortBy(plan.sort.by), plan.sort.order == query::SortOrder::asc ? SortOrder::asc : SortOrder::desc};
  out.limit = plan.limit;
  out.interpretation = text(plan.interpretation);
  // The source is set here rather than read from the plan, so each plan converted by this function
  // is marked local.
  out.decompositionSource = DecompositionSource::local;
  out.unavailableDimensions = texts(plan.unavailableDimensions);
  for (const query::UnreadWord& unread : plan.unreadWords) out.unreadWords.push_back({text(unread.word), text(unread.suggestion)});
  for (const query::SpellingCorrection& correction : plan.corrections) {
    out.corrections.push_back({text(correction.typed), text(correction.readAs)});
  }
  return out;
}

// Strings go through plain, numbers and flags are assigned directly, and the records of the lists
// are rebuilt one by one in their original order.
query::ParserContext toParserContext(const LibraryContext& context) {
  query::ParserContext out;
  out.cameraMakes = plain(context.cameraMakes);
  out.cameraModels = plain(context.cameraModels);
  out.lensModels = plain(context.lensModels);
  out.fileExtensions = plain(context.fileExtensions);
  // The dates are optional: without one the result's field is left as it was constructed, and the
  // dereference stays behind the check.
  if (context.earliestDate) out.earliestDate = plain(*context.earliestDate);
  if (context.latestDate) out.latestDate = plain(*context.latestDate);
  out.hasGpsData = context.hasGpsData;
  out.totalPhotos = context.totalPhotos;
  out.facePeopleNames = plain(context.facePeopleNames);
  // Values are matched to the record's members by position, here and in the lists below, so
  // reordering those members means reordering these too.
  for (const TripSummary& trip : context.trips) out.trips.push_back({trip.id, plain(trip.name), trip.startDate, trip.endDate});
  for (const EntityClusterRef& cluster : context.topEntityClusters) {
    out.topEntityClusters.push_back({cluster.id, plain(cluster.label), cluster.photoCount});
  }
  out.resolvedCountryCodes = plain(context.resolvedCountryCodes);
  out.resolvedCountryNames = plain(context.resolvedCountryNames);
  out.resolvedCities = plain(context.resolvedCities);
  for (const CityAlias& alias : context.cityAliases) {
    out.cityAliases.push_back({plain(alias.alias), plain(alias.cityName)});
  }
  for (const RegionCities& region : context.regions) {
    out.regions.push_back({plain(region.name), plain(region.countryCode), plain(region.cities)});
  }
  for (const ContinentCities& continent : context.continents) {
    out.continents.push_back({plain(continent.name), plain(continent.cities)});
  }
  return out;
}

// Takes the fields as the moment's own clock shows them, without changing the time zone; fractions
// of a second are dropped, so 23:59:59.900 stays second 59 of the same day.
query::LocalDateTime toLocalDateTime(const QDateTime& moment) {
  const QDate date = moment.date();
  const QTime time = moment.time();
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

}  // namespace zentu
