// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The composition root: builds every service of the application once, in start-up order, hands
// each its collaborators through its constructor, connects them by callbacks and signals, starts
// the background work of start-up, and, when the awaited steps are done, gives the host the root
// widget. Everything it builds lives as long as it does (for the process); members are declared
// in build order, so they go in the reverse order.
//
// Not built yet, and so not wired here: the rotation probe, the updater, the cloud
// re-sync re-arm and the phone-only components.

#include "app/app_teardown.h"
#include "app/models/api_models.h"
#include "app/models/watcher_index_event.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/upload_service.h"
#include "app/services/inference/inference_worker.h"
#include "app/services/inference/model_files.h"
#include "app/services/ingest/rotation_probe_service.h"
#include "app/services/query/search_engine_actions.h"
#include "app/utils/app_folders.h"
#include "engine/app_host.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace zentu {

class ApiService;
class Timer;
class TimerSource;
class AudioExtractor;
class AppPasswordService;
class AuthService;
class BackgroundIndexer;
class BoolNotifier;
class CaptionController;
class CloudSyncService;
class CaptionEventChannel;
class Clock;
class CounterNotifier;
class DatabaseService;
class DeepLinkRouter;
class EnrichmentScheduler;
class EntityAggregationService;
class EntityEnrichmentService;
class FaceClusterer;
class FaceClusteringService;
class FaceModelService;
class FaceProcessingQueue;
struct FaceWorkerContext;
class FfmpegFrameExtractor;
class FsEventTransport;
class LibraryReader;
class LocationEnrichmentService;
class MediaLoaderService;
class MetadataService;
class ModelDownloadService;
class ModelLoadState;
class OnboardingState;
class OptionalTextNotifier;
class PhotoKitGateway;
class PrivateModeState;
class RotationCorrectionService;
class SecureRandom;
class SecureStorage;
class SigLIP2Tokenizer;
class TermsAcceptanceState;
class TextEncoderProcess;
class TextEncoderService;
class ThumbnailService;
class TranscriptionPipelineService;
class TextRecognitionQueue;
class VisualFeatureQueue;
class VisualSimilarity;
class TranscriptionQueue;
class WatcherIndexUpdater;
class WatcherService;
class WhisperModelService;
class WhisperTranscriptionProcess;

// What the root built, for the root widget and the screens behind it. Valid as long as the root.
struct AppServices {
  const AppFolders& folders;
  const Clock& clock;
  // The engine: lifecycle observers, first-frame callbacks and the assets folder.
  engine::AppHost& host;
  DatabaseService& store;
  AuthService& session;
  OnboardingState& onboarding;
  TermsAcceptanceState& terms;
  BackgroundIndexer& indexer;
  // Also the source of the online changes (ApiService::onlineChanged).
  ApiService& api;
  bool initiallyOnline;
  AppPasswordService& appPassword;
  PrivateModeState& privateMode;
  AnalyticsService& analytics;
  MediaLoaderService& mediaLoader;
  RotationCorrectionService& rotationCorrection;
  // The speech models and the pipeline that transcribes the library's videos, for Settings.
  WhisperModelService& speechModels;
  TranscriptionPipelineService& transcription;
  // The folder watcher, for what it cannot watch (WatcherService::coverageChanged).
  WatcherService& watcher;
  // Single changes applied to the library while the application runs (WatcherIndexUpdater::indexed).
  WatcherIndexUpdater& watcherIndexUpdater;
  const ThumbnailService& thumbnails;
  PhotoKitGateway& photoKit;
  // Bumped after face work; read by the people pages.
  CounterNotifier& faceDataVersion;
  // The onboarding wizard's first search, consumed by Home.
  OptionalTextNotifier& pendingFirstSearch;
  // The cloud status fetched at start-up for a signed-in user; none when signed out or when the
  // fetch failed.
  std::optional<CloudStatus> cloudStatus;
  // The start of semantic search, for Home.
  IsTextModelDownloaded isTextModelDownloaded;
  DownloadTextModel downloadTextModel;
  CreateSearchService createSearchService;
  // Fetches the face models when missing, tidies the stored faces and drains the face backlog;
  // started without waiting (the People page runs it when face grouping is turned on).
  std::function<void()> ensureFaceModelsAndDrain;
  // Keeps the cloud's copy of the library in step; its flag is whether the cloud mode is on.
  CloudSyncService* cloudSync = nullptr;
  // Brings the captioning job in line with the cloud mode and AI integration switches, for the
  // settings that change them.
  std::function<void()> refreshCaptions = {};
  // "<version>+<build number>" of this program, empty when unknown.
  QString versionText = {};
  // The next batch of the sideways-photo probe (AppRoot::runRotationProbe).
  std::function<QCoro::Task<RotationProbeResult>()> runRotationProbe = {};
  // Where links from the host go; null when nothing forwards links.
  DeepLinkRouter* deepLinks = nullptr;
  // Tells that a scan run outside the indexer (Home's) ended, so that what it indexed gains its
  // places, trips and entities.
  std::function<void()> scanEnded = {};
  // Whether the face queue's models failed to load at their last start, for the people pages.
  const ModelLoadState* faceModelLoad = nullptr;
  // Whether the session lies in an owner-only plain file now, because no keyring could be had.
  std::function<bool()> signInInPlainFile = [] { return false; };
  // The reads of Home's searches, off the UI thread; null: they read `store` in place (a library
  // in memory).
  LibraryReader* libraryReads = nullptr;
  // True while the start's check of the library (its pass over every item) runs, once the window
  // is up; the library is used meanwhile. Null: nothing is checked.
  const BoolNotifier* checkingLibrary = nullptr;
  // Turns the reading of text in photos on (it resumes where it stopped) or off (it stops).
  std::function<void(bool)> setTextInPhotosEnabled = {};
};

