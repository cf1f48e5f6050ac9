// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/query_plan.h"

namespace zentu::query {
namespace {

// Decides whether a plan's filters ask for anything, and builds changed copies of a location
// filter. The three tests on the whole set at the end rest on the isEmpty of the sub-filters, so a
// new field left out of its isEmpty would go unnoticed there too. An absent list and a present but
// empty one both count as unset.
template <typename T>
bool listIsSet(const std::optional<std::vector<T>>& list) {
  return list && !list->empty();
}

}  // namespace

bool DateRangeFilter::isEmpty() const { return !after && !before && months.empty(); }

bool LocationFilter::isEmpty() const {
  // These test presence, not value: known = false ("without a location") or a latitude of 0.0
  // makes the filter non-empty.
  return !latitude && !longitude && !radiusKm && !countryCode && !cityName && !listIsSet(cityNames) && !known;
}

LocationFilter LocationFilter::merged(const std::optional<std::string>& newCityName,
                                      const std::optional<std::string>& newCountryCode) const {
  LocationFilter copy = *this;
  // A present but empty text still replaces the city, and the result then counts as set.
  if (newCityName) copy.cityName = newCityName;
  if (newCountryCode) copy.countryCode = newCountryCode;
  return copy;
}

// anyName and only merely qualify the names, so without names they leave the filter empty.
bool PeopleFilter::isEmpty() const { return !listIsSet(clusterNames); }

bool TripFilter::isEmpty() const { return !tripId && !anyTrip; }

bool EntityClustersFilter::isEmpty() const { return !listIsSet(clusterIds); }

// phone = false and known = false are conditions too, so either one makes this non-empty.
bool CameraFilter::isEmpty() const { return !make && !model && !lensModel && !known && !phone; }

bool ExposureFilter::isEmpty() const {
  return !isoMin && !isoMax && !apertureMin && !apertureMax && !focalLengthMin && !focalLengthMax;
}

bool QualityFilter::isEmpty() const { return !blurScoreMin && !blurScoreMax; }

bool FileFilter::isEmpty() const {
  return !listIsSet(extensions) && !mediaType && !minWidth && !minHeight && !captureKind;
}

bool AspectRatioFilter::isEmpty() const { return !min && !max; }

// Unlike the other optional texts, an empty one counts as unset here.
bool FeelingsFilter::isEmpty() const { return !recognized || recognized->empty(); }

bool TranscriptFilter::isEmpty() const { return searchTerms.empty(); }

bool ColorFilter::isEmpty() const { return colors.empty(); }

bool StructuredFilters::isEmpty() const {
  // The last two tests look at the lists themselves: one exclusion with no filter set still makes
  // the whole non-empty.
  return dateRange.isEmpty() && location.isEmpty() && people.isEmpty() && trip.isEmpty() && entityClusters.isEmpty() &&
         camera.isEmpty() && exposure.isEmpty() && quality.isEmpty() && file.isEmpty() && aspectRatio.isEmpty() &&
         feelings.isEmpty() && transcript.isEmpty() && color.isEmpty() && exclusions.empty() && alternatives.empty();
}

bool StructuredFilters::isMediaTypeOnly() const {
  // The file fields are tested one by one because file.isEmpty() is false once mediaType is set.
  return file.mediaType && !listIsSet(file.extensions) && !file.minWidth && !file.minHeight && !file.captureKind &&
         dateRange.isEmpty() && location.isEmpty() && people.isEmpty() && trip.isEmpty() && entityClusters.isEmpty() &&
         camera.isEmpty() && exposure.isEmpty() && quality.isEmpty() && aspectRatio.isEmpty() && feelings.isEmpty() &&
         transcript.isEmpty() && color.isEmpty() && exclusions.empty() && alternatives.empty();
}

// The transcript words are deliberately not consulted: clusters with transcript words still
// count as clusters only.
bool StructuredFilters::isEntityClustersOnly() const {
  // Cluster ids {7} with transcript words give true; adding a media type gives false.
  return !entityClusters.isEmpty() && file.isEmpty() && dateRange.isEmpty() && location.isEmpty() &&
         people.isEmpty() && trip.isEmpty() && camera.isEmpty() && exposure.isEmpty() && quality.isEmpty() &&
         aspectRatio.isEmpty() && feelings.isEmpty() && color.isEmpty() && exclusions.empty() && alternatives.empty();
}

}  // namespace zentu::query
