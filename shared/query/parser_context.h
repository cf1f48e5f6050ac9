// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the parser knows of the user's library: the names it can recognise in a query. The plain
// form of the application's LibraryContext; the application fills it field by field.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentu::query {

class DerivedIndexes;

struct TripSummary {
  std::int64_t id = 0;
  std::string name;            // the trip's own name, or its dates "2024-03-01 - 2024-03-05"
  std::int64_t startDate = 0;  // Unix seconds
  std::int64_t endDate = 0;    // Unix seconds
  bool operator==(const TripSummary&) const = default;
};

struct EntityClusterRef {
  std::int64_t id = 0;
  std::string label;  // the cluster's canonical name
  std::int64_t photoCount = 0;
  bool operator==(const EntityClusterRef&) const = default;
};

// Another name people give a city of the library, from the place table's alternate names:
// "New York" or "NYC" for "New York City". Matching is by folded text, like the city names.
struct PlaceAlias {
  std::string alias;
  std::string cityName;  // as in resolvedCities
  bool operator==(const PlaceAlias&) const = default;
};

// A first-level region of a country ("Bavaria", "Scotland", "California") that holds places of
// the library, with the library's cities in it.
struct PlaceRegion {
  std::string name;
  std::string countryCode;          // upper case, as the place table gives it
  std::vector<std::string> cities;  // as the library stores them, each once
  bool operator==(const PlaceRegion&) const = default;
};

// A continent ("Europe", "North America") or a part of the world of several countries ("Southern
// Europe", "Southeast Asia") that holds places of the library, with the library's cities in it.
struct PlaceContinent {
  std::string name;
  std::vector<std::string> cities;  // as the library stores them, each once
  bool operator==(const PlaceContinent&) const = default;
};

struct ParserContext {
  std::vector<std::string> cameraMakes;
  std::vector<std::string> cameraModels;  // most frequent first
  std::vector<std::string> lensModels;
  std::vector<std::string> fileExtensions;  // lower case, ascending
  std::optional<std::string> earliestDate;  // "2019-05-04T12:34:56.000Z"
  std::optional<std::string> latestDate;
  bool hasGpsData = false;
  std::int64_t totalPhotos = 0;
  std::vector<std::string> facePeopleNames;
  std::vector<TripSummary> trips;
  std::vector<EntityClusterRef> topEntityClusters;
  std::vector<std::string> resolvedCountryCodes;
  std::vector<std::string> resolvedCountryNames;  // one per code, in the same order
  std::vector<std::string> resolvedCities;
  std::vector<PlaceAlias> cityAliases;
  // Every city of the library with its region and continents, not only the resolved ones.
  std::vector<PlaceRegion> regions;
  std::vector<PlaceContinent> continents;
  // Home as far as the library tells it: the country of most of its placed items, and the
  // library's cities in it ("abroad" is everywhere else); none while no country leads.
  std::optional<std::string> homeCountryCode;
  std::vector<std::string> homeCountryCities;
  // Indexes the stages derive from the names above (derived_indexes.h). A parser gives its own
  // copy of the context a new store, so a context changed after indexes were built never meets
  // them; none means each stage builds what it needs for the one call.
  std::shared_ptr<DerivedIndexes> derived;
};

// A wall-clock reading in the user's time zone, as calendar fields. The parser does all its date
// work on calendar days, so it needs no zone rules.
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const LocalDateTime&) const = default;
};

}  // namespace zentu::query
