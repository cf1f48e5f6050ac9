// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/enrichment/location_enrichment_service.h"

#include "app/models/location_record.h"
#include "app/utils/timer_source.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/wall_clock.h"
#include "app/utils/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <map>
#include <utility>

namespace zentu {

namespace {

const QString kLocationTag = QStringLiteral("location");

// The table is read for other names in pieces of this size: the pass never holds it whole.
constexpr qint64 kTablePieceBytes = 1 << 20;

QString tablePath(const QString& dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("cities500.txt")); }

std::string_view viewOf(const QByteArray& bytes, qsizetype size) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(size));
}

// The worker's connection writes; its wait for another connection's lock holds up no one.
const OffThreadLibrary kWrites{.access = DatabaseService::Access::readWrite};

// The place already stored for a city's point, while no place was stored since.
using PlaceMemo = std::map<std::pair<double, double>, qint64>;

struct Place {
  qint64 id = 0;
  bool isNew = false;
};

// The place of a town the geocoder gave: the stored place within 500 m of it, else one stored
// anew at `now`. A single item's place is counted again from its links; the backlog run adds the
// new links of a batch to the counts, since counting a large place's links again for each item
// made the run quadratic.
Place placeOf(DatabaseService& store, const ReverseGeocodeResult& town, PlaceMemo& memo, qint64 now) {
  const std::pair<double, double> point(town.latitude, town.longitude);
  if (const auto known = memo.find(point); known != memo.end()) return {known->second, false};
  Place found;
  if (const std::optional<LocationRecord> nearby = store.findNearbyLocation(town.latitude, town.longitude)) {
    found.id = *nearby->id;
  } else {
    LocationRecord place;
    place.name = QString::fromStdString(town.name);
    place.latitude = town.latitude;
    place.longitude = town.longitude;
    place.radiusM = LocationEnrichmentService::kPlaceRadiusM;
    if (town.countryName) place.country = QString::fromStdString(*town.countryName);
    place.countryCode = QString::fromStdString(town.countryCode);
    place.createdAt = now;
    found = {store.insertLocation(place), true};
    // A new place may lie nearer to another city than the place remembered for it.
    memo.clear();
  }
  memo.emplace(point, found.id);
  return found;
}

// What a batch of the backlog came to: where it ended (none when the backlog was done) and the
// run's resolved count after it.
struct BatchOutcome {
  std::optional<BacklogCursor> last;
  qint64 resolved = 0;
};

// Reads the page after `cursor`, finds each item's town and stores the links in one
// transaction. Runs on a worker, on its own connection.
BatchOutcome resolveBatch(DatabaseService& store, const Geocoder& geocoder, std::optional<BacklogCursor> cursor,
                          qint64 resolved, qint64 now) {
  // The page carries each item's position, so that no item's whole row is read.
  const PlaceBacklogPage page = store.getMediaMissingLocationsPage(LocationEnrichmentService::kBatchSize, cursor);
  BatchOutcome outcome{page.last, resolved};
  if (page.items.empty()) return outcome;
  std::vector<std::optional<ReverseGeocodeResult>> towns;
  towns.reserve(page.items.size());
  for (const PositionedItem& item : page.items) towns.push_back(geocoder.nearest(item.latitude, item.longitude));
  store.runInTransaction([&] {
    // Nothing else writes the places inside the transaction, so a city's place is looked up
    // once per batch; the links and counts go together at its end.
    PlaceMemo memo;
    std::vector<std::pair<qint64, qint64>> links;
    for (std::size_t i = 0; i < page.items.size(); ++i) {
      if (towns[i]) links.emplace_back(page.items[i].id, placeOf(store, *towns[i], memo, now).id);
    }
    store.linkMediaLocationsCounting(links);
    outcome.resolved += static_cast<qint64>(links.size());
  });
  return outcome;
}

// The wall clock of a video's instant in the zone of the town nearest its position; none when no
// town is within reach, the town names no zone or the system does not know it.
std::optional<qint64> wallClockAtPlace(const Geocoder& geocoder, const VideoAwaitingZone& video) {
  if (!video.utc) return std::nullopt;
  const std::optional<ReverseGeocodeResult> town = geocoder.nearest(video.latitude, video.longitude);
  if (!town || town->timeZone.empty()) return std::nullopt;
  const QTimeZone zone(QByteArray::fromStdString(town->timeZone));
  if (!zone.isValid()) return std::nullopt;
  return wallClockSeconds(*video.utc, zone);
}

