#include "app/app_root.h"

#include "app/platform/local_fs_watcher_host.h"
#include "app/platform/platform_photo_kit.h"
#include "app/services/cloud/api_service.h"
#include "app/utils/timer_source.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/cloud/cloud_startup_policy.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/cloud/live_activity_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/overnight_ritual_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/cloud/upload_relay_service.h"
#include "app/services/cloud/upload_service.h"
#include "app/services/enrichment/enrichment_scheduler.h"
#include "app/services/enrichment/entity_aggregation_service.h"
#include "app/services/enrichment/entity_enrichment_service.h"
#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/caption_service.h"
#include "app/services/inference/face_clustering_service.h"
#include "app/services/inference/face_detection_service.h"
#include "app/services/inference/face_model_service.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/query_tokenizer_asset.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/transcription_queue.h"
#include "app/services/inference/whisper_model_service.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/heic_orientation_backfill.h"
#include "app/services/ingest/media_loader_service.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/thumbnail_exif_sweep.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/screens/shell/library_damage_notice.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/failure_text.h"
#include "app/utils/large_allocations.h"
#include "app/utils/log.h"
#include "app/utils/optional_text_notifier.h"
#include "app/utils/owner_only_files.h"
#include "app/utils/secure_random.h"
#include "app/utils/worker_outcome.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QPixmapCache>
#include <QSysInfo>
#include <QWidget>

#include <exception>
#include <stdexcept>
#include <variant>

namespace zentu {
namespace {

const QString kBootTag = QStringLiteral("boot");
const QString kPolicyTag = QStringLiteral("boot policy");
const QString kReproTag = QStringLiteral("#177 repro");
const QString kTranscriptionTag = QStringLiteral("transcription");
const QString kFaceTag = QStringLiteral("face policy");

// The face gate's backlog read takes every photo still waiting for detection at once.
constexpr qint64 kFaceBacklogLimit = 1'000'000;

// A drain that left videos behind tries again this much later: they may be waiting for a file
// to finish copying, or for a speech worker that failed to start.
constexpr qint64 kTranscriptionRedrainMs = 300'000;

// The leak probe's dispose: shorter than the handshake limit, since its worker is already dead.
constexpr qint64 kLeakProbeDisposeMs = 2'000;

// Decoded pictures kept for the screens; the toolkit's default (100 MiB) is too small to hold a
// screenful of large thumbnails and the open photo.
constexpr int kImageCacheKiB = 200 * 1024;

QString lifecycleName(engine::LifecycleState state) {
  switch (state) {
    case engine::LifecycleState::resumed: return QStringLiteral("resumed");
    case engine::LifecycleState::inactive: return QStringLiteral("inactive");
    case engine::LifecycleState::hidden: return QStringLiteral("hidden");
    case engine::LifecycleState::paused: return QStringLiteral("paused");
    case engine::LifecycleState::detached: return QStringLiteral("detached");
  }
  return QString();
}

// The watcher of this process, reached through the same channels a host would serve. The
// transport stops listening in its destructor, so the channels' host goes after it (a child
// object is deleted after its parent's destructor body has run).
std::unique_ptr<FsEventTransport> inProcessWatcherTransport() {
  auto* host = new LocalFsWatcherHost();
  auto transport = std::make_unique<PlatformFsEventTransport>(*host);
  host->setParent(transport.get());
  return transport;
}

const Clock& requireClock(const std::shared_ptr<const Clock>& clock) {
  if (!clock) throw std::invalid_argument("the composition root needs a clock");
  return *clock;
}

// The holder's release of one encoder: its dispose, answered by what the dispose recorded.
QCoro::Task<QString> disposeEncoder(std::shared_ptr<TextEncoderService> encoder, const TextEncoderProcess* process) {
  co_await encoder->dispose();
  co_return QString::fromStdString(process->lastDisposeOutcome().value_or(std::string()));
}

QCoro::Task<std::vector<float>> encodeText(TextEncoderService& encoder, const SigLIP2Tokenizer& tokenizer,
                                           const char* text) {
  std::vector<float> vector = co_await encoder.encode(tokenizer.encode(text));
  co_return vector;
}

// The queue places and regroups faces through the one clustering service of the background work,
// so that a regrouping it starts and one of the face gate never run side by side.
class QueueClustering final : public FaceClusterer {
 public:
  explicit QueueClustering(FaceClusteringService& clustering) : _clustering(clustering) {}
  QCoro::Task<qint64> assignToNearestCluster(FaceRecord face) override {
    return _clustering.assignToNearestCluster(std::move(face));
  }
  QCoro::Task<FaceClusteringSummary> runFullClustering() override { return _clustering.runFullClustering(); }

