// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names the places of geotagged items offline: each visible item with a position is linked to
// a place row for the nearby town or city that the GeoNames table gives (a stored place within
// 500 m of that city is reused). The table's geocoder is built on first use, off the event
// loop, and dropped after five minutes without use. The other names people use for a place
// ("NYC" for "New York City") are read from the table once per place stored: the geocoder holds
// no alternate names, which are most of the table.

#include "app/models/backlog_page.h"
#include "shared/geocoder.h"

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace zentu {

class Timer;
class TimerSource;
class Clock;
class DatabaseService;

struct LocationEnrichmentProgress {};
struct LocationEnrichmentCompleted {};
struct LocationEnrichmentDatasetMissing {};
using LocationEnrichmentEvent =
    std::variant<LocationEnrichmentProgress, LocationEnrichmentCompleted, LocationEnrichmentDatasetMissing>;

class LocationEnrichmentService {
 public:
  // Items read and resolved per transaction by the backlog run: each commit waits for the disk,
  // which at 100 items to a transaction cost more than all the rest of the run.
  static constexpr qint64 kBatchSize = 500;
  static constexpr qint64 kProgressEvery = 50;
  static constexpr qint64 kInactivityMs = 300'000;
  static constexpr double kPlaceRadiusM = 500;

  // Builds the geocoder, or gives none when the table cannot be read. Runs off the event loop.
  using GeocoderLoader = std::function<QFuture<std::shared_ptr<const Geocoder>>()>;
  // Passes the table's text to `visit` in pieces of whole lines, in file order; false when the
  // table cannot be read whole. Runs on a worker.
  using TableReader = std::function<bool(const std::function<void(std::string_view lines)>& visit)>;

  LocationEnrichmentService(DatabaseService& database, GeocoderLoader loader, TableReader tableReader,
                            const Clock& clock, TimerSource& timers);
  ~LocationEnrichmentService();

  // The loader of the application: "cities500.txt" in `dataFolder`, read and indexed on a worker;
  // a missing file gives none quietly, an unreadable one with a log line.
  static GeocoderLoader tableLoader(QString dataFolder);
  // The reader of the same file, a megabyte at a time.
  static TableReader tableReader(QString dataFolder);

  // The backlog, newest first, in batches of 500; progress whenever the resolved count reaches a
  // multiple of 50, then exactly one completion. Each batch is read, resolved and stored in one
  // transaction on a worker's connection, so the event loop never waits on the library's lock,
  // a page of rows or a sync; a store failure (a library kept busy past the worker's wait
  // included) ends the stream with that error, and the batches stored before it stay.
  // The videos dated on the computer's clock that have a position are then dated on their
  // place's clock.
  // The places whose other names were never read (those the run stored, and those of a library
  // older than the names) get them before the completion.
  // Without the table: LocationEnrichmentDatasetMissing, then the completion.
  QCoro::AsyncGenerator<LocationEnrichmentEvent> run();

  // Resolves one item on a worker's connection; the id of its first place (most photos first),
  // or nothing when the table is missing or the item has no position or no town within 50 km.
  // A place stored anew gets its other names; a video dated on the computer's clock is dated on
  // its place's.
  QCoro::Task<std::optional<qint64>> enrichSingle(qint64 mediaId);

  // Whether a geocoder is loaded now (it goes after five minutes without use).
  bool isGeocoderLoaded() const { return _geocoder != nullptr; }

 private:
  QCoro::Task<std::shared_ptr<const Geocoder>> _ensureGeocoder();
  // Stores the other names of every place that has none stored yet, from one pass over the
  // table, read and written on a worker's connection. A place the table no longer holds gets an
  // empty list; when the table cannot be read, nothing is stored and the next pass tries again.
  QCoro::Task<void> _storeOtherNames();
  // Dates every video that waits for its position's zone on its place's clock (on the
  // computer's, where no town is within reach), a batch to a transaction on a worker.
  QCoro::Task<void> _settleVideoClocks(std::shared_ptr<const Geocoder> geocoder);
  void _resetInactivityTimer();

  DatabaseService& _database;
  GeocoderLoader _loader;
  TableReader _tableReader;
  const Clock& _clock;
  TimerSource& _timers;
  std::shared_ptr<const Geocoder> _geocoder;
  // A load under way, shared by every caller that asks meanwhile so the table is read once.
  std::optional<QFuture<std::shared_ptr<const Geocoder>>> _loading;
  std::unique_ptr<Timer> _inactivityTimer;
};

}  // namespace zentu