// Dates the videos of a page after `afterId` that wait for their position's zone, in one
// transaction; the last id of the page, or none when none was left.
std::optional<qint64> settleVideoClocksBatch(DatabaseService& store, const Geocoder& geocoder, qint64 afterId) {
  const std::vector<VideoAwaitingZone> page =
      store.getVideosAwaitingZonePage(LocationEnrichmentService::kBatchSize, afterId);
  if (page.empty()) return std::nullopt;
  std::vector<std::pair<qint64, std::optional<qint64>>> settled;
  settled.reserve(page.size());
  for (const VideoAwaitingZone& video : page) settled.emplace_back(video.id, wallClockAtPlace(geocoder, video));
  store.runInTransaction([&] { store.settleVideoWallClocks(settled); });
  return page.back().id;
}

// Stores the other names and region code of every place that has not got them yet, from one
// pass over the table.
void storeOtherNames(DatabaseService& store, const LocationEnrichmentService::TableReader& reader) {
  const std::vector<LocationRecord> places = store.getLocationsWithoutOtherNames();
  if (places.empty()) return;
  // Stored places carry the name and position of their city exactly as the table gave them.
  std::vector<TablePlace> asked;
  asked.reserve(places.size());
  for (const LocationRecord& place : places) {
    asked.push_back({place.name.toStdString(), place.latitude, place.longitude});
  }
  OtherNamesFinder finder(asked);
  if (!reader([&finder](std::string_view lines) { finder.scan(lines); })) return;
  const std::vector<std::optional<std::vector<std::string>>>& found = finder.found();
  const std::vector<std::optional<std::string>>& regions = finder.regionCodes();
  store.runInTransaction([&] {
    for (std::size_t i = 0; i < places.size(); ++i) {
      store.setLocationOtherNames(*places[i].id, found[i].value_or(std::vector<std::string>{}));
      store.setLocationRegionCode(*places[i].id, QString::fromStdString(regions[i].value_or(std::string())));
    }
  });
}

}  // namespace

LocationEnrichmentService::LocationEnrichmentService(DatabaseService& database, GeocoderLoader loader,
                                                     TableReader tableReader, const Clock& clock, TimerSource& timers)
    : _database(database),
      _loader(std::move(loader)),
      _tableReader(std::move(tableReader)),
      _clock(clock),
      _timers(timers) {}

LocationEnrichmentService::~LocationEnrichmentService() = default;

LocationEnrichmentService::GeocoderLoader LocationEnrichmentService::tableLoader(QString dataFolder) {
  return [dataFolder = std::move(dataFolder)] {
    return QtConcurrent::run(workerPool(), [path = tablePath(dataFolder)]() -> std::shared_ptr<const Geocoder> {
      QFile file(path);
      if (!file.exists()) return nullptr;
      if (!file.open(QIODevice::ReadOnly)) {
        logError(kLocationTag, QStringLiteral("failed to load cities500.txt: %1").arg(file.errorString()));
        return nullptr;
      }
      const QByteArray text = file.readAll();
      if (file.error() != QFileDevice::NoError) {
        logError(kLocationTag, QStringLiteral("failed to load cities500.txt: %1").arg(file.errorString()));
        return nullptr;
      }
      return std::make_shared<const Geocoder>(Geocoder::fromTsv(viewOf(text, text.size())));
    });
  };
}

LocationEnrichmentService::TableReader LocationEnrichmentService::tableReader(QString dataFolder) {
  return [path = tablePath(dataFolder)](const std::function<void(std::string_view)>& visit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      if (file.exists()) logError(kLocationTag, QStringLiteral("failed to read cities500.txt: %1").arg(file.errorString()));
      return false;
    }
    QByteArray text;  // not passed yet: the rest of the line the last piece cut, then the next piece
    for (;;) {
      const QByteArray piece = file.read(kTablePieceBytes);
      if (file.error() != QFileDevice::NoError) {
        logError(kLocationTag, QStringLiteral("failed to read cities500.txt: %1").arg(file.errorString()));
        return false;
      }
      if (piece.isEmpty()) break;
      text.append(piece);
      const qsizetype lines = text.lastIndexOf('\n') + 1;
      visit(viewOf(text, lines));
      text.remove(0, lines);
    }
    visit(viewOf(text, text.size()));
    return true;
  };
}

void LocationEnrichmentService::_resetInactivityTimer() {
  _inactivityTimer = _timers.startSingleShot(kInactivityMs, [this] {
    // Dropped here; the next use reads the table again.
    _geocoder.reset();
    _inactivityTimer.reset();
  });
}

