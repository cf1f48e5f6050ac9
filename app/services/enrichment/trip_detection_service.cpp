// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/enrichment/trip_detection_service.h"

#include "app/models/entity_cluster.h"
#include "app/models/location_record.h"
#include "app/models/trip_record.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "shared/trip_names.h"

namespace zentu {

// An empty `detector`, the default argument, falls back to detectTrips; another one can stand in
// for it without any change to run().
TripDetectionService::TripDetectionService(DatabaseService& database, const Clock& clock, Detector detector)
    : _database(database), _clock(clock), _detector(detector ? std::move(detector) : Detector(detectTrips)) {}

QCoro::AsyncGenerator<TripDetectionEvent> TripDetectionService::run() {
  const std::vector<TripDetectionRow> rows = _database.getMediaForTripDetection();
  // Only a library without rows leaves here. Rows in which the detector finds no trip go on to
  // replaceTrips with an empty list.
  if (rows.empty()) {
    co_yield TripDetectionCompleted{};
    co_return;
  }
  std::vector<TripTimelineItem> timeline;
  timeline.reserve(rows.size());
  for (const TripDetectionRow& row : rows) timeline.push_back({row.mediaId, row.dateUnix, row.lat, row.lon});
  const std::vector<DetectedTrip> detected = _detector(std::move(timeline), kParameters);

  const qint64 now = _clock.nowSeconds();
  std::vector<TripDraft> drafts;
  qint64 links = 0;
  for (const DetectedTrip& trip : detected) {
    std::optional<LocationRecord> place;
    // A trip without a centroid has no point to search from, so it goes on to the entity lookup
    // like one with no stored place nearby.
    if (trip.centroid) place = _database.findNearestLocationToPoint(trip.centroid->first, trip.centroid->second);
    std::optional<TripNameEntity> entity;
    // The entity is a fallback: it is queried only when no place was found, so composeTripName
    // gets at most one of the two. When both are missing, it has just the dates to work with.
    if (!place) {
      const std::vector<qint64> ids(trip.mediaIds.begin(), trip.mediaIds.end());
      if (const std::optional<EntityCluster> cluster = _database.getTopEntityClusterForMediaIds(ids)) {
        entity = TripNameEntity{cluster->canonicalName.toStdString(), cluster->entityType.toStdString()};
      }
    }
    const std::optional<std::string> placeName =
        place ? std::optional<std::string>(place->name.toStdString()) : std::nullopt;
    TripDraft draft;
    draft.trip.name = QString::fromStdString(composeTripName(trip.start, trip.end, entity, placeName));
    draft.trip.startDate = trip.start;
    draft.trip.endDate = trip.end;
    draft.trip.locationId = place ? place->id : std::nullopt;
    draft.trip.photoCount = static_cast<qint64>(trip.mediaIds.size());
    draft.trip.createdAt = now;
    draft.mediaIds.assign(trip.mediaIds.begin(), trip.mediaIds.end());
    // Added up before the move below takes the draft's list. Trips of 5 and 8 items give 13 links.
    links += static_cast<qint64>(draft.mediaIds.size());
    drafts.push_back(std::move(draft));
  }
  // All drafts are ready by now, so a failure while detecting or naming has not touched the stored
  // trips.
  _database.replaceTrips(drafts);
  co_yield TripDetectionCompleted{static_cast<qint64>(drafts.size()), links};
}

}  // namespace zentu
