// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's start-up in its order, the jobs it starts and its logs, and the teardown.
// How each subsystem is built and started is in app_root_<subsystem>.cpp.

#include "app/app_root.h"

// Every member's type, which the destructor needs whole, and what the start-up builds here.
#include "app/app_root_open.h"
#include "app/app_root_watchdog.h"
#include "app/platform/platform_photo_kit.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/cloud/live_activity_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/overnight_ritual_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/cloud/desktop_secure_storage.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/cloud/upload_relay_service.h"
#include "app/services/enrichment/enrichment_scheduler.h"
#include "app/services/enrichment/entity_aggregation_service.h"
#include "app/services/enrichment/entity_enrichment_service.h"
#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/caption_service.h"
#include "app/services/inference/face_clustering_service.h"
#include "app/services/inference/face_model_service.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/text_recognition_queue.h"
#include "app/services/inference/visual_feature_queue.h"
#include "app/services/query/visual_similarity.h"
#include "app/services/inference/transcription_queue.h"
#include "app/services/inference/whisper_model_service.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/media_loader_service.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/writes_under_way.h"
#include "app/services/library/library_reader.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/failure_text.h"
#include "app/utils/large_allocations.h"
#include "app/utils/log.h"
#include "app/utils/optional_text_notifier.h"
#include "app/utils/secure_random.h"
#include "app/utils/timer_source.h"
#include "app/utils/worker_outcome.h"
#include "app/utils/zentu_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonValue>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimeZone>
#include <QWidget>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace zentu {
namespace {

// Decoded pictures kept for the screens; the toolkit's default (100 MiB) is too small to hold a
// screenful of large thumbnails and the open photo.
constexpr int kImageCacheKiB = 200 * 1024;

// Waits on one of Qt's own threads, which the program's work never fills, for the library's
// writes under way; logs when the cap ends the wait first.
QCoro::Task<void> waitForLibraryWrites(std::shared_ptr<WritesUnderWay> underWay, qint64 capMs) {
  // Most ends find nothing on its way: they go on at once, without a thread's round trip.
  if (underWay->none()) co_return;
  const bool none = co_await runOnWorkerRethrowing(
      [underWay, capMs] { return underWay->waitUntilNone(std::chrono::milliseconds(capMs)); }, kPromptWorkPriority,
      QThreadPool::globalInstance());
  if (!none) throw std::runtime_error("changes were still on their way to the library at the cap");
}

const Clock& requireClock(const std::shared_ptr<const Clock>& clock) {
  if (!clock) throw std::invalid_argument("the composition root needs a clock");
  return *clock;
}

}  // namespace

AppRoot::AppRoot(engine::AppHost& host, Options options, QObject* parent)
    : QObject(parent), _host(host), _options(std::move(options)), _clock(requireClock(_options.clock)) {
  if (_options.watchUiThread) _watchUiThread();
  if (_options.timers) {
    _timers = _options.timers;
  } else {
    _ownTimers = std::make_unique<QtTimerSource>();
    _timers = _ownTimers.get();
  }
  WorkerEnvironment workers;
  workers.liveCounts = &_workerCounts;
  workers.timers = _timers;
  _textEncoders = std::make_unique<TextEncoderProcess>(
      std::move(workers),
      _options.onnxRuntimeLibrary.empty() ? defaultOnnxRuntimeLibraryPath() : _options.onnxRuntimeLibrary);
}

AppRoot::~AppRoot() {
  if (_fontsRead.valid()) _fontsRead.wait();
  for (int id : _lifecycleObservers) _host.removeLifecycleObserver(id);
  // No more events from a pipeline whose listeners are going.
  if (_transcription) _transcription->dispose();
}

void AppRoot::_info(const QString& tag, const QString& message) const {
  if (_options.logInfo) {
    _options.logInfo(tag, message);
  } else {
    logInfo(tag, message);
  }
}

void AppRoot::_error(const QString& tag, const QString& message) const {
  if (_options.logError) {
    _options.logError(tag, message);
  } else {
    logError(tag, message);
  }
}

void AppRoot::_note(const QString& step) {
  _journal << step;
  emit journalChanged();
}

bool AppRoot::_flag(const QString& name) const {
  std::optional<QString> value;
  if (_options.environment) {
    value = _options.environment(name);
  } else if (qEnvironmentVariableIsSet(name.toUtf8().constData())) {
    value = qEnvironmentVariable(name.toUtf8().constData());
  }
  // Exactly "1": "true", "yes" or " 1" leave the behaviour as it is.
  return value && *value == QStringLiteral("1");
}

void AppRoot::_startJob(const QString& name, std::function<QCoro::Task<void>()> job) {
  ++_runningJobs;
  _note(QStringLiteral("job:") + name);
  auto running = _runJob(name, std::move(job));
  (void)running;
}

