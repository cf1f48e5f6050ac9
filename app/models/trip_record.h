// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

class SqlRow;

// One detected trip, as a row of trips. Trips are rebuilt as a whole set, so ids change from
// one detection run to the next; the name the user gave a trip passes to its successor.
struct TripRecord {
  std::optional<qint64> id;  // absent before insertion
  std::optional<QString> name;  // the name detection gave it
  qint64 startDate = 0;  // Unix seconds
  qint64 endDate = 0;    // Unix seconds
  std::optional<qint64> locationId;
  qint64 photoCount = 0;
  qint64 createdAt = 0;  // Unix seconds
  // The name the user gave it, shown instead of the detected one; detection never changes it.
  std::optional<QString> userName;

  // The user's name, else the detected one; empty for a trip with neither.
  QString shownName() const { return userName.value_or(name.value_or(QString())); }

  // Builds a trip from a whole trips row by column name. A NULL photo_count reads 0; a NULL or
  // mistyped start_date, end_date or created_at throws.
  static TripRecord fromRow(const SqlRow& row);

  bool operator==(const TripRecord&) const = default;
};

// One trip of a detection run with the media it holds, for replacing every trip at once.
// The trip's id is ignored; its photo count is stored as given.
struct TripDraft {
  TripRecord trip;
  std::vector<qint64> mediaIds;
};

// One visible media item as trip detection sees it: its effective time (capture time, else
// the file's times, else the time it was indexed) and its position when it has one.
struct TripDetectionRow {
  qint64 mediaId = 0;
  qint64 dateUnix = 0;
  std::optional<double> lat;
  std::optional<double> lon;

  bool operator==(const TripDetectionRow&) const = default;
};

}  // namespace zentu