class LiveActivityService;
class OvernightRitualService;
class UploadRelayService;

class AppRoot : public QObject {
  Q_OBJECT

 public:
  using RootWidgetFactory = std::function<QWidget*(AppServices&)>;
  // The folder watcher's link to whatever watches the folders.
  using WatcherTransportFactory = std::function<std::unique_ptr<FsEventTransport>()>;
  using SecureStorageOpener =
      std::function<QCoro::Task<std::unique_ptr<SecureStorage>>(AppFolders folders, DatabaseService& store)>;
  // The value of an environment variable, none when it is not set.
  using Environment = std::function<std::optional<QString>(const QString& name)>;
  using LogSink = std::function<void(const QString& tag, const QString& message)>;

  struct Options {
    AppFolders folders{QString()};
    std::shared_ptr<const Clock> clock;  // required
    // Empty: the cloud service this build talks to (defaultCloudBaseUrl).
    QString cloudBaseUrl;
    RootWidgetFactory rootWidget;
    // Empty: the folder watcher of this process (inotify), through the same channels a host serves.
    WatcherTransportFactory watcherTransport;
    // Empty: openDefaultSecureStorage (the desktop keyring).
    SecureStorageOpener openSecureStorage;
    // Empty: the process environment.
    Environment environment;
    // The timer of the shutdown cap and of the text encoder's shutdown handshake; null: real timers.
    TimerSource* timers = nullptr;
    // Empty: the model files come from the store this build names (defaultModelStoreUrl), else
    // from the service of the account, and from nowhere without one (see _modelStore).
    QString modelStoreUrl;
    // Empty: the speech model files likewise (defaultModelHubUrl).
    QString modelHubUrl;
    // Empty: ffmpeg's extraction of a video's first audio track.
    std::function<std::unique_ptr<AudioExtractor>()> audioExtractor;
    // Empty: the ONNX Runtime library of this build (defaultOnnxRuntimeLibraryPath).
    std::string onnxRuntimeLibrary;
    qint64 teardownCapMs = 12'000;
    // "<version>+<build number>", empty when unknown.
    QString versionText;
    AnalyticsEnvironment analytics;
    // Empty: standard output and standard error.
    LogSink logInfo;
    LogSink logError;
    // Tells the user that the library file at the path is damaged. Empty: a message over the window.
    std::function<void(const QString& libraryPath)> libraryDamaged;
    // Tells the user that a newer version made the library, opened as it is. Empty: a message over
    // the window.
    std::function<void()> libraryFromNewerVersion;
    // Where links from the host go, outliving the root; null: links are not handled.
    DeepLinkRouter* deepLinks = nullptr;
    // Watch the UI thread from a thread of its own and report its long slices with their stacks;
    // only in builds made with the watchdog (ZENTU_UI_WATCHDOG), never in a release.
    bool watchUiThread = false;
    // Run on the worker that opens the library, inside the transaction of its update after an
    // upgrade, before the update's steps: tests hold the update there, or make it fail.
    std::function<void()> whileLibraryUpdates;
    // Run on the worker of the start's pass over the media rows (the prune of orphans and the
    // rebase of thumbnail paths), before it reads them: tests hold the pass there.
    std::function<void()> whileRowPassRuns;
  };

