// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the library holds, summed up for the query parser: the names it can recognise in a
// query (cameras, lenses, file types, people, trips, things, countries and cities) and the span
// of capture dates. The same summary travels to the cloud as the "context" of a query
// decomposition request. A context is a plain value: every copy owns its lists.

#include "app/models/json_reading.h"

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

// One detected trip as the parser may name it.
struct TripSummary {
  qint64 id = 0;
  QString name;          // the trip's own name, or its dates written as "2024-03-01 - 2024-03-05"
  qint64 startDate = 0;  // Unix seconds
  qint64 endDate = 0;    // Unix seconds

  // {"id", "name", "start_date", "end_date"}, always all four, in that order.
  model_json::Json toJson() const;
  bool operator==(const TripSummary&) const = default;
};

// One entity cluster ("dog", "beach") as the parser may name it.
struct EntityClusterRef {
  qint64 id = 0;
  QString label;  // the cluster's canonical name
  qint64 photoCount = 0;

  // {"id", "label"} and "photo_count" when it is above 0.
  model_json::Json toJson() const;
  bool operator==(const EntityClusterRef&) const = default;
};

// Another name people use for one of the context's cities ("NYC" for "New York City"), from
// the place table's alternate names.
struct CityAlias {
  QString alias;
  QString cityName;  // as in resolvedCities

  bool operator==(const CityAlias&) const = default;
};

// A first-level region of a country ("Bavaria", "Scotland") that holds places of the library, with
// the library's cities in it.
struct RegionCities {
  QString name;
  QString countryCode;          // upper case
  std::vector<QString> cities;  // each once, in binary order

  bool operator==(const RegionCities&) const = default;
};

// A continent ("Europe") or a part of the world ("Southern Europe") that holds places of the
// library, with the library's cities in it.
struct ContinentCities {
  QString name;
  std::vector<QString> cities;  // each once, in binary order

  bool operator==(const ContinentCities&) const = default;
};

struct LibraryContext {
  std::vector<QString> cameraMakes;
  std::vector<QString> cameraModels;  // most frequent first
  std::vector<QString> lensModels;
  std::vector<QString> fileExtensions;  // lower case, ascending
  std::optional<QString> earliestDate;  // ISO 8601 UTC with milliseconds: "2019-05-04T12:34:56.000Z"
  std::optional<QString> latestDate;
  bool hasGpsData = false;
  qint64 totalPhotos = 0;
  std::vector<QString> facePeopleNames;
  std::vector<TripSummary> trips;
  std::vector<EntityClusterRef> topEntityClusters;
  std::vector<QString> resolvedCountryCodes;
  std::vector<QString> resolvedCountryNames;  // one per code, in the same order
  std::vector<QString> resolvedCities;
  // Other names of the resolved cities, each naming one city of the library only. For the local
  // parser: the JSON form has no member for them.
  std::vector<CityAlias> cityAliases;
  // The regions and continents of every city of the library (not only the resolved ones), by
  // name. For the local parser: the JSON form has no member for them.
  std::vector<RegionCities> regions;
  std::vector<ContinentCities> continents;
  // Home as far as the library tells it: the country of most of its placed items, and the
  // library's cities in it; none while no country leads. For the local parser only.
  std::optional<QString> homeCountryCode;
  std::vector<QString> homeCountryCities;

  // "has_gps_data" and "total_photos" always come first; every later member is present only
  // when its list is not empty or its date is known, so the cloud never receives a null or an
  // empty array. Members in this order: camera_makes, camera_models, lens_models,
  // file_extensions, earliest_date, latest_date, face_people_names, trips, top_entity_clusters,
  // resolved_country_codes, resolved_country_names, resolved_cities.
  model_json::Json toJson() const;
  bool operator==(const LibraryContext&) const = default;
};

}  // namespace zentu
