// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A browse filter narrows the home screen's grid to one group of media chosen without typing a
// query: one person, one place, one country, one trip, or a set of photos handed over from
// outside the home screen (the assistant screen or another device). Filters are plain values;
// each kind answers its insight category, and handed-over photos belong to none.

#include "app/models/face_cluster.h"
#include "app/models/library_insights.h"
#include "app/models/location_record.h"
#include "app/models/remote_result_entry.h"
#include "app/models/trip_record.h"

#include <QString>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace zentu {

struct PeopleBrowseFilter {
  QString label;  // the person's name; empty for a cluster without a name
  qint64 faceClusterId = 0;

  static PeopleBrowseFilter forCluster(const FaceCluster& cluster) {
    return PeopleBrowseFilter{cluster.name.value_or(QString()), cluster.id.value_or(0)};
  }
  static constexpr InsightCategory category() { return InsightCategory::people; }
  bool operator==(const PeopleBrowseFilter&) const = default;
};

struct LocationBrowseFilter {
  QString label;  // the place's name
  qint64 locationId = 0;

  static LocationBrowseFilter forLocation(const LocationRecord& location) {
    return LocationBrowseFilter{location.name, location.id.value_or(0)};
  }
  static constexpr InsightCategory category() { return InsightCategory::locations; }
  bool operator==(const LocationBrowseFilter&) const = default;
};

struct CountryBrowseFilter {
  QString label;  // the country's name, or its code when its places hold no name
  QString countryCode;

  static CountryBrowseFilter forCountry(const CountryPhotoCount& country) {
    return CountryBrowseFilter{country.country.isEmpty() ? country.countryCode : country.country, country.countryCode};
  }
  static constexpr InsightCategory category() { return InsightCategory::countries; }
  bool operator==(const CountryBrowseFilter&) const = default;
};

struct TripBrowseFilter {
  QString label;  // the trip's name, "Trip" for a trip without one
  qint64 tripId = 0;

  static TripBrowseFilter forTrip(const TripRecord& trip) {
    const QString name = trip.shownName();
    return TripBrowseFilter{name.isEmpty() ? QStringLiteral("Trip") : name, trip.id.value_or(0)};
  }
  static constexpr InsightCategory category() { return InsightCategory::trips; }
  bool operator==(const TripBrowseFilter&) const = default;
};

// Photos handed over from the assistant screen or from another device.
struct HandoffBrowseFilter {
  QString label;
  std::vector<qint64> mediaIds;  // local media ids in display order
  qint64 foundCount = 0;         // requested entries that resolved to local media
  qint64 requestedCount = 0;     // entries requested (photos, prefixes or file hashes)
  std::map<qint64, QString> badges;               // media id to "On this device and ..." text
  std::vector<RemoteResultEntry> remoteEntries;   // photos only on the user's other devices

  static constexpr std::optional<InsightCategory> category() { return std::nullopt; }
  bool operator==(const HandoffBrowseFilter&) const = default;
};

using BrowseFilter =
    std::variant<PeopleBrowseFilter, LocationBrowseFilter, CountryBrowseFilter, TripBrowseFilter, HandoffBrowseFilter>;

// The text shown in the results header.
inline const QString& browseFilterLabel(const BrowseFilter& filter) {
  return std::visit([](const auto& kind) -> const QString& { return kind.label; }, filter);
}

// The insight category whose tile the filter marks; none for handed-over photos.
inline std::optional<InsightCategory> browseFilterCategory(const BrowseFilter& filter) {
  return std::visit([](const auto& kind) -> std::optional<InsightCategory> { return kind.category(); }, filter);
}

}  // namespace zentu