 private:
  FaceClusteringService& _clustering;
};

// The queue writes whole lines that start with their own "[tag] "; the root's sinks take the tag
// apart, so that a line reaches the log once, tagged once.
std::pair<QString, QString> splitTaggedLine(const std::string& line) {
  const QString text = QString::fromStdString(line);
  if (text.startsWith(u'[')) {
    const qsizetype end = text.indexOf(QStringLiteral("] "));
    if (end > 0) return {text.mid(1, end - 1), text.mid(end + 2)};
  }
  return {QStringLiteral("face queue"), text};
}

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

AppRoot::AppRoot(engine::AppHost& host, Options options, QObject* parent)
    : QObject(parent), _host(host), _options(std::move(options)), _clock(requireClock(_options.clock)) {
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

// What an older version (or a copy, or a loose umask) left open to other users in the application
// folder becomes the user's alone. It reads every entry (100,000 thumbnails in a large library),
// so it runs on a worker while the start goes on.
void AppRoot::_startOwnerOnlyRepair() {
  _startJob(QStringLiteral("owner-only files"), [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const QString folder = _options.folders.appFolder();
    const OwnerOnlyRepair repair = co_await runOnWorkerRethrowing([folder] { return repairOwnerOnly(folder); });
    if (!guard) co_return;
    if (repair.changed > 0) {
      _info(kBootTag,
            QStringLiteral("made %1 file(s) and folder(s) in %2 the user's alone").arg(repair.changed).arg(folder));
    }
    if (repair.failed > 0) {
      _error(kBootTag, QStringLiteral("could not make %1 file(s) or folder(s) in %2 the user's alone")
                           .arg(repair.failed)
                           .arg(folder));
    }
  });
}

// SQLite's quick check reads the whole library (seconds at 100,000 items, longer from a cold
// disk), so it runs after the first frame, on a worker, through a read-only connection of its
// own. A damaged library is not repaired or replaced: the user is told, and decides.
void AppRoot::_startLibraryCheck() {
  const QString path = _store ? _store->path() : QString();
  if (path.isEmpty()) return;  // a library in memory
  _startJob(QStringLiteral("library check"), [this, path]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const QStringList problems = co_await runOnWorkerRethrowing([path] { return DatabaseService::quickCheck(path); });
    if (!guard || problems.isEmpty()) co_return;
    _error(kBootTag, QStringLiteral("the library %1 is damaged (it is used as it is, unchanged): %2")
                         .arg(path, problems.join(QStringLiteral("; "))));
    if (_options.libraryDamaged) {
      _options.libraryDamaged(path);
    } else {
      showLibraryDamageNotice(_rootWidget ? _rootWidget->window() : nullptr, path);
    }
  });
}

QCoro::Task<void> AppRoot::_boot() {
  QPointer<AppRoot> guard(this);
  const AppFolders& folders = _options.folders;

  // 1.
  QPixmapCache::setCacheLimit(kImageCacheKiB);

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

  // 4.
  _store = co_await DatabaseService::open(folders, _clock);
  if (!guard) co_return;
  _note(QStringLiteral("store.open"));
  _info(kBootTag, QStringLiteral("library open at %1 (schema %2, %3 item(s))")
                      .arg(_store->path())
                      .arg(_store->userVersion())
                      .arg(_store->countMedia()));
  _startOwnerOnlyRepair();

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

  // 8-9. Orphans go before the device id is read, so that the id is never made for a library
  // that is being emptied.
  const StartupRowPass rowPass = co_await _pruneAndRebaseRows();
  if (!guard) co_return;
  const qint64 pruned = rowPass.pruned;
  if (pruned > 0) _info(kBootTag, QStringLiteral("pruned %1 orphan media row(s) at boot").arg(pruned));
  _note(QStringLiteral("store.pruneOrphanMedia"));
  const QString deviceId = _store->getOrCreateDeviceId();
  _note(QStringLiteral("store.deviceId"));

  // 10.
  _checkFingerprintBackfill();

  // 11-12. The client asks the session for the current token on every call.
  const QString baseUrl = _options.cloudBaseUrl.isEmpty() ? defaultCloudBaseUrl() : _options.cloudBaseUrl;
  _api = std::make_unique<ApiService>(baseUrl, [this]() -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> token = _auth ? _auth->token() : std::nullopt;
    co_return token;
  });
  _auth = std::make_unique<AuthService>(
      *_api, *_store, *_secureStorage,
      [this]() -> QCoro::Task<void> { co_await wipeLibraryForAccountSwitch(*_store, _options.folders); }, _clock);
  co_await _auth->init();
  if (!guard) co_return;
  _wasSignedInForEncoder = _auth->isAuthenticated();
  // Signing out releases the text encoder; the next search service spawns a fresh one.
  connect(_auth.get(), &AuthService::changed, this, [this] {
    const bool signedIn = _auth->isAuthenticated();
    if (_wasSignedInForEncoder && !signedIn) {
      _startJob(QStringLiteral("encoder release at sign-out"), [this] { return _encoderHolder.disposeCurrent(); });
    }
    _wasSignedInForEncoder = signedIn;
  });
  // Whether a session is there and where the service is, never whose it is: log files travel.
  _info(QStringLiteral("auth"), QStringLiteral("%1; cloud service at %2")
                                    .arg(_auth->isAuthenticated() ? QStringLiteral("signed in")
                                                                  : QStringLiteral("signed out"),
                                         _api->baseUrl()));
  _note(_auth->isAuthenticated() ? QStringLiteral("auth.init:signedIn") : QStringLiteral("auth.init:signedOut"));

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

  // 15. Rows synced in an older cloud format are sent again (a changed folder inclusion is pushed
  // with the cloud's start-up work, once the cloud mode is known to be on).
  co_await _rearmCloudSyncedRows();
  if (!guard) co_return;
  _note(QStringLiteral("cloudResync"));

  // 16. The store opened inside the application folder, so it is there.
  _breadcrumb->setFolder(folders.appFolder());
  // Built and attached as on every host; this one never suspends the application, so their gate
  // answers no and they do nothing.
  const auto suspendingHost = [] { return false; };
  _uploadRelay = std::make_unique<UploadRelayService>(folders.appFolder(), suspendingHost);
  _overnightRitual = std::make_unique<OvernightRitualService>(suspendingHost);
  _liveActivity = std::make_unique<LiveActivityService>(suspendingHost);
  _uploadRelay->attach(_host);
  _overnightRitual->attach(_host);
  _liveActivity->attach(_host);

  // 17. The picture work's memory stays within the thumbnails' pixel budget, whatever the threads.
  returnLargeAllocationsToTheSystem();
  _thumbnails = std::make_unique<ThumbnailService>(folders.thumbnailsFolder(), defaultHeicDecoder(), _clock);
  // The rows were rebased in the prune's pass; the line keeps its place among the start's.
  const qint64 rebased = rowPass.rebased;
  if (rebased > 0) {
    _info(kBootTag, QStringLiteral("thumbnail paths: rebased %1 stale row(s) onto the current container").arg(rebased));
  }
  _note(QStringLiteral("thumbnails.heal"));
  // The backfill hashes the thumbnails the rows point to, so it starts once they point to where
  // the thumbnails are; started earlier it would find none after a move of the data folder and
  // mark itself done with those rows unhashed for good.
  _startFingerprintBackfill();
  const bool hasFolders = _store->countScanFolders() > 0;

  // 18.
  if (hasFolders) {
    _startJob(QStringLiteral("thumbnail sweep"), [this]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      // The set of every item's hash is read on a worker through a connection of its own: at
      // 100,000 items building it takes longer than the rest of the start-up, which would keep
      // the first frame waiting on this thread.
      const QString databasePath = _store->path();
      QSet<QString> hashes = co_await runOnWorkerRethrowing(
          [databasePath] { return DatabaseService::readAllMediaFileHashes(databasePath); });
      if (!guard) co_return;
      const int removed = co_await _thumbnails->sweepOrphanThumbnails(std::move(hashes));
      if (!guard) co_return;
      if (removed > 0) {
        _info(kBootTag, QStringLiteral("thumbnail sweep: removed %1 orphan cache entrie(s)").arg(removed));
      }
    });
  }