  // The host must outlive the root.
  AppRoot(engine::AppHost& host, Options options, QObject* parent = nullptr);
  ~AppRoot() override;

  // The start-up: the awaited steps, then AppHost::runApp with the factory's widget. Never
  // fails: a failed step ends the start-up there, is logged and reported by startupFailed.
  QCoro::Task<void> start();

  // The answer to the host's "prepareToTerminate": writes the breadcrumb, stops the folder
  // watcher and releases the workers side by side within the cap, writes the cleanup report
  // ("teardown_cleanup_report.json" in the application folder), then completes. May run again.
  QCoro::Task<void> prepareToTerminate();
  // The answer to the host's question whether the application may exit, asked on a close before
  // "prepareToTerminate": writes the breadcrumb while every worker still runs, then completes.
  QCoro::Task<void> answerExitRequest();

  // Null until the awaited steps are done.
  AppServices* services() { return _services.get(); }
  // A new upload run over the library, for a screen's upload button and the boot decision.
  // Valid once the awaited steps are done.
  UploadRunSession startUpload();
  // The text encoder of the search service, once one exists.
  EncoderHolder& encoderHolder() { return _encoderHolder; }
  // Workers of each kind started and not yet disposed, as the breadcrumb's probes read them.
  LiveWorkerCounts& workerCounts() { return _workerCounts; }
  // What the text encoders of the process recorded: their live count and the last dispose.
  // Null until the awaited steps are done.
  const TextEncoderProcess* textEncoders() const { return _textEncoders.get(); }
  // The download of the query text model; null until the awaited steps are done.
  ModelDownloadService* textModelDownload() { return _textModel.get(); }
  // The face clustering of the background face work; null until the indexer is built.
  FaceClusteringService* faceClustering() { return _faceClustering.get(); }
  // The background face work; null until the indexer is built.
  FaceProcessingQueue* faceQueue() { return _faceQueue.get(); }
  // The face models' files; null until the downloads are made.
  FaceModelService* faceModels() { return _faceModels.get(); }
  // The GeoNames table's download; null until the downloads are made, and for good when the
  // program was installed with the table.
  ModelDownloadService* placeTableDownload() { return _placeTable.get(); }
  // Decides when the captioning job runs; null until it is built, after the one-time repairs.
  CaptionController* captions() { return _captions.get(); }
  // Every event of every caption run; null until the enrichment services are built.
  CaptionEventChannel* captionEvents() { return _captionEvents.get(); }

