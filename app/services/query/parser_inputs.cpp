// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/parser_inputs.h"

#include "app/models/utf8_texts.h"

#include <QTime>

namespace zentu {

// Copies the library's names into the standard strings and lists the parser takes, and splits a
// date and time into calendar fields. Both functions build their result from the argument alone
// and keep no state between calls.
query::ParserContext toParserContext(const LibraryContext& context) {
  query::ParserContext out;
  out.cameraMakes = utf8Texts(context.cameraMakes);
  out.cameraModels = utf8Texts(context.cameraModels);
  out.lensModels = utf8Texts(context.lensModels);
  out.fileExtensions = utf8Texts(context.fileExtensions);
  // An absent date stays absent in the result, since the optional is read only after the check.
  if (context.earliestDate) out.earliestDate = context.earliestDate->toStdString();
  if (context.latestDate) out.latestDate = context.latestDate->toStdString();
  out.hasGpsData = context.hasGpsData;
  out.totalPhotos = context.totalPhotos;
  out.facePeopleNames = utf8Texts(context.facePeopleNames);
  // The braces fill the parser's record by position, so the order of these values must follow its
  // members.
  for (const TripSummary& trip : context.trips) out.trips.push_back({trip.id, trip.name.toStdString(), trip.startDate, trip.endDate});
  for (const EntityClusterRef& cluster : context.topEntityClusters) {
    out.topEntityClusters.push_back({cluster.id, cluster.label.toStdString(), cluster.photoCount});
  }
  out.resolvedCountryCodes = utf8Texts(context.resolvedCountryCodes);
  out.resolvedCountryNames = utf8Texts(context.resolvedCountryNames);
  if (context.homeCountryCode) out.homeCountryCode = context.homeCountryCode->toStdString();
  out.homeCountryCities = utf8Texts(context.homeCountryCities);
  out.resolvedCities = utf8Texts(context.resolvedCities);
  for (const CityAlias& alias : context.cityAliases) {
    out.cityAliases.push_back({alias.alias.toStdString(), alias.cityName.toStdString()});
  }
  for (const RegionCities& region : context.regions) {
    out.regions.push_back({region.name.toStdString(), region.countryCode.toStdString(), utf8Texts(region.cities)});
  }
  for (const ContinentCities& continent : context.continents) {
    out.continents.push_back({continent.name.toStdString(), utf8Texts(continent.cities)});
  }
  return out;
}

// No conversion between time zones happens: 14:07:09 on 5 March 2024 at UTC+2 gives 2024, 3, 5,
// 14, 7, 9, not hour 12. Milliseconds are dropped.
query::LocalDateTime toLocalDateTime(const QDateTime& moment) {
  const QDate date = moment.date();
  const QTime time = moment.time();
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

}  // namespace zentu