  // 20. The query text model and the GeoNames table, proven once and then known by their stamps;
  // each folder is made when its download first writes into it.
  {
    ModelDownloadService::Options download;
    DatabaseService* store = _store.get();
    download.readVerifyStamp = [store](const QString& key) { return store->getModelVerifyStamp(key); };
    download.writeVerifyStamp = [store](const QString& key, const QString& value) {
      store->setModelVerifyStamp(key, value);
    };
    download.timers = _timers;
    download.clock = &_clock;
    const QString storeUrl = _options.modelStoreUrl.isEmpty() ? defaultModelStoreUrl() : _options.modelStoreUrl;
    _textModel = makeModelDownload(model_files::textEncoder(), folders.modelsFolder(), storeUrl, download);
    _placeTable = makeModelDownload(model_files::placeTable(), folders.dataFolder(), storeUrl, std::move(download));
  }
  {
    ModelDownloadService::Options download;
    download.timers = _timers;
    download.clock = &_clock;
    _faceModels = std::make_unique<FaceModelService>(
        folders.modelsFolder(), _options.modelStoreUrl.isEmpty() ? defaultModelStoreUrl() : _options.modelStoreUrl,
        std::move(download));
  }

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
  _faceClustering = std::make_unique<FaceClusteringService>(*_store, _clock);
  _buildFaceQueue();
  co_await _startWatcher();
  if (!guard) co_return;

  // 28. Cloud sync first: the repairs hand it the photos they turned.
  _buildCloudSync();
  if (hasFolders) _startRepairs();

  // 30. After the one-time repairs have started, so that no caption run reads a thumbnail that
  // a repair is about to rewrite before the repair has claimed it.
  _buildCaptions();

  // 31. Captions for every user (the controller itself asks whether they are wanted); places,
  // then trips and relationships, then entities for a signed-in user, without waiting. This is
  // the first of the enrichment runs that every scan and burst of watcher changes asks for.
  if (_auth->isAuthenticated()) {
    co_await _fetchCloudStatus();
    if (!guard) co_return;
  }
  _captions->refresh();
  _note(QStringLiteral("captions.refresh"));
  _requestEnrichment(EnrichmentRequest::now);

  // 29, 32. No cloud sync is built yet, so a finished batch only tells the people pages.
  _faceGate();

  // 33.
  _connectPolicyListeners();

  // 34. For every user, signed in or not.
  _startJob(QStringLiteral("resume of first scans"), [this] { return _indexer->resumeIncompleteInitialScans(); });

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
  _services = std::make_unique<AppServices>(AppServices{
      folders, *_options.clock, _host, *_store, *_auth, *_onboarding, *_terms, *_indexer, *_api, _api->isOnline(), *_appPassword,
      *_privateMode, *_analytics, *_mediaLoader, *_rotationCorrection, *_speechModels, *_transcription,
      *_watcher, *_watcherIndexUpdater, *_thumbnails,
      *_photoKit, *_faceDataVersion, *_pendingFirstSearch, _cloudStatus, [this] { return isTextModelDownloaded(); },
      [this] { return downloadTextModel(); }, [this] { return createSearchService(); },
      [this] { _startJob(QStringLiteral("face models and backlog"), [this] { return ensureFaceModelsAndDrain(); }); },
      _cloudSync.get(),
      [this] {
        if (_captions) _captions->refresh();
      }});
  _services->versionText = _options.versionText;
  _services->runRotationProbe = [this] { return runRotationProbe(); };
  _services->deepLinks = _options.deepLinks;
  _services->scanEnded = [this] { _requestEnrichment(EnrichmentRequest::now); };
  QWidget* root = _options.rootWidget ? _options.rootWidget(*_services) : nullptr;
  _rootWidget = root;
  _note(QStringLiteral("runApp"));
  _host.runApp(root);
  _host.addFirstFrameCallback([guard] {
    if (!guard) return;
    guard->_note(QStringLiteral("firstFrame"));
    guard->_info(kBootTag, QStringLiteral("first frame"));
    guard->_startLibraryCheck();
  });
  (void)deviceId;
  emit started();
}

// The prune and the rebase of thumbnail paths each read every media row, seconds in a large
// library: they run in one pass on a worker through a store of their own on the same file while
// this thread turns its loop, the rebase after the prune so that it never rewrites a doomed row.
// That store opens only the library this start opened: a file removed or replaced meanwhile is
// an error, never a new or migrated library. A library in memory has no second connection and
// is small: it is done here.
QCoro::Task<AppRoot::StartupRowPass> AppRoot::_pruneAndRebaseRows() {
  const QString thumbnails = _options.folders.thumbnailsFolder();
  const StartupRowPass done = co_await useLibraryOffThread(
      *_store,
      [thumbnails](DatabaseService& store) {
        const qint64 pruned = store.pruneOrphanMedia(thumbnails);
        return StartupRowPass{pruned, store.healThumbnailPathPrefixes(thumbnails)};
      },
      OffThreadLibrary{
          .access = DatabaseService::Access::readWrite, .clock = _options.clock, .priority = kPromptWorkPriority});
  co_return done;
}

// The re-arm counts the synced rows (every row) the first time, like the prune above.
QCoro::Task<void> AppRoot::_rearmCloudSyncedRows() {
  const bool rearmed = co_await useLibraryOffThread(
      *_store,
      [](DatabaseService& store) {
        rearmCloudSyncedRows(store);
        return true;
      },
      OffThreadLibrary{
          .access = DatabaseService::Access::readWrite, .clock = _options.clock, .priority = kPromptWorkPriority});
  (void)rearmed;
}

QCoro::Task<void> AppRoot::_restoreBookmarks() {
  // Only sandboxed platforms keep bookmarks; here none is ever stored, so this finds nothing.
  PlatformBookmarkService bookmarks;
  for (const ScanFolder& folder : _store->listScanFolders()) {
    if (folder.isPhotoKitLibrary() || !folder.id || !folder.bookmarkData) continue;
    std::optional<BookmarkAccess> access = co_await bookmarks.resolveAndStart(*folder.bookmarkData);
    if (access) {
      _info(kBootTag, QStringLiteral("bookmark restored: %1").arg(folder.path));
    } else {
      _error(kBootTag, QStringLiteral("bookmark resolve failed for %1").arg(folder.path));
    }
  }
  _note(QStringLiteral("bookmarks.restore"));
}

void AppRoot::_checkFingerprintBackfill() {
  _note(QStringLiteral("fingerprintBackfill.check"));
  if (_store->isFingerprintBackfillDone()) return;
  const qint64 pending = _store->countMediaNeedingFingerprintBackfill();
  if (pending == 0) {
    _store->setFingerprintBackfillDone();
    return;
  }
  _info(kBootTag, QStringLiteral("fingerprint backfill: %1 row(s) pending").arg(pending));
  _fingerprintBackfillPending = pending;
}