QCoro::Task<std::shared_ptr<const Geocoder>> LocationEnrichmentService::_ensureGeocoder() {
  _resetInactivityTimer();
  // Returned as copies: QCoro's promise moves from a non-const lvalue given to co_return, which
  // would empty the member.
  using Shared = std::shared_ptr<const Geocoder>;
  if (_geocoder) co_return Shared(_geocoder);
  if (!_loading) _loading = _loader();
  QFuture<std::shared_ptr<const Geocoder>> loading = *_loading;
  std::shared_ptr<const Geocoder> loaded = co_await WorkerResultAwaiter<std::shared_ptr<const Geocoder>>(loading);
  // The first caller back keeps it; nothing is kept when the table was missing, so the next
  // call tries again.
  _loading.reset();
  if (loaded && !_geocoder) _geocoder = loaded;
  co_return _geocoder ? Shared(_geocoder) : loaded;
}

QCoro::Task<void> LocationEnrichmentService::_settleVideoClocks(std::shared_ptr<const Geocoder> geocoder) {
  qint64 afterId = 0;
  for (;;) {
    const std::optional<qint64> last = co_await useLibraryOffThread(
        _database, [geocoder, afterId](DatabaseService& store) { return settleVideoClocksBatch(store, *geocoder, afterId); },
        kWrites);
    if (!last) break;
    afterId = *last;
    _resetInactivityTimer();
  }
}

QCoro::Task<void> LocationEnrichmentService::_storeOtherNames() {
  co_await useLibraryOffThread(
      _database, [reader = _tableReader](DatabaseService& store) { storeOtherNames(store, reader); }, kWrites);
}

QCoro::AsyncGenerator<LocationEnrichmentEvent> LocationEnrichmentService::run() {
  const std::shared_ptr<const Geocoder> geocoder = co_await _ensureGeocoder();
  if (!geocoder) {
    co_yield LocationEnrichmentDatasetMissing{};
    co_yield LocationEnrichmentCompleted{};
    co_return;
  }
  // Each batch starts where the last one ended: items left without a place (no town within
  // reach, a row gone) stay behind the cursor until the next run, and no batch walks again over
  // the items already done.
  std::optional<BacklogCursor> cursor;
  qint64 resolved = 0;
  for (;;) {
    const qint64 now = _clock.nowSeconds();
    const BatchOutcome batch = co_await useLibraryOffThread(
        _database, [geocoder, cursor, resolved, now](DatabaseService& store) {
          return resolveBatch(store, *geocoder, cursor, resolved, now);
        }, kWrites);
    if (!batch.last) break;
    cursor = batch.last;
    _resetInactivityTimer();
    for (qint64 reached = resolved / kProgressEvery; reached < batch.resolved / kProgressEvery; ++reached) {
      co_yield LocationEnrichmentProgress{};
    }
    resolved = batch.resolved;
  }
  co_await _settleVideoClocks(geocoder);
  co_await _storeOtherNames();
  co_yield LocationEnrichmentCompleted{};
}

QCoro::Task<std::optional<qint64>> LocationEnrichmentService::enrichSingle(qint64 mediaId) {
  const std::shared_ptr<const Geocoder> geocoder = co_await _ensureGeocoder();
  if (!geocoder) co_return std::nullopt;
  const qint64 now = _clock.nowSeconds();
  std::optional<qint64> place = co_await useLibraryOffThread(
      _database, [geocoder, mediaId, now, reader = _tableReader](DatabaseService& store) -> std::optional<qint64> {
        const std::optional<MediaItem> item = store.getMediaById(mediaId);
        if (!item || !item->metadata.latitude || !item->metadata.longitude) return std::nullopt;
        if (item->metadata.dateTakenZonePending) {
          const VideoAwaitingZone video{mediaId, item->metadata.dateTakenUtc, *item->metadata.latitude,
                                        *item->metadata.longitude};
          store.settleVideoWallClocks({{mediaId, wallClockAtPlace(*geocoder, video)}});
        }
        const std::optional<ReverseGeocodeResult> town =
            geocoder->nearest(*item->metadata.latitude, *item->metadata.longitude);
        if (!town) return std::nullopt;
        PlaceMemo memo;
        const Place found = placeOf(store, *town, memo, now);
        store.linkMediaLocation(mediaId, found.id);
        store.refreshLocationCount(found.id);
        if (found.isNew) storeOtherNames(store, reader);
        const std::vector<LocationRecord> places = store.getLocationsForMedia(mediaId);
        if (places.empty()) return std::nullopt;
        return places.front().id;
      }, kWrites);
  co_return place;
}

}  // namespace zentu