  // Whether the text model is on disk and proven (verified by its stamp or its digest).
  QCoro::Task<bool> isTextModelDownloaded();
  // The text model's download as its events.
  QCoro::AsyncGenerator<DownloadEvent> downloadTextModel();
  // Releases the held text encoder, starts a new one on the text model (loading the query
  // tokenizer on first use), runs the diagnostic probes that ZENTU_REPRO_ENCODE and
  // ZENTU_REPRO_LEAK ask for, and loads a search service whose queries go through the new
  // encoder. A load failure of the encoder reaches the caller with the holder left empty.
  QCoro::Task<std::unique_ptr<SearchService>> createSearchService();
  // One transcription drain of the library, only when video transcription is on and both speech
  // models are on disk. A drain that leaves videos behind arms one re-drain 300 s later; a drain
  // while that is armed does not arm another.
  QCoro::Task<void> runTranscription();
  // The face gate's routine: nothing while face grouping is off; else the models are fetched when
  // missing, implausible faces are swept, people are regrouped when needed (or seeded when there
  // are none), and the photos never run through face detection go to the face queue, whose
  // embedding backlog is drained last.
  QCoro::Task<void> ensureFaceModelsAndDrain();
  // Probes the next batch of sideways-photo candidates with a face detector of its own; probes
  // nothing while face grouping is off, the detector cannot start or the face queue is busy.
  QCoro::Task<RotationProbeResult> runRotationProbe();
  // Names of the start-up steps in the order they ran, with the jobs they started.
  const QStringList& journal() const { return _journal; }
  // Background jobs started by the root and not ended yet.
  int runningJobs() const { return _runningJobs; }

 signals:
  void started();
  void startupFailed(const QString& reason);
  void journalChanged();
  void jobsIdle();

 private:
  // The start-up in its order, the lifecycle observers and the jobs (app_root.cpp).
  QCoro::Task<void> _boot();
  QCoro::Task<bool> _loadFontsOffThread();
  // Ready when the worker reading the fonts has finished: a start that fails early must not end
  // the program (and its font database) under that worker.
  std::shared_future<void> _fontsRead;
  void _registerLifecycleObservers();
  QCoro::Task<void> _photoKitSmoke();
  void _noteEnvironmentFlags();

  // The library file (app_root_library.cpp).
  // What the start-up's pass over the media rows did: orphans pruned, thumbnail paths rebased.
  struct StartupRowPass {
    qint64 pruned = 0;
    qint64 rebased = 0;
    // Rows without fingerprints while their backfill is not marked done, counted after the prune.
    qint64 fingerprintsPending = 0;
  };
  QCoro::Task<StartupRowPass> _pruneAndRebaseRows();
  // Starts that pass once the window is on screen; what depends on it follows its end.
  void _startRowPass();
  // The library's open on a worker (app_root_open.cpp): false when a close stopped it.
  QCoro::Task<bool> _openLibrary();
  void _showLibraryUpdateWhenDue();
  struct LibraryOpen;
  std::unique_ptr<LibraryOpen> _libraryOpen;
  void _startLibraryCheck();
  void _tellOfNewerLibrary();
  void _startOwnerOnlyRepair();

  // Ingest (app_root_ingest.cpp).
  QCoro::Task<void> _restoreBookmarks();
  void _checkFingerprintBackfill(qint64 pending);
  void _startFingerprintBackfill();
  void _startThumbnailSweep();
  void _buildWatcher();
  void _buildIndexer();
  QStringList _watchedFolders();
  QCoro::Task<void> _startWatcher();
  void _startRepairs();

  // The cloud (app_root_cloud.cpp).
  QCoro::Task<void> _openSession();
  // A session whose key is in the keyring, restored once the window is up.
  QCoro::Task<void> _restoreSession();
  void _tellSession();
  void _attachSuspendingHostServices();
  void _buildCloudSync();
  // Hands a photo whose picture a repair turned back to cloud sync, which drops the cloud's
  // stale copy; the next run sends it anew.
  std::function<QCoro::Task<void>(QString fileHash)> _cloudRepush();
  QCoro::Task<void> _fetchCloudStatus();
  void _connectPolicyListeners();
  void _bootUploadDecision();
  QCoro::Task<qint64> _countPendingUploads();
  void _decideBootUpload(qint64 pending);

  // The models, the transcription of videos and the captions (app_root_inference.cpp).
  void _buildModelDownloads();
  // Where model files come from: `given` by the embedding program, else asked at each download.
  ModelStoreBase _modelStore(QString given, QString built);
  // After a sign-in: the downloads that found no service before go again.
  void _fetchModelsFromTheService();
  void _buildTranscription();
  QCoro::Task<void> _ensureSpeechModelsAndResume();
  QCoro::Task<void> _enqueueForTranscription(qint64 mediaId);
  void _buildCaptions();