void AppRoot::_startFingerprintBackfill() {
  if (_fingerprintBackfillPending == 0) return;
  const qint64 pending = std::exchange(_fingerprintBackfillPending, 0);
  _startJob(QStringLiteral("fingerprint backfill"), [this, pending]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const qint64 hashed = co_await runFingerprintBackfill(*_store);
    if (!guard) co_return;
    _info(kBootTag, QStringLiteral("fingerprint backfill: hashed %1 of %2").arg(hashed).arg(pending));
  });
}

void AppRoot::_buildWatcher() {
  _watcherTransport = _options.watcherTransport ? _options.watcherTransport() : inProcessWatcherTransport();
  _settleTimers = std::make_unique<SettleTimerSource>();
  _watcher = std::make_unique<WatcherService>(*_watcherTransport, *_settleTimers);
  ApiService& api = *_api;
  _watcherIndexUpdater = std::make_unique<WatcherIndexUpdater>(
      [&api](std::vector<QByteArray> jpegs) { return api.embed(std::move(jpegs)); }, *_store, *_thumbnails, _clock);

  // Subscriptions come before the watcher starts, so no event is missed.
  connect(_watcher.get(), &WatcherService::settled, this, [this](const WatcherEvent& event) {
    QString line = kindName(event.kind) + QStringLiteral(": ") + event.path;
    if (event.kind == WatcherEventKind::moved) line += QStringLiteral(" from ") + event.from;
    _info(QStringLiteral("watcher"), line);
    // The updater's queue keeps what waits within its budget.
    _watcherIndexUpdater->enqueue(event);
  });
  // Photos left without their embedding in a storm are pending uploads: the policy decides.
  connect(_watcherIndexUpdater.get(), &WatcherIndexUpdater::embeddingsDeferred, this,
          [this] { _indexer->requestPolicyPass(); });
  connect(_watcherIndexUpdater.get(), &WatcherIndexUpdater::indexed, this, [this](const WatcherIndexEvent& event) {
    if (std::holds_alternative<WatcherIndexProgress>(event)) return;
    QString line = typeName(event) + QStringLiteral(": ") + pathOf(event);
    if (const auto* skipped = std::get_if<WatcherIndexSkipped>(&event)) {
      line += QStringLiteral(" reason=") + skipped->reason;
    }
    if (const auto* failed = std::get_if<WatcherIndexFailed>(&event)) {
      line += QStringLiteral(" err=") + failed->error;
    }
    if (const auto* moved = std::get_if<WatcherIndexMoved>(&event)) {
      line += QStringLiteral(" from=") + moved->from + QStringLiteral(" rows=") + QString::number(moved->count);
    }
    _info(QStringLiteral("index"), line);
    // A failed single update is left to the policy pass, which catches the library up.
    if (std::holds_alternative<WatcherIndexFailed>(event)) _indexer->requestPolicyPass();
    _enrichAfterWatcherChange(event);
    std::optional<qint64> changed;
    if (const auto* added = std::get_if<WatcherIndexAdded>(&event)) changed = added->mediaId;
    if (const auto* updated = std::get_if<WatcherIndexUpdated>(&event)) changed = updated->mediaId;
    if (changed && _store->isFaceClusteringEnabled()) {
      const qint64 mediaId = *changed;
      _startJob(QStringLiteral("face enqueue"), [this, mediaId] { return _enqueueForFaces(mediaId); });
    }
    if (changed && _store->isVideoTranscriptionEnabled()) {
      const qint64 mediaId = *changed;
      _startJob(QStringLiteral("transcription enqueue"), [this, mediaId] { return _enqueueForTranscription(mediaId); });
    }
  });
  _note(QStringLiteral("watcher"));
}

void AppRoot::_buildIndexer() {
  BackgroundIndexer::Callbacks jobs;
  // Each scan runs a fresh pipeline over its one folder.
  jobs.scanFolder = [this](QString path) -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    PipelineService pipeline(*_store, *_thumbnails, *_metadata, *_frameExtractor, _clock);
    std::exception_ptr failure;
    try {
      co_await scanFolderWithPipeline(pipeline, path);
    } catch (...) {
      failure = std::current_exception();
    }
    // What the scan indexed, also before a failure, gains its places, trips and entities.
    if (guard) _requestEnrichment(EnrichmentRequest::now);
    if (failure) std::rethrow_exception(failure);
  };
  jobs.watcherRefresh = makeWatcherRefresh(
      *_store, [this] { return _watcher->stop(); }, [this](QStringList paths) { return _watcher->start(paths); });
  jobs.lifecycleState = [this]() -> std::optional<QString> {
    if (!_lifecycleState) return std::nullopt;
    return lifecycleName(*_lifecycleState);
  };
  // Each automatic upload is a run of its own; its events tick the indexer's progress.
  jobs.upload = [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    QString networkKind = QStringLiteral("unknown");
    try {
      QString reported = co_await _photoKit->networkStatus();
      networkKind = reported;
    } catch (...) {
      // The deferral only concerns a metered network; not knowing the kind means no deferral.
    }
    if (!guard) co_return;
    co_await runAutomaticUpload(*_api, *_store, *_thumbnails, *_timers, _clock, networkKind,
                                [guard](const UploadEvent&) {
                                  if (guard) guard->_indexer->noteUploadEvent();
                                });
  };
  jobs.transcription = [this] { return runTranscription(); };
  // Before the caption controller is built (after the one-time repairs) a refresh does nothing.
  jobs.captionRefresh = [this] {
    if (_captions) _captions->refresh();
  };
  _indexer = std::make_unique<BackgroundIndexer>(*_store, std::move(jobs), _clock);
  _note(QStringLiteral("indexer"));
}

