// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace zentu {

// The counts behind the home screen's insights card, of the side of the library on show (see
// DatabaseService::getLibraryInsights).
struct LibraryInsights {
  qint64 people = 0;          // the people the People menu lists (kNamedPeople)
  qint64 places = 0;          // the places with an item of the side
  qint64 countries = 0;       // distinct country codes of those places
  qint64 trips = 0;
  qint64 entityClusters = 0;

  bool operator==(const LibraryInsights&) const = default;
};

// The kinds of tile on the insights card, which are also the home screen's kinds of browse filter.
enum class InsightCategory { people, locations, countries, trips };

}  // namespace zentu