  // The face work (app_root_faces.cpp).
  void _buildFaceQueue();
  // Text in photos (app_root_text.cpp).
  void _buildTextRecognition();
  void _requestTextReading();
  // The pictures' features and the visual similarity (app_root_visual.cpp).
  void _buildVisualFeatures();
  void _requestVisualFeatures();
  void _faceGate();
  QCoro::Task<void> _enqueueForFaces(qint64 mediaId);

  // The enrichment (app_root_enrichment.cpp): a run asked for a signed-in user, at once or once
  // the changes have gone quiet; the run and its steps, each logging under `tag`.
  enum class EnrichmentRequest { now, afterQuiet };
  void _buildEnrichment();
  void _requestEnrichment(EnrichmentRequest when);
  void _enrichAfterWatcherChange(const WatcherIndexEvent& event);
  QCoro::Task<void> _enrichLibrary();
  QCoro::Task<void> _placesJob(QString tag);
  QCoro::Task<void> _tripsJob(QString tag);
  QCoro::Task<void> _entitiesJob(QString tag);

  // Semantic search (app_root_query.cpp).
  void _releaseEncoderAtSignOut();
  QCoro::Task<void> _reproEncode(TextEncoderService& encoder);
  QCoro::Task<void> _reproLeak(QString modelPath);

  // The hand-over to the screens (app_root_shell.cpp).
  void _runApp();

  // Starts a job without waiting; its failure is logged, never passed on.
  void _startJob(const QString& name, std::function<QCoro::Task<void>()> job);
  QCoro::Task<void> _runJob(QString name, std::function<QCoro::Task<void>()> job);
  void _note(const QString& step);
  void _info(const QString& tag, const QString& message) const;
  void _error(const QString& tag, const QString& message) const;
  bool _flag(const QString& name) const;

  // The log tags of the start-up and of the jobs that apply the policies it sets up.
  static inline const QString kBootTag = QStringLiteral("boot");
  static inline const QString kPolicyTag = QStringLiteral("boot policy");

  engine::AppHost& _host;
  Options _options;
  const Clock& _clock;
  // The UI-thread watchdog with its clock and stack sampler (app_root_watchdog.cpp), when watched;
  // its thread stops last.
  struct UiWatch;
  std::unique_ptr<UiWatch> _uiWatch;
  void _watchUiThread();
  std::unique_ptr<TimerSource> _ownTimers;
  TimerSource* _timers;
  QStringList _journal;
  int _runningJobs = 0;
  std::optional<engine::LifecycleState> _lifecycleState;
  std::vector<int> _lifecycleObservers;