void AppRoot::_buildTranscription() {
  const AppFolders& folders = _options.folders;
  ModelDownloadService::Options download;
  download.timers = _timers;
  download.clock = &_clock;
  _speechModels = std::make_unique<WhisperModelService>(
      folders.modelsFolder(), _options.modelHubUrl.isEmpty() ? defaultModelHubUrl() : _options.modelHubUrl,
      std::move(download));
  WorkerEnvironment workers;
  workers.liveCounts = &_workerCounts;
  workers.timers = _timers;
  _speechWorkers = std::make_unique<WhisperTranscriptionProcess>(
      std::move(workers), BundledAssetLocations::ofThisProcess(),
      _options.onnxRuntimeLibrary.empty() ? defaultOnnxRuntimeLibraryPath() : _options.onnxRuntimeLibrary);
  _audioExtractor = _options.audioExtractor
                        ? _options.audioExtractor()
                        : std::make_unique<FfmpegAudioExtractor>(FfmpegTools::standard(), FfmpegRunner());
  _transcriptionQueue = std::make_unique<TranscriptionQueue>(*_timers);

  AnalyticsService* analytics = _analytics.get();
  PhotoKitGateway* photoKit = _photoKit.get();
  TranscriptionPipelineService::Environment environment;
  environment.clock = &_clock;
  environment.timers = _timers;
  _transcription = TranscriptionPipelineService::production(
      [analytics](const QString& event, const QJsonObject& properties) { analytics->track(event, properties); },
      *_audioExtractor, *_store, _speechModels->decoderModelPath(), _speechModels->encoderModelPath(),
      [photoKit](MediaItem item) -> QCoro::Task<std::optional<QString>> {
        if (item.source != QStringLiteral("photokit")) co_return item.filePath;
        if (!item.assetLocalId) co_return std::nullopt;
        std::optional<QString> path = co_await photoKit->videoAssetPath(*item.assetLocalId);
        co_return path;
      },
      *_speechWorkers, std::move(environment));

  // After the breadcrumb's and the encoder's observers: the breadcrumb is written first.
  _lifecycleObservers.push_back(_host.addLifecycleObserver([this](engine::LifecycleState state) {
    if (state != engine::LifecycleState::detached) return;
    _startJob(QStringLiteral("transcription shutdown"), [this] { return _transcription->shutdown(); });
  }));
  _breadcrumb->registerProbe(QStringLiteral("transcription_running"),
                             [this] { return QJsonValue(_transcription->isRunning()); });
  // Subscribed before the models are looked at, so that no batch is missed.
  connect(_transcriptionQueue.get(), &TranscriptionQueue::batch, this, [this](const QList<qint64>&) {
    _startJob(QStringLiteral("transcription"), [this] { return runTranscription(); });
  });
  _note(QStringLiteral("transcription"));
  _startJob(QStringLiteral("speech models and transcription"), [this] { return _ensureSpeechModelsAndResume(); });
}

QCoro::Task<void> AppRoot::_ensureSpeechModelsAndResume() {
  QPointer<AppRoot> guard(this);
  if (!_store->isVideoTranscriptionEnabled()) co_return;
  const bool cached = co_await _speechModels->areModelsCached();
  if (!guard) co_return;
  if (!cached) {
    _info(kTranscriptionTag, QStringLiteral("model cache incomplete at boot — resuming download"));
    try {
      // A download that ends with its failure event counts as ended: the models stay incomplete,
      // so nothing is transcribed, and the next start tries again.
      auto events = _speechModels->downloadAll();
      auto it = co_await events.begin();
      while (it != events.end()) co_await ++it;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (guard) {
        _error(kTranscriptionTag,
               QStringLiteral("model download failed: %1 (will retry next boot)").arg(errorText(failure)));
      }
      co_return;
    }
    if (!guard) co_return;
    _info(kTranscriptionTag, QStringLiteral("model download complete"));
  }
  co_await runTranscription();
}

QCoro::Task<void> AppRoot::runTranscription() {
  QPointer<AppRoot> guard(this);
  if (!_store->isVideoTranscriptionEnabled()) co_return;
  const bool cached = co_await _speechModels->areModelsCached();
  if (!guard || !cached) co_return;
  const TranscriptionDrainResult drained = co_await _transcription->drain();
  if (!guard) co_return;
  if (drained.transcribed + drained.skipped > 0) {
    _info(kTranscriptionTag, QStringLiteral("drain: %1 transcribed, %2 skipped, %3 remaining")
                                 .arg(drained.transcribed)
                                 .arg(drained.skipped)
                                 .arg(drained.remaining));
  }
  if (drained.remaining > 0 && !_transcriptionRedrain) {
    _transcriptionRedrain = _timers->startSingleShot(kTranscriptionRedrainMs, [this] {
      _transcriptionRedrain.reset();
      _startJob(QStringLiteral("transcription re-drain"), [this] { return runTranscription(); });
    });
  }
}

QCoro::Task<void> AppRoot::_enqueueForTranscription(qint64 mediaId) {
  QPointer<AppRoot> guard(this);
  const std::optional<MediaItem> item = _store->getMediaById(mediaId);
  if (!item || item->mediaType != QStringLiteral("video")) co_return;
  const bool cached = co_await _speechModels->areModelsCached();
  if (!guard || !cached) co_return;
  _transcriptionQueue->enqueue(mediaId);
}

// ---- face work

void AppRoot::_buildFaceQueue() {
  _faceWorkers = std::make_unique<FaceWorkerContext>();
  _faceWorkers->environment.liveCounts = &_workerCounts;
  _faceWorkers->environment.timers = _timers;
  if (!_options.onnxRuntimeLibrary.empty()) _faceWorkers->runtimeLibrary = _options.onnxRuntimeLibrary;
  _faceWorkers->clock = &_clock;
  _faceClusterer = std::make_unique<QueueClustering>(*_faceClustering);
  FaceProcessingQueue::Logs logs;
  logs.info = [this](const std::string& line) {
    const auto [tag, message] = splitTaggedLine(line);
    _info(tag, message);
  };
  logs.error = [this](const std::string& line) {
    const auto [tag, message] = splitTaggedLine(line);
    _error(tag, message);
  };
  _faceQueue = FaceProcessingQueue::production(
      *_faceClusterer, *_store, _faceModels->detectorModelPath().toStdString(),
      _faceModels->embedderModelPath().toStdString(), *_thumbnails, *_faceWorkers, *_timers, std::move(logs));
  // After the transcription's observer: the engine informs them in the order they were added.
  _lifecycleObservers.push_back(_host.addLifecycleObserver([this](engine::LifecycleState state) {
    if (state != engine::LifecycleState::detached) return;
    _startJob(QStringLiteral("face queue dispose"), [this] { return _faceQueue->dispose(); });
  }));
  _note(QStringLiteral("faceQueue"));
}

