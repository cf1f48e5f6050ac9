// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an outside reader of the library (the local MCP server) may list: named people, places,
// countries and trips, each with the number of items of the public part of the library that
// belong to it. Private folders add neither entries nor counts.

#include <QString>

#include <optional>

namespace zentu {

struct CatalogPerson {
  qint64 id = 0;
  QString name;
  qint64 photoCount = 0;
  bool operator==(const CatalogPerson&) const = default;
};

struct CatalogPlace {
  qint64 id = 0;
  QString name;
  std::optional<QString> country;
  std::optional<QString> countryCode;
  qint64 photoCount = 0;
  bool operator==(const CatalogPlace&) const = default;
};

struct CatalogCountry {
  QString code;
  QString name;
  qint64 photoCount = 0;
  bool operator==(const CatalogCountry&) const = default;
};

struct CatalogTrip {
  qint64 id = 0;
  std::optional<QString> name;
  qint64 startDate = 0;  // Unix seconds
  qint64 endDate = 0;    // Unix seconds
  qint64 photoCount = 0;
  bool operator==(const CatalogTrip&) const = default;
};

}  // namespace zentu
