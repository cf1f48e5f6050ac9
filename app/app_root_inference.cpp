// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in the models and their work: the model downloads, the speech
// models and the pipeline that transcribes the library's videos, and the captioning job.

#include "app/app_root.h"

#include "app/platform/photo_kit_gateway.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/caption_service.h"
#include "app/services/inference/face_model_service.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/transcription_queue.h"
#include "app/services/inference/whisper_model_service.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/drain_events.h"
#include "app/utils/failure_text.h"
#include "app/utils/timer_source.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

#include <exception>

namespace zentu {
namespace {

const QString kTranscriptionTag = QStringLiteral("transcription");

// A drain that left videos behind tries again this much later: they may be waiting for a file
// to finish copying, or for a speech worker that failed to start.
constexpr qint64 kTranscriptionRedrainMs = 300'000;

}  // namespace

ModelStoreBase AppRoot::_modelStore(QString given, QString built) {
  if (!given.isEmpty()) return fixedModelStore(std::move(given));
  // Asked at each download: nothing is fetched before the user signs in to a service, and then
  // only from it (or from the store the build names, reached only with an account).
  return [this, built = std::move(built)] {
    if (!_auth || !_auth->isAuthenticated()) return QString();
    return built.isEmpty() ? _auth->serviceAddress() : built;
  };
}

void AppRoot::_fetchModelsFromTheService() {
  // A store the embedding program gave was there before the sign-in as well.
  if (_options.modelStoreUrl.isEmpty()) {
    if (_auth->mayOpenLibrary() && _store->isFaceClusteringEnabled()) {
      _startJob(QStringLiteral("face models and backlog"), [this] { return ensureFaceModelsAndDrain(); });
    }
    if (_placeTable) _requestEnrichment(EnrichmentRequest::now);
  }
  if (_options.modelHubUrl.isEmpty()) {
    _startJob(QStringLiteral("speech models and transcription"), [this] { return _ensureSpeechModelsAndResume(); });
  }
}

void AppRoot::_buildModelDownloads() {
  const AppFolders& folders = _options.folders;
  {
    ModelDownloadService::Options download;
    DatabaseService* store = _store.get();
    download.readVerifyStamp = [store](const QString& key) { return store->getModelVerifyStamp(key); };
    // Written on a worker's connection: while another connection holds the library's lock, a
    // write here would keep the UI thread waiting. A failed write is logged by the job, and the
    // model is only checked again at its next use.
    download.writeVerifyStamp = [this, store](const QString& key, const QString& value) {
      _startJob(QStringLiteral("model check stamp"), [store, key, value]() -> QCoro::Task<void> {
        co_await useLibraryOffThread(
            *store, [key, value](DatabaseService& own) { own.setModelVerifyStamp(key, value); },
            {.access = DatabaseService::Access::readWrite});
      });
    };
    download.timers = _timers;
    download.clock = &_clock;
    const ModelStoreBase modelStore = _modelStore(_options.modelStoreUrl, defaultModelStoreUrl());
    _textModel = makeModelDownload(model_files::textEncoder(), folders.modelsFolder(), modelStore, download);
    // A package installs the table beside the assets, so places are named with no service.
    const QString installedTables = QDir(_host.assetsFolder()).filePath(QStringLiteral("geonames"));
    if (QFileInfo::exists(QDir(installedTables).filePath(model_files::placeTable().fileName))) {
      _placeTableFolder = installedTables;
    } else {
      _placeTableFolder = folders.dataFolder();
      _placeTable = makeModelDownload(model_files::placeTable(), _placeTableFolder, modelStore, std::move(download));
    }
  }
  {
    ModelDownloadService::Options download;
    download.timers = _timers;
    download.clock = &_clock;
    _faceModels = std::make_unique<FaceModelService>(
        folders.modelsFolder(), _modelStore(_options.modelStoreUrl, defaultModelStoreUrl()), std::move(download));
  }
}

void AppRoot::_buildTranscription() {
  const AppFolders& folders = _options.folders;
  ModelDownloadService::Options download;
  download.timers = _timers;
  download.clock = &_clock;
  _speechModels = std::make_unique<WhisperModelService>(
      folders.modelsFolder(), _modelStore(_options.modelHubUrl, defaultModelHubUrl()), std::move(download));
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
      co_await drainEvents(_speechModels->downloadAll());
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

}  // namespace zentu