QCoro::Task<RotationProbeResult> AppRoot::runRotationProbe() {
  QPointer<AppRoot> guard(this);
  if (!_store->isFaceClusteringEnabled() || !_faceQueue || !_faceModels || _faceQueue->isBusy()) {
    co_return RotationProbeResult{};
  }
  // The queue starts no batch while the probe holds a detector of its own.
  const bool wasPaused = _faceQueue->isPaused();
  _faceQueue->setClusteringActive(true);
  RotationProbeResult result;
  std::exception_ptr failure;
  std::unique_ptr<FaceDetectionService> detector;
  try {
    std::unique_ptr<FaceDetectionService> spawned = co_await FaceDetectionService::spawn(
        *_store, _faceModels->detectorModelPath().toStdString(), *_thumbnails, *_faceWorkers);
    detector = std::move(spawned);
  } catch (const FaceDetectionLoadException& error) {
    if (guard) _error(kFaceTag, QStringLiteral("sideways probe: the face detector did not start: ") +
                                    QString::fromUtf8(error.what()));
  }
  if (detector && guard) {
    FaceDetectionService* faces = detector.get();
    RotationProbeService probe(*_store, *_thumbnails, [faces](QByteArray jpeg) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
      const std::vector<DetectedFace> found = co_await faces->detect(std::move(jpeg));
      std::vector<ProbeFaceDetection> scores;
      for (const DetectedFace& face : found) scores.push_back({face.score});
      co_return scores;
    });
    try {
      const RotationProbeResult probed = co_await probe.run();
      result = probed;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (detector) co_await detector->dispose();
  if (guard && !wasPaused) guard->_faceQueue->setClusteringActive(false);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

void AppRoot::_faceGate() {
  // Subscribed before the gate's work starts, so that no finished batch goes unannounced.
  connect(_faceQueue.get(), &FaceProcessingQueue::faceBatchCompleted, _faceDataVersion.get(), &CounterNotifier::bump);
  const bool signedIn = _auth->isAuthenticated();
  const bool enabled = _store->isFaceClusteringEnabled();
  _info(kPolicyTag, QStringLiteral("face gate: authed=%1 flagEnabled=%2").arg(yesNo(signedIn), yesNo(enabled)));
  _note(QStringLiteral("faceGate"));
  if (signedIn && enabled) {
    _startJob(QStringLiteral("face models and backlog"), [this] { return ensureFaceModelsAndDrain(); });
  }
}

QCoro::Task<void> AppRoot::ensureFaceModelsAndDrain() {
  QPointer<AppRoot> guard(this);
  if (!_store->isFaceClusteringEnabled()) co_return;

  // 1. A download that ends with its failure event counts as ended: the queue's workers then
  // fail to load and leave their photos for the next start.
  const bool cached = co_await _faceModels->areModelsCached();
  if (!guard) co_return;
  _info(kFaceTag, QStringLiteral("face models cached=%1").arg(yesNo(cached)));
  if (!cached) {
    _info(kFaceTag, QStringLiteral("downloading face models"));
    try {
      auto events = _faceModels->downloadAll();
      auto it = co_await events.begin();
      while (it != events.end()) co_await ++it;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (guard) _error(kFaceTag, QStringLiteral("face model download failed: %1").arg(errorText(failure)));
      co_return;
    }
    if (!guard) co_return;
  }

  // 2. Faces that cannot be real would only make people of their own.
  const qint64 tiny = _store->deleteTinyFaces();
  if (tiny > 0) _info(kFaceTag, QStringLiteral("swept %1 tiny faces (bbox area < 0.5%)").arg(tiny));
  const qint64 implausible = _store->deleteImplausibleFaces();
  if (implausible > 0) {
    _info(kFaceTag, QStringLiteral("swept %1 implausible faces (icon-scale image or sub-20px bbox)").arg(implausible));
  }
  _store->refreshAllFaceClusterCounts();

  // 3-4. Regroup when the sweeps or faces outside every person changed the picture; seed when
  // there are no people yet.
  FaceClusterOptions every;
  every.minPhotos = 0;
  const bool hasClusters = !_store->getAllFaceClusters(every).empty();
  bool regrouped = false;
  if (hasClusters) {
    const qint64 orphans = _store->countOrphanFacesNeedingPromotion();
    if (orphans > 0 || tiny > 0 || implausible > 0) {
      _info(kFaceTag, QStringLiteral("%1 orphan faces + %2 tiny + %3 implausible faces swept; re-clustering")
                          .arg(orphans)
                          .arg(tiny)
                          .arg(implausible));
      try {
        const FaceClusteringSummary summary = co_await _faceClustering->runFullClustering();
        if (!guard) co_return;
        _info(kFaceTag, QStringLiteral("re-clustered: %1 multi-face + %2 singletons")
                            .arg(summary.clusterCount)
                            .arg(summary.noiseCount));
        regrouped = true;
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!guard) co_return;
        _error(kFaceTag, QStringLiteral("re-cluster failed: %1").arg(errorText(failure)));
      }
    }
  } else {
    _info(kFaceTag, QStringLiteral("no clusters yet; running full clustering seed"));
    try {
      const FaceClusteringSummary summary = co_await _faceClustering->runFullClustering();
      if (!guard) co_return;
      _info(kFaceTag, QStringLiteral("seeded %1 clusters (%2 assigned, %3 noise)")
                          .arg(summary.clusterCount)
                          .arg(summary.assignedCount)
                          .arg(summary.noiseCount));
      regrouped = true;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (!guard) co_return;
      _error(kFaceTag, QStringLiteral("runFullClustering failed: %1").arg(errorText(failure)));
    }
  }
  if (regrouped) _faceDataVersion->bump();

  // 5-6.
  const std::vector<qint64> backlog = _store->getMediaMissingFaceDetection(kFaceBacklogLimit);
  _info(kFaceTag, QStringLiteral("face backlog: %1 photos").arg(backlog.size()));
  if (!backlog.empty()) {
    _info(kFaceTag, QStringLiteral("enqueueing %1 backlog photos for face processing").arg(backlog.size()));
    for (const qint64 mediaId : backlog) _faceQueue->enqueue(mediaId);
  }
  co_await _faceQueue->drainEmbeddingBacklogAndMaybeRecluster();
}

void AppRoot::_buildCloudSync() {
  EntityEnrichmentService* entities = _entities.get();
  // A caption taken over from the cloud is read for its entities, as one made here would be.
  _cloudSync = std::make_unique<CloudSyncService>(
      *_api, _captionEvents.get(), *_store, *_thumbnails, nullptr, *_timers, [this, entities](qint64 mediaId) {
        _startJob(QStringLiteral("entities of a pulled caption"),
                  [entities, mediaId]() -> QCoro::Task<void> { co_await entities->extractSingle(mediaId); });
      });
  connectCloudSyncSources(*_cloudSync, CloudSyncSources{_watcherIndexUpdater.get(), _transcription.get(), _faceQueue.get()});
  _note(QStringLiteral("cloudSync"));
}

RepushCallback AppRoot::_cloudRepush() {
  CloudSyncService* sync = _cloudSync.get();
  return [sync](QString fileHash) -> QCoro::Task<void> { co_await sync->deleteFromCloud(std::move(fileHash)); };
}

void AppRoot::_buildCaptions() {
  ApiService* api = _api.get();
  DatabaseService* store = _store.get();
  const ThumbnailService* thumbnails = _thumbnails.get();
  TimerSource* timers = _timers;
  // Without cloud sync the cloud mode is what the start-up fetch reported; none counts as off.
  _captions = std::make_unique<CaptionController>(
      *_api, *_captionEvents, [this] { return _cloudSync && _cloudSync->isCloudEnabled(); },
      [store] { return store->isAiIntegrationEnabled(); },
      [api, store, thumbnails, timers] {
        // With only the cloud mode on, what the user shares with the cloud is all it may see.
        const CaptionScope scope = store->isAiIntegrationEnabled() ? CaptionScope::publicPart : CaptionScope::cloudShared;
        return std::make_unique<CaptionService>(*api, *store, *thumbnails, *timers, scope);
      },
      *_timers);
  _breadcrumb->registerProbe(QStringLiteral("caption_running"), [this] { return QJsonValue(_captions->isRunning()); });
  _note(QStringLiteral("captionController"));
}

QCoro::Task<void> AppRoot::_enqueueForFaces(qint64 mediaId) {
  QPointer<AppRoot> guard(this);
  // Without the models a batch could only fail; the photo waits in the backlog instead.
  const bool cached = co_await _faceModels->areModelsCached();
  if (!guard || !cached) co_return;
  _faceQueue->enqueue(mediaId);
}

UploadRunSession AppRoot::startUpload() {
  return UploadRunSession::start(std::make_shared<UploadService>(*_api, *_store, *_thumbnails, *_timers, _clock));
}

void AppRoot::_bootUploadDecision() {
  _startJob(QStringLiteral("boot upload check"), [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const qint64 pending = co_await _countPendingUploads();
    if (guard) _decideBootUpload(pending);
  });
}

// The count steps through every item and the vectors' index, like the prune above.
QCoro::Task<qint64> AppRoot::_countPendingUploads() {
  const qint64 pending = co_await useLibraryOffThread(
      *_store,
      [](DatabaseService& store) { return store.countMediaMissingEmbedding(DatabaseService::kSearchModelId); },
      OffThreadLibrary{.clock = _options.clock, .priority = kPromptWorkPriority});
  co_return pending;
}

void AppRoot::_decideBootUpload(qint64 pending) {
  const UploadPolicy policy = _store->getUploadPolicy();
  if (pending == 0) return;
  const QString policyName = uploadPolicyName(policy);
  if (!shouldStartAutomaticUpload(policy, pending)) {
    _info(kPolicyTag, QStringLiteral("%1 pending; awaiting manual upload (policy=%2, threshold=%3)")
                          .arg(pending)
                          .arg(policyName)
                          .arg(kAutoUploadThreshold));
    return;
  }
  _info(kPolicyTag, QStringLiteral("auto-uploading %1 pending (policy=%2)").arg(pending).arg(policyName));
  auto session = std::make_shared<UploadRunSession>(startUpload());
  _startJob(QStringLiteral("boot upload"), [this, session]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    // The events only matter to a screen; here the run is left to do its work.
    try {
      auto it = co_await session->events.begin();
      while (it != session->events.end()) co_await ++it;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (guard) _error(kPolicyTag, QStringLiteral("upload error: %1").arg(errorText(failure)));
    }
  });
}

