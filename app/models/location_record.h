// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

class SqlRow;

// One named place that media are linked to, as a row of locations.
struct LocationRecord {
  std::optional<qint64> id;  // absent before insertion
  QString name;
  std::optional<QString> displayName;
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  double radiusM = 500;  // metres
  std::optional<QString> country;
  std::optional<QString> countryCode;  // two letters, as the geocoder gives it
  qint64 photoCount = 0;
  qint64 createdAt = 0;  // Unix seconds

  // Builds a place from a whole locations row by column name. A NULL radius_m reads 500 and a
  // NULL photo_count 0; a NULL or mistyped name, latitude, longitude or created_at throws.
  static LocationRecord fromRow(const SqlRow& row);

  bool operator==(const LocationRecord&) const = default;
};

// The places of one country: its code, its name (the code when no place has one) and the sum
// of the places' photo counts.
struct CountryPhotoCount {
  QString country;
  QString countryCode;
  qint64 photoCount = 0;

  bool operator==(const CountryPhotoCount&) const = default;
};

// How far place resolution has come over the visible library.
struct LocationProgress {
  qint64 totalWithGps = 0;  // visible media with both coordinates
  qint64 resolved = 0;      // visible media linked to at least one place

  bool operator==(const LocationProgress&) const = default;
};

}  // namespace zentu
