// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Rebuilds the library's trips from the time line of its visible items: detects them, names
// each after the nearest stored place within 100 km, else after the entity most of its photos
// show, with its date range, and replaces every trip in one transaction.

#include "shared/trip_detector.h"

#include <qcoro/qcoroasyncgenerator.h>

#include <QtGlobal>

#include <functional>
#include <variant>
#include <vector>

namespace zentu {

class Clock;
class DatabaseService;

struct TripDetectionCompleted {
  qint64 trips = 0;
  qint64 links = 0;

  bool operator==(const TripDetectionCompleted&) const = default;
};
using TripDetectionEvent = std::variant<TripDetectionCompleted>;

class TripDetectionService {
 public:
  using Detector = std::function<std::vector<DetectedTrip>(std::vector<TripTimelineItem>, const TripDetectionParameters&)>;

  // The parameters every run passes to the detector.
  static constexpr TripDetectionParameters kParameters{.homeThresholdKm = 30.0, .gapHours = 48,
                                                       .minGpsPhotosPerTrip = 3, .minPhotosPerTrip = 5,
                                                       .attachPadHours = 6};

  TripDetectionService(DatabaseService& database, const Clock& clock, Detector detector = {});

  // Exactly one TripDetectionCompleted. An empty library leaves the stored trips as they are; a
  // store failure ends the stream with that error and leaves the previous trips.
  QCoro::AsyncGenerator<TripDetectionEvent> run();

 private:
  DatabaseService& _database;
  const Clock& _clock;
  Detector _detector;
};

}  // namespace zentu