QStringList AppRoot::_watchedFolders() {
  QStringList paths;
  for (const ScanFolder& folder : _store->listScanFolders()) {
    if (!folder.isPhotoKitLibrary()) paths << folder.path;
  }
  return paths;
}

QCoro::Task<void> AppRoot::_startWatcher() {
  QPointer<AppRoot> guard(this);
  const QStringList paths = _watchedFolders();
  if (paths.isEmpty()) co_return;
  co_await _watcher->start(paths);
  if (!guard) co_return;
  _note(QStringLiteral("watcher.start"));
  // Changes made while the application was not running: the folders whose first scan is done
  // are brought in step (the others are scanned again by the resumption of first scans).
  const QStringList unfinished = _store->getFoldersNeedingInitialScan();
  QStringList caughtUp;
  for (const QString& path : paths) {
    if (!unfinished.contains(path)) caughtUp << path;
  }
  if (!caughtUp.isEmpty()) {
    _startJob(QStringLiteral("watcher catch-up"), [this, caughtUp]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      QElapsedTimer took;
      took.start();
      _info(QStringLiteral("watcher"), QStringLiteral("catch-up of %1 folder(s) started").arg(caughtUp.size()));
      co_await _watcherIndexUpdater->catchUp(caughtUp);
      if (!guard) co_return;
      _info(QStringLiteral("watcher"), QStringLiteral("catch-up done in %1 ms").arg(took.elapsed()));
    });
  }
}

void AppRoot::_startRepairs() {
  if (!_store->isHeicOrientationRepairWindowsDone()) {
    _startJob(QStringLiteral("heic orientation repair"), [this]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      HeicOrientationBackfill repair(
          *_store, *_thumbnails, [this] { return _store->isHeicOrientationRepairWindowsDone(); },
          [this] { _store->setHeicOrientationRepairWindowsDone(); }, _cloudRepush());
      const HeicOrientationBackfillResult result = co_await repair.runIfNeeded();
      if (!guard) co_return;
      if (result.candidates > 0) {
        _info(kBootTag, QStringLiteral("heic orientation repair (windows): %1 repaired, %2 skipped of %3 candidate(s)")
                            .arg(result.repaired)
                            .arg(result.skipped)
                            .arg(result.candidates));
      }
    });
  }
  if (!_store->isThumbnailExifSweepDone()) {
    _startJob(QStringLiteral("thumbnail exif sweep"), [this]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      ThumbnailExifSweep sweep(*_store, ThumbnailExifSweep::kDefaultQuality);
      const ThumbnailExifSweepResult result = co_await sweep.runIfNeeded();
      if (!guard) co_return;
      if (result.scanned > 0) {
        _info(kBootTag, QStringLiteral("thumbnail exif sweep: %1 scrubbed, %2 skipped of %3 scanned")
                            .arg(result.scrubbed)
                            .arg(result.skipped)
                            .arg(result.scanned));
      }
    });
  }
}