  // In build order. The worker counts and the encoders' record outlive every encoder, which
  // lowers the counts when it goes.
  LiveWorkerCounts _workerCounts;
  std::unique_ptr<TextEncoderProcess> _textEncoders;
  std::unique_ptr<TeardownBreadcrumb> _breadcrumb;
  // Services of hosts that suspend applications; their gate is closed on this one.
  std::unique_ptr<UploadRelayService> _uploadRelay;
  std::unique_ptr<OvernightRitualService> _overnightRitual;
  std::unique_ptr<LiveActivityService> _liveActivity;
  EncoderHolder _encoderHolder;
  std::unique_ptr<DatabaseService> _store;
  // Home's searches read the library through it; none for a library in memory.
  std::unique_ptr<LibraryReader> _libraryReads;
  std::unique_ptr<PhotoKitGateway> _photoKit;
  std::unique_ptr<SecureStorage> _secureStorage;
  std::unique_ptr<ApiService> _api;
  std::unique_ptr<AuthService> _auth;
  bool _wasSignedInForEncoder = false;
  bool _wasSignedInForPolicy = false;
  bool _wasLibraryUser = false;
  bool _restoreSessionAfterWindow = false;
  // Rows that needed fingerprints at start, for the backfill's log line; 0 once it started.
  qint64 _fingerprintBackfillPending = 0;
  std::unique_ptr<SecureRandom> _random;
  std::unique_ptr<OnboardingState> _onboarding;
  std::unique_ptr<TermsAcceptanceState> _terms;
  std::unique_ptr<AppPasswordService> _appPassword;
  std::unique_ptr<PrivateModeState> _privateMode;
  std::unique_ptr<AnalyticsService> _analytics;
  std::unique_ptr<ThumbnailService> _thumbnails;
  std::unique_ptr<ModelDownloadService> _textModel;
  std::unique_ptr<ModelDownloadService> _placeTable;
  // Where the GeoNames table is read: installed with the program, or downloaded into the data folder.
  QString _placeTableFolder;
  std::unique_ptr<FaceModelService> _faceModels;
  std::unique_ptr<WhisperModelService> _speechModels;
  std::unique_ptr<WhisperTranscriptionProcess> _speechWorkers;
  std::unique_ptr<AudioExtractor> _audioExtractor;
  std::unique_ptr<TranscriptionQueue> _transcriptionQueue;
  std::unique_ptr<TranscriptionPipelineService> _transcription;
  // Armed by a drain that left videos behind; at most one at a time, never pushed back.
  std::unique_ptr<Timer> _transcriptionRedrain;
  // Read from the installed assets on first use and kept for the process.
  std::shared_ptr<const SigLIP2Tokenizer> _queryTokenizer;
  std::unique_ptr<MetadataService> _metadata;
  std::unique_ptr<FfmpegFrameExtractor> _frameExtractor;
  std::unique_ptr<CounterNotifier> _faceDataVersion;
  // Places and entities follow single changes at every start, so they come before the watcher.
  std::unique_ptr<LocationEnrichmentService> _locations;
  std::unique_ptr<CaptionEventChannel> _captionEvents;
  std::unique_ptr<EntityEnrichmentService> _entities;
  std::unique_ptr<EntityAggregationService> _entityAggregation;
  // Runs the places, trips and entities at start-up and after scans and watcher changes.
  std::unique_ptr<EnrichmentScheduler> _enrichment;
  std::unique_ptr<FsEventTransport> _watcherTransport;
  std::unique_ptr<TimerSource> _settleTimers;
  std::unique_ptr<WatcherService> _watcher;
  std::unique_ptr<WatcherIndexUpdater> _watcherIndexUpdater;
  // True once the watcher's start has placed its watches (or failed): the first scans resume after it.
  std::unique_ptr<BoolNotifier> _watchesPlaced;
  // True while the start's pass over the media rows runs, for Home's word that the library is
  // being checked.
  std::unique_ptr<BoolNotifier> _checkingLibrary;
  // Tells that the library is being checked once the pass has taken long enough to be seen.
  std::unique_ptr<Timer> _checkingLibraryNoticeDue;
  std::unique_ptr<BackgroundIndexer> _indexer;
  std::unique_ptr<FaceClusteringService> _faceClustering;
  // The queue's workers read their counts, timers and clock from here; it outlives the queue.
  std::unique_ptr<FaceWorkerContext> _faceWorkers;
  std::unique_ptr<FaceClusterer> _faceClusterer;
  // Write-once: built at start-up and kept (disposed, never replaced) until the root goes.
  std::unique_ptr<FaceProcessingQueue> _faceQueue;
  std::unique_ptr<TextRecognitionQueue> _textQueue;
  std::unique_ptr<VisualFeatureQueue> _featureQueue;
  // Whether the featurizer failed to load this run (asked before each request of the queue).
  std::function<bool()> _featureEngineUnavailable;
  // Only while the picture-search model is a stand-in; shared with each search service made.
  std::shared_ptr<VisualSimilarity> _visualSimilarity;
  std::unique_ptr<CloudSyncService> _cloudSync;
  std::unique_ptr<CaptionController> _captions;
  std::optional<CloudStatus> _cloudStatus;
  std::unique_ptr<MediaLoaderService> _mediaLoader;
  std::unique_ptr<OptionalTextNotifier> _pendingFirstSearch;
  std::unique_ptr<RotationCorrectionService> _rotationCorrection;
  std::unique_ptr<AppServices> _services;
  // The widget handed to the host, for a message over its window.
  QPointer<QWidget> _rootWidget;
};

}  // namespace zentu