QCoro::Task<void> AppRoot::_runJob(QString name, std::function<QCoro::Task<void>()> job) {
  QPointer<AppRoot> guard(this);
  std::exception_ptr failure;
  try {
    co_await job();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard) co_return;
  if (failure) _error(kBootTag, QStringLiteral("%1 failed: %2").arg(name, errorText(failure)));
  if (--_runningJobs == 0) emit jobsIdle();
}

QCoro::Task<void> AppRoot::start() {
  QPointer<AppRoot> guard(this);
  std::exception_ptr failure;
  try {
    co_await _boot();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard) co_return;
  if (failure) {
    // The window is never shown; the host learns it from the signal rather than waiting for a
    // first frame that cannot come.
    const QString reason = errorText(failure);
    _error(kBootTag, QStringLiteral("start-up failed: %1").arg(reason));
    emit startupFailed(reason);
  }
}

QCoro::Task<bool> AppRoot::_loadFontsOffThread() {
  // Without a GUI application (a test's root) there is no font database.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) co_return true;
  const QString folder = QDir(_host.assetsFolder()).filePath(QStringLiteral("fonts"));
  auto read = std::make_shared<std::promise<void>>();
  _fontsRead = read->get_future().share();
  const bool loaded = co_await runOnWorkerRethrowing([folder, read] {
    // Set however the reading ends, so that the wait for it always ends.
    const std::shared_ptr<void> done(nullptr, [read](void*) { read->set_value(); });
    return ZentuTheme::loadFonts(folder);
  });
  co_return loaded;
}

void AppRoot::_registerLifecycleObservers() {
  // In this order: the breadcrumb is written before anything is released.
  _lifecycleObservers.push_back(_host.addLifecycleObserver([this](engine::LifecycleState state) {
    if (state == engine::LifecycleState::detached && _breadcrumb) _breadcrumb->write();
  }));
  _lifecycleObservers.push_back(_host.addLifecycleObserver([this](engine::LifecycleState state) {
    if (state != engine::LifecycleState::detached) return;
    if (_encoderHolder.isEmpty()) return;
    _startJob(QStringLiteral("encoder release"), [this] { return _encoderHolder.disposeCurrent(false); });
  }));
  _lifecycleObservers.push_back(
      _host.addLifecycleObserver([this](engine::LifecycleState state) { _lifecycleState = state; }));
}