QCoro::Task<void> AppRoot::_fetchCloudStatus() {
  QPointer<AppRoot> guard(this);
  try {
    CloudStatus status = co_await _api->getCloudStatus();
    if (!guard) co_return;
    _cloudStatus = status;
    _note(QStringLiteral("cloudStatus"));
    startCloudStartupWork(status, *_cloudSync, *_api, *_store, QSysInfo::machineHostName(),
                          CloudStartupHooks{[this](const QString& name, std::function<QCoro::Task<void>()> job) {
                                              _startJob(name, std::move(job));
                                            },
                                            [this](const QString& tag, const QString& m) { _info(tag, m); },
                                            [this](const QString& tag, const QString& m) { _error(tag, m); }});
  } catch (const std::exception& error) {
    if (!guard) co_return;
    _error(kPolicyTag, QStringLiteral("cloud status hydrate failed: %1").arg(QString::fromUtf8(error.what())));
    _note(QStringLiteral("cloudStatus:failed"));
  }
}

void AppRoot::_connectPolicyListeners() {
  connect(_api.get(), &ApiService::onlineChanged, this, [this](bool online) {
    if (!online) return;
    _info(kPolicyTag, QStringLiteral("online recovered — draining backlog"));
    _indexer->requestPolicyPass();
  });
  // Only a change from signed out to signed in acts; the other start-up jobs wait for the next start.
  _wasSignedInForPolicy = _auth->isAuthenticated();
  connect(_auth.get(), &AuthService::changed, this, [this] {
    const bool signedIn = _auth->isAuthenticated();
    // The cloud mode is the account's: a session that ends (sign-out, account deletion) takes it
    // along, and a new one starts from what its own account says.
    if (!signedIn) {
      _cloudSync->setCloudEnabled(false);
      _captions->refresh();
    }
    if (!_wasSignedInForPolicy && signedIn) {
      _info(kPolicyTag, QStringLiteral("re-auth detected — re-applying policy"));
      _indexer->requestPolicyPass();
      _startJob(QStringLiteral("cloud status"), [this]() -> QCoro::Task<void> {
        QPointer<AppRoot> guard(this);
        co_await _fetchCloudStatus();
        if (guard) _captions->refresh();
      });
    }
    _wasSignedInForPolicy = signedIn;
  });
  _note(QStringLiteral("policyListeners"));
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

// ---- semantic search

QCoro::Task<bool> AppRoot::isTextModelDownloaded() {
  const bool downloaded = co_await _textModel->isDownloaded(true);
  co_return downloaded;
}

QCoro::AsyncGenerator<DownloadEvent> AppRoot::downloadTextModel() { return _textModel->download(); }

QCoro::Task<std::unique_ptr<SearchService>> AppRoot::createSearchService() {
  QPointer<AppRoot> guard(this);
  if (!_queryTokenizer) _queryTokenizer = loadQueryTokenizer(_host.assetsFolder());

  // At most one held encoder is live: the earlier one is shut down before the next starts.
  co_await _encoderHolder.disposeCurrent();
  if (!guard) throw std::runtime_error("the application is closing");
  const QString modelPath = _textModel->targetPath();
  std::shared_ptr<TextEncoderService> encoder =
      co_await TextEncoderService::spawn(modelPath.toStdString(), *_textEncoders);
  if (!guard) throw std::runtime_error("the application is closing");
  const TextEncoderProcess* process = _textEncoders.get();
  _encoderHolder.hold([encoder, process] { return disposeEncoder(encoder, process); });

  if (_flag(QStringLiteral("ZENTU_REPRO_ENCODE"))) {
    co_await _reproEncode(*encoder);
    if (!guard) throw std::runtime_error("the application is closing");
  }
  if (_flag(QStringLiteral("ZENTU_REPRO_LEAK"))) {
    co_await _reproLeak(modelPath);
    if (!guard) throw std::runtime_error("the application is closing");
  }
  std::unique_ptr<SearchService> search =
      co_await SearchService::load(*_store, makeQueryEncoder(_queryTokenizer, encoder), *_timers);
  co_return search;
}

QCoro::Task<void> AppRoot::_reproEncode(TextEncoderService& encoder) {
  QPointer<AppRoot> guard(this);
  const std::shared_ptr<const SigLIP2Tokenizer> tokenizer = _queryTokenizer;
  for (const char* phrase : {"sun", "sunset", "sunset over the water"}) {
    const std::vector<float> vector = co_await encodeText(encoder, *tokenizer, phrase);
    if (!guard) co_return;
    _info(kReproTag, QStringLiteral("encoded \"%1\" dim=%2").arg(QString::fromUtf8(phrase)).arg(vector.size()));
  }
}

QCoro::Task<void> AppRoot::_reproLeak(QString modelPath) {
  QPointer<AppRoot> guard(this);
  // A second encoder whose worker dies without releasing its session, as a crashed or stuck
  // worker would: its dispose must time out, kill it anyway and bring the live count back.
  std::unique_ptr<TextEncoderService> leaked =
      co_await TextEncoderService::spawn(modelPath.toStdString(), *_textEncoders);
  if (!guard) co_return;
  const std::vector<float> probe = co_await encodeText(*leaked, *_queryTokenizer, "leak probe");
  if (!guard) co_return;
  (void)probe;
  leaked->killWorkerForTest();
  co_await leaked->dispose(kLeakProbeDisposeMs);
  if (!guard) co_return;
  _info(kReproTag, QStringLiteral("leaked un-released ORT session (timeout-kill path simulated); live=%1")
                       .arg(_workerCounts.live(WorkerKind::TextEncoder)));
}

QCoro::Task<void> AppRoot::prepareToTerminate() {
  QPointer<AppRoot> guard(this);
  if (_breadcrumb) _breadcrumb->write();
  std::vector<TeardownRelease> releases;
  releases.push_back({QStringLiteral("encoder"), [this] { return _encoderHolder.disposeCurrent(); }});
  if (_transcription) {
    releases.push_back({QStringLiteral("transcription"), [this] { return _transcription->shutdown(); }});
  }
  if (_faceQueue) releases.push_back({QStringLiteral("face_queue"), [this] { return _faceQueue->dispose(); }});
  // Changes from here on would only start work that cannot finish.
  if (_watcher) releases.push_back({QStringLiteral("watcher"), [this] { return _watcher->stop(); }, false});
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
