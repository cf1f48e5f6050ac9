// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in the library's enrichment: the services that name places, find
// entities and detect trips, and the runs that bring them up to date for a signed-in user, at
// start-up and after every scan and every burst of the folder watcher's changes.

#include "app/app_root.h"

#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/enrichment/enrichment_scheduler.h"
#include "app/services/enrichment/entity_aggregation_service.h"
#include "app/services/enrichment/entity_enrichment_service.h"
#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/enrichment/relationship_mining_service.h"
#include "app/services/enrichment/trip_detection_service.h"
#include "app/services/inference/caption_service.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/drain_events.h"
#include "app/utils/failure_text.h"
#include "app/utils/timer_source.h"
#include "app/utils/worker_outcome.h"

#include <QPointer>

#include <exception>
#include <utility>
#include <variant>

namespace zentu {
namespace {

// The start-up's run logs as the start-up's other jobs do; the later ones under their own tag.
const QString kEnrichmentTag = QStringLiteral("enrichment");

// The last event of a run, driven to its end on the calling thread.
template <typename Completed, typename Event>
QCoro::Task<Completed> lastEventOf(QCoro::AsyncGenerator<Event> events) {
  Completed completed;
  auto it = co_await events.begin();
  while (it != events.end()) {
    completed = std::get<Completed>(*it);
    co_await ++it;
  }
  co_return completed;
}

// Whether the library's rows changed: a row written (before its embedding, which may never
// come) or removed. A renamed folder keeps its rows, their places and their dates.
bool changesRows(const WatcherIndexEvent& event) {
  return std::holds_alternative<WatcherIndexProgress>(event) || std::holds_alternative<WatcherIndexAdded>(event) ||
         std::holds_alternative<WatcherIndexUpdated>(event) || std::holds_alternative<WatcherIndexRemoved>(event);
}

}  // namespace

void AppRoot::_buildEnrichment() {
  _locations = std::make_unique<LocationEnrichmentService>(
      *_store, LocationEnrichmentService::tableLoader(_placeTableFolder),
      LocationEnrichmentService::tableReader(_placeTableFolder), _clock, *_timers);
  _captionEvents = std::make_unique<CaptionEventChannel>();
  _entities = std::make_unique<EntityEnrichmentService>(*_store);
  _entityAggregation = std::make_unique<EntityAggregationService>(*_store, _clock);
  _enrichment = std::make_unique<EnrichmentScheduler>(
      [this] { return _enrichLibrary(); },
      [this](std::function<QCoro::Task<void>()> run) { _startJob(QStringLiteral("enrichment"), std::move(run)); },
      *_timers);
  // A caption just stored is read for its entities at once; the backlog run of the next start
  // would only catch it then.
  connect(_captionEvents.get(), &CaptionEventChannel::captionEvent, this, [this](const CaptionEvent& event) {
    const auto* succeeded = std::get_if<CaptionFileSucceeded>(&event);
    if (!succeeded) return;
    const qint64 mediaId = succeeded->mediaId;
    _startJob(QStringLiteral("entities of a new caption"), [this, mediaId]() -> QCoro::Task<void> {
      co_await _entities->extractSingle(mediaId);
    });
  });
  _note(QStringLiteral("enrichment"));
}

void AppRoot::_requestEnrichment(EnrichmentRequest when) {
  // Like the start-up run, only for a user of the library: signed in, or without an account by
  // choice. The runs are local; none needs the cloud service.
  if (!_auth->mayOpenLibrary()) return;
  if (when == EnrichmentRequest::now) {
    _enrichment->requestNow();
  } else {
    _enrichment->requestAfterQuiet();
  }
}

void AppRoot::_enrichAfterWatcherChange(const WatcherIndexEvent& event) {
  std::optional<qint64> changed;
  if (const auto* added = std::get_if<WatcherIndexAdded>(&event)) changed = added->mediaId;
  if (const auto* updated = std::get_if<WatcherIndexUpdated>(&event)) changed = updated->mediaId;
  // The item's place at once, when the table is at hand; the whole run after the burst.
  if (changed) {
    const qint64 mediaId = *changed;
    _startJob(QStringLiteral("place of a changed item"), [this, mediaId]() -> QCoro::Task<void> {
      co_await _locations->enrichSingle(mediaId);
    });
  }
  if (changesRows(event)) _requestEnrichment(EnrichmentRequest::afterQuiet);
}

// Places first, since trips are named after them; each step's failure is logged and leaves the
// next to run.
QCoro::Task<void> AppRoot::_enrichLibrary() {
  QPointer<AppRoot> guard(this);
  // A run that starts before the start-up has handed its services over is the start-up's.
  const QString tag = _services ? kEnrichmentTag : kPolicyTag;
  using Step = QCoro::Task<void> (AppRoot::*)(QString);
  const std::pair<const char*, Step> steps[] = {
      {"places", &AppRoot::_placesJob}, {"trips", &AppRoot::_tripsJob}, {"entities", &AppRoot::_entitiesJob}};
  for (const auto& [name, step] : steps) {
    std::exception_ptr failure;
    try {
      co_await (this->*step)(tag);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!guard) co_return;
    if (failure) _error(tag, QStringLiteral("%1 failed: %2").arg(QLatin1String(name), errorText(failure)));
  }
  if (_cloudSync) _cloudSync->scheduleM12Sync();
  // What the run followed (a scan, a burst of changes) has settled: its photos' text is read and
  // their features made.
  _requestTextReading();
  _requestVisualFeatures();
}

QCoro::Task<void> AppRoot::_placesJob(QString tag) {
  QPointer<AppRoot> guard(this);
  // A download that ends with its failure event counts as ended: without the table the run
  // reports it missing, and the next run tries the download again. An installed table needs none.
  if (_placeTable) {
    try {
      co_await drainEvents(_placeTable->download());
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (guard) _error(tag, QStringLiteral("geonames download failed: %1").arg(errorText(failure)));
      co_return;
    }
    if (!guard) co_return;
  }
  co_await drainEvents(_locations->run());
}

QCoro::Task<void> AppRoot::_entitiesJob(QString tag) {
  QPointer<AppRoot> guard(this);
  EntityEnrichmentCounts drained;
  {
    auto events = _entities->run();
    auto it = co_await events.begin();
    while (it != events.end()) {
      if (const auto* completed = std::get_if<EntityEnrichmentCompleted>(&*it)) drained = *completed;
      co_await ++it;
    }
  }
  if (!guard) co_return;
  _info(tag, QStringLiteral("entity backlog drained: %1 extracted, %2 skipped").arg(drained.extracted).arg(drained.skipped));
  if (!_store->isEntityCleanupDone()) {
    // A walk over every entity row and a write: on a worker's connection, so that the UI thread
    // waits neither on the walk nor on another connection's lock.
    const qint64 removed = co_await useLibraryOffThread(
        *_store,
        [](DatabaseService& store) {
          const qint64 deleted = store.deleteGarbageEntities();
          store.setEntityCleanupDone();
          return deleted;
        },
        {.access = DatabaseService::Access::readWrite});
    if (!guard) co_return;
    _info(tag, QStringLiteral("entity cleanup: %1 garbage row(s) removed").arg(removed));
  }
  const EntityAggregationCompleted aggregated =
      co_await lastEventOf<EntityAggregationCompleted>(_entityAggregation->run());
  if (!guard) co_return;
  _info(tag, QStringLiteral("entity aggregation: %1 clusters, %2 media links").arg(aggregated.clusters).arg(aggregated.links));
}

// Trip detection reads every dated item and relationship mining every set of people, trips,
// entities and places (seconds at 100,000 items): both run on a worker through a store of their
// own, and neither waits for anything but the store, so the worker drives them to their end.
QCoro::Task<void> AppRoot::_tripsJob(QString tag) {
  QPointer<AppRoot> guard(this);
  const QString path = _store->path();
  // Held by the worker too: the root may go while it runs.
  const std::shared_ptr<const Clock> clock = _options.clock;
  const std::pair<TripDetectionCompleted, RelationshipMiningCompleted> done =
      co_await runOnWorkerRethrowing([path, clock] {
        auto store = DatabaseService::openExistingAtSync(path, *clock);
        TripDetectionService trips(*store, *clock);
        const auto detected = QCoro::waitFor(lastEventOf<TripDetectionCompleted>(trips.run()));
        RelationshipMiningService relationships(*store, *clock);
        const auto mined = QCoro::waitFor(lastEventOf<RelationshipMiningCompleted>(relationships.run()));
        return std::make_pair(detected, mined);
      });
  if (!guard) co_return;
  const auto& [detected, mined] = done;
  _info(tag, QStringLiteral("trip detection: %1 trips, %2 media links").arg(detected.trips).arg(detected.links));
  _info(tag, QStringLiteral("relationship mining: %1 appears_with, %2 visited, %3 found_at")
                 .arg(mined.appearsWith)
                 .arg(mined.visited)
                 .arg(mined.foundAt));
}

}  // namespace zentu