QCoro::Task<void> AppRoot::_boot() {
  QPointer<AppRoot> guard(this);
  const AppFolders& folders = _options.folders;

  // 1.
  QPixmapCache::setCacheLimit(kImageCacheKiB);
  // The window's fonts are read on a worker while the start-up goes on, and awaited before the
  // window is built.
  QCoro::Task<bool> fontsLoaded = _loadFontsOffThread();
  // So is the system time zone: its first reading parses the zone's file, and the process keeps
  // what it read, so Home's models and the search coordinator find it ready on the UI thread.
  // The first frame waits on it: it queues before bulk work.
  QCoro::Task<void> timeZoneRead =
      runOnWorkerRethrowing([] { (void)QTimeZone::systemTimeZone(); }, kPromptWorkPriority);

  // 2-3. The breadcrumb (its folder comes once the application folder is known) and the holder
  // of the search service's text encoder, with their lifecycle observers.
  _breadcrumb = std::make_unique<TeardownBreadcrumb>(_clock);
  _breadcrumb->registerProbe(QStringLiteral("text_encoder_live"),
                             [this] { return QJsonValue(_workerCounts.live(WorkerKind::TextEncoder)); });
  _breadcrumb->registerProbe(QStringLiteral("face_detect_live"),
                             [this] { return QJsonValue(_workerCounts.live(WorkerKind::FaceDetection)); });
  _breadcrumb->registerProbe(QStringLiteral("face_embed_live"),
                             [this] { return QJsonValue(_workerCounts.live(WorkerKind::FaceEmbedding)); });
  _breadcrumb->registerProbe(QStringLiteral("whisper_live"),
                             [this] { return QJsonValue(_workerCounts.live(WorkerKind::Whisper)); });
  _registerLifecycleObservers();
  _note(QStringLiteral("breadcrumb"));

  // 4. On a worker: the UI thread stays free, and a long update of the library is told on screen.
  const bool opened = co_await _openLibrary();
  if (!guard || !opened) co_return;
  _note(QStringLiteral("store.open"));
  // The count is the kept one: counting the rows would read the whole library here.
  _info(kBootTag, QStringLiteral("library open at %1 (schema %2, %3 item(s))")
                      .arg(_store->path())
                      .arg(_store->userVersion())
                      .arg(_store->countMediaIn(LibraryPart::wholeLibrary).items));

  // 5-7.
  _photoKit = std::make_unique<PlatformPhotoKit>();
  if (_options.openSecureStorage) {
    _secureStorage = co_await _options.openSecureStorage(folders, *_store);
  } else {
    _secureStorage = co_await openDefaultSecureStorage(folders, *_store);
  }
  if (!guard) co_return;
  _note(QStringLiteral("secureStorage.open"));
  co_await _restoreBookmarks();
  if (!guard) co_return;

  // 8-10. The prune of orphans, the rebase of thumbnail paths, the device id and the fingerprint
  // backfill's check come once the window is on screen (_startRowPass).

  // 11-12. The client asks the session for the current token on every call.
  co_await _openSession();
  if (!guard) co_return;
  _releaseEncoderAtSignOut();

  // 13.
  _random = std::make_unique<SystemSecureRandom>();
  _onboarding = std::make_unique<OnboardingState>(*_store);
  _terms = std::make_unique<TermsAcceptanceState>(*_store);
  _appPassword = std::make_unique<AppPasswordService>(*_store, *_random);
  _privateMode = std::make_unique<PrivateModeState>();
  _note(QStringLiteral("states"));

  // 14.
  _analytics = std::make_unique<AnalyticsService>(defaultAnalyticsProjectKey(), _options.versionText, *_store,
                                                  defaultAnalyticsEndpoint(), _options.analytics);
  _analytics->track(QStringLiteral("app_launched"));
  _note(QStringLiteral("analytics:app_launched"));

  // 15. Rows synced in an older cloud format are sent again: found in the pass over the rows once
  // the window is up (_startRowPass). A changed folder inclusion is pushed with the cloud's
  // start-up work, once the cloud mode is known to be on.

  // 16. The store opened inside the application folder, so it is there.
  _breadcrumb->setFolder(folders.appFolder());
  _attachSuspendingHostServices();

  // 17. The picture work's memory stays within the thumbnails' pixel budget, whatever the threads.
  returnLargeAllocationsToTheSystem();
  _thumbnails = std::make_unique<ThumbnailService>(folders.thumbnailsFolder(), defaultHeicDecoder(), _clock);
  _note(QStringLiteral("thumbnails"));

  // 18. The sweep of thumbnails that no row has any more reads every row: it follows the first
  // frame (_runApp).

  // 20. The query text model and the GeoNames table, proven once and then known by their stamps;
  // each folder is made when its download first writes into it.
  _buildModelDownloads();

  // 21.
  _buildTranscription();

  // 23.
  _faceDataVersion = std::make_unique<CounterNotifier>();

  // 24-25. The indexer is built before the watcher starts (not after), so that a watcher event
  // that settles early never finds it missing.
  _metadata = std::make_unique<MetadataService>();
  _frameExtractor = std::make_unique<FfmpegFrameExtractor>(FfmpegTools::standard(), FfmpegRunner());
  // 27 (its enrichment part). Built before the watcher, whose first changes they follow.
  _buildEnrichment();
  _buildWatcher();
  _buildIndexer();
  _buildFaceQueue();
  _buildTextRecognition();
  _buildVisualFeatures();
  // Placing the watches walks every folder (a second at a million items): it runs while the window
  // comes up, and the first scans' resumption (34) waits for it.
  _startJob(QStringLiteral("watcher start"), [this] { return _startWatcher(); });

  // 28. Cloud sync first: the one-time repairs, which follow the pass over the rows (they read
  // the thumbnails the rows point to), hand it the photos they turned.
  _buildCloudSync();

  // 30. Its first run waits until the one-time repairs have started (_startRowPass), so that no
  // caption run reads a thumbnail that a repair is about to rewrite before the repair has claimed it.
  _buildCaptions();

  // 31. Places, then trips and relationships, then entities for a signed-in user, without waiting
  // (the captions' first run follows the pass over the rows, in _startRowPass). This is
  // the first of the enrichment runs that every scan and burst of watcher changes asks for.
  if (_auth->isAuthenticated()) {
    co_await _fetchCloudStatus();
    if (!guard) co_return;
  }
  _requestEnrichment(EnrichmentRequest::now);

  // 29, 32. No cloud sync is built yet, so a finished batch only tells the people pages.
  _faceGate();

  // 33.
  _connectPolicyListeners();

  // 34. For every user, signed in or not.
  _startJob(QStringLiteral("resume of first scans"), [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    // A scan's walk that ran ahead of the watches would miss a file added behind it.
    if (!_watchesPlaced->value()) co_await qCoro(_watchesPlaced.get(), &BoolNotifier::changed);
    if (!guard) co_return;
    _note(QStringLiteral("scans.resume"));
    co_await _indexer->resumeIncompleteInitialScans();
  });

  // 35.
  if (_auth->isAuthenticated()) _bootUploadDecision();

  // 36.
  _mediaLoader = std::make_unique<PlatformMediaLoaderService>(defaultHeicDecoder());
  _note(QStringLiteral("mediaLoader"));

  // 37.
  if (_flag(QStringLiteral("ZENTU_PHOTOKIT_SMOKE"))) {
    _startJob(QStringLiteral("photokit smoke"), [this] { return _photoKitSmoke(); });
  }
  _noteEnvironmentFlags();

  // 38-39.
  _pendingFirstSearch = std::make_unique<OptionalTextNotifier>();
  // No re-push until cloud sync exists: a turned photo is simply not sent again.
  _rotationCorrection =
      std::make_unique<RotationCorrectionService>(*_store, *_thumbnails, *_photoKit, _cloudRepush());
  _note(QStringLiteral("rotationCorrection"));

  // 40-41.
  const bool fontsReady = co_await std::move(fontsLoaded);
  co_await std::move(timeZoneRead);
  if (!guard) co_return;
  if (!fontsReady) _info(kBootTag, QStringLiteral("the theme's fonts are missing; the default font is used"));
  _runApp();
  emit started();
}

