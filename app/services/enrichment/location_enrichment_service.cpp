#include "app/services/enrichment/location_enrichment_service.h"

#include "app/models/location_record.h"
#include "app/utils/timer_source.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/next_loop_turn.h"
#include "app/utils/one_shot_worker.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace zentu {

namespace {

const QString kLocationTag = QStringLiteral("location");

// The table is read for other names in pieces of this size: the pass never holds it whole.
constexpr qint64 kTablePieceBytes = 1 << 20;

QString tablePath(const QString& dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("cities500.txt")); }

std::string_view viewOf(const QByteArray& bytes, qsizetype size) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(size));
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
    return QtConcurrent::run([path = tablePath(dataFolder)]() -> std::shared_ptr<const Geocoder> {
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

LocationEnrichmentService::Place LocationEnrichmentService::_placeOf(const ReverseGeocodeResult& town,
                                                                    PlaceMemo& memo) {
  const std::pair<double, double> point(town.latitude, town.longitude);
  if (const auto known = memo.find(point); known != memo.end()) return {known->second, false};
  Place found;
  if (const std::optional<LocationRecord> nearby = _database.findNearbyLocation(town.latitude, town.longitude)) {
    found.id = *nearby->id;
  } else {
    LocationRecord place;
    place.name = QString::fromStdString(town.name);
    place.latitude = town.latitude;
    place.longitude = town.longitude;
    place.radiusM = kPlaceRadiusM;
    if (town.countryName) place.country = QString::fromStdString(*town.countryName);
    place.countryCode = QString::fromStdString(town.countryCode);
    place.createdAt = _clock.nowSeconds();
    found = {_database.insertLocation(place), true};
    // A new place may lie nearer to another city than the place remembered for it.
    memo.clear();
  }
  memo.emplace(point, found.id);
  return found;
}

QCoro::Task<void> LocationEnrichmentService::_storeOtherNames() {
  const std::vector<LocationRecord> places = _database.getLocationsWithoutOtherNames();
  if (places.empty()) co_return;
  // Stored places carry the name and position of their city exactly as the table gave them.
  std::vector<TablePlace> asked;
  asked.reserve(places.size());
  for (const LocationRecord& place : places) {
    asked.push_back({place.name.toStdString(), place.latitude, place.longitude});
  }
  using Found = std::optional<std::vector<std::optional<std::vector<std::string>>>>;
  const Found found = co_await runOnWorker([reader = _tableReader, asked = std::move(asked)]() -> Found {
    OtherNamesFinder finder(asked);
    if (!reader([&finder](std::string_view lines) { finder.scan(lines); })) return std::nullopt;
    return finder.found();
  });
  if (!found) co_return;
  _database.runInTransaction([&] {
    for (std::size_t i = 0; i < places.size(); ++i) {
      _database.setLocationOtherNames(*places[i].id, (*found)[i].value_or(std::vector<std::string>{}));
    }
  });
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
    // The page carries each item's position, so that no item's whole row is read.
    const PlaceBacklogPage page = _database.getMediaMissingLocationsPage(kBatchSize, cursor);
    if (page.items.empty()) break;
    cursor = page.last;
    const std::vector<PositionedItem>& batch = page.items;
    // The page's towns are looked up on a worker: a tenth of the run's time that the event loop
    // need not spend.
    std::vector<std::optional<ReverseGeocodeResult>> towns = co_await runOnWorker([geocoder, batch] {
      std::vector<std::optional<ReverseGeocodeResult>> found;
      found.reserve(batch.size());
      for (const PositionedItem& item : batch) found.push_back(geocoder->nearest(item.latitude, item.longitude));
      return found;
    });
    // The items of a chunk are resolved in one transaction, so that their writes reach the disk
    // once rather than a few times per item. Progress the chunk reached is reported once stored.
    for (std::size_t first = 0; first < batch.size(); first += kWriteChunk) {
      int progressReached = 0;
      _database.runInTransaction([&] {
        // Nothing else writes the places inside the transaction, so a city's place is looked up
        // once per chunk; the links and counts go together at its end.
        PlaceMemo memo;
        std::vector<std::pair<qint64, qint64>> links;
        for (std::size_t i = first; i < std::min(batch.size(), first + kWriteChunk); ++i) {
          if (towns[i]) {
            links.emplace_back(batch[i].id, _placeOf(*towns[i], memo).id);
            ++resolved;
          }
          if (resolved > 0 && resolved % kProgressEvery == 0) ++progressReached;
        }
        _database.linkMediaLocationsCounting(links);
      });
      _resetInactivityTimer();
      for (int i = 0; i < progressReached; ++i) co_yield LocationEnrichmentProgress{};
      co_await NextLoopTurn{};
    }
  }
  co_await _storeOtherNames();
  co_yield LocationEnrichmentCompleted{};
}

QCoro::Task<std::optional<qint64>> LocationEnrichmentService::enrichSingle(qint64 mediaId) {
  const std::shared_ptr<const Geocoder> geocoder = co_await _ensureGeocoder();
  if (!geocoder) co_return std::nullopt;
  const std::optional<MediaItem> item = _database.getMediaById(mediaId);
  if (!item || !item->metadata.latitude || !item->metadata.longitude) co_return std::nullopt;
  const std::optional<ReverseGeocodeResult> town = geocoder->nearest(*item->metadata.latitude, *item->metadata.longitude);
  if (!town) co_return std::nullopt;
  PlaceMemo memo;
  const Place place = _placeOf(*town, memo);
  _database.linkMediaLocation(mediaId, place.id);
  _database.refreshLocationCount(place.id);
  if (place.isNew) co_await _storeOtherNames();
  const std::vector<LocationRecord> places = _database.getLocationsForMedia(mediaId);
  if (places.empty()) co_return std::nullopt;
  co_return places.front().id;
}

}  // namespace zentu