QCoro::Task<void> AppRoot::_photoKitSmoke() {
  QPointer<AppRoot> guard(this);
  co_await _photoKit->setIdleTimerDisabled(true);
  if (!guard) co_return;
  const PhotoKitAuthStatus status = co_await _photoKit->authStatus();
  if (!guard) co_return;
  _info(QStringLiteral("photokit smoke"), QStringLiteral("auth=%1").arg(authStatusName(status)));
  // Counting, listing and importing follow only with access, which this platform never grants.
}

void AppRoot::_noteEnvironmentFlags() {
  if (_flag(QStringLiteral("ZENTU_PHOTOKIT_SMOKE"))) _note(QStringLiteral("env:ZENTU_PHOTOKIT_SMOKE"));
  // These two act each time a search service is created (createSearchService).
  for (const QString& name : {QStringLiteral("ZENTU_REPRO_ENCODE"), QStringLiteral("ZENTU_REPRO_LEAK")}) {
    if (_flag(name)) _note(QStringLiteral("env:") + name);
  }
}

QCoro::Task<void> AppRoot::prepareToTerminate() {
  QPointer<AppRoot> guard(this);
  // A close while the library is updated: the update rolls back and runs again at the next start.
  if (_libraryOpen) _libraryOpen->opening->cancel();
  if (_breadcrumb) _breadcrumb->write();
  std::vector<TeardownRelease> releases;
  releases.push_back({QStringLiteral("encoder"), [this] { return _encoderHolder.disposeCurrent(); }});
  if (_transcription) {
    releases.push_back({QStringLiteral("transcription"), [this] { return _transcription->shutdown(); }});
  }
  if (_faceQueue) releases.push_back({QStringLiteral("face_queue"), [this] { return _faceQueue->dispose(); }});
  if (_textQueue) releases.push_back({QStringLiteral("text_queue"), [this] { return _textQueue->dispose(); }});
  if (_featureQueue) {
    releases.push_back({QStringLiteral("feature_queue"), [this] { return _featureQueue->dispose(); }});
  }
  // Changes from here on would only start work that cannot finish.
  if (_watcher) releases.push_back({QStringLiteral("watcher"), [this] { return _watcher->stop(); }, false});
  // The changes the user made last (a name, a removal) are still on their way to the library:
  // the process ends only once they are stored, or at the cap.
  if (_services) {
    releases.push_back({QStringLiteral("library_writes"),
                        [underWay = _services->store.writesUnderWay(), capMs = _options.teardownCapMs]() {
                          return waitForLibraryWrites(underWay, capMs);
                        }});
  }
  auto logError = [this](const QString& tag, const QString& message) { _error(tag, message); };
  CleanupReport report =
      co_await runGuardedReleases(std::move(releases), *_timers, _clock, _options.teardownCapMs, logError);
  if (!guard) co_return;
  report.emplace_back(QStringLiteral("encoder_detail"), _encoderHolder.detail());
  report.emplace_back(QStringLiteral("encoder_live_after"), _workerCounts.live(WorkerKind::TextEncoder));
  if (_breadcrumb) _breadcrumb->writeCleanupReport(report);
  _note(QStringLiteral("teardown"));
}

QCoro::Task<void> AppRoot::answerExitRequest() {
  // A breadcrumb that cannot be written is no reason to hold the exit up.
  if (_breadcrumb) _breadcrumb->write();
  co_return;
}

}  // namespace zentu
