// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in the cloud: the session and its client, the services of hosts
// that suspend applications, cloud sync, the cloud status of the start-up, the policy listeners
// and the start-up's upload decision.

#include "app/app_root.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cloud_startup_policy.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/cloud/live_activity_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/overnight_ritual_service.h"
#include "app/services/cloud/upload_relay_service.h"
#include "app/services/cloud/upload_service.h"
#include "app/services/enrichment/entity_enrichment_service.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/drain_events.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <QSysInfo>

#include <exception>

namespace zentu {
namespace {

// The subscriptions that feed the sync service for the life of the process: live folder changes,
// finished transcripts (pushed at once) and finished face batches (a snapshot push on the
// debounce). A source that is null is not followed. They are made here, where every subsystem is
// known, so that cloud sync needs to know none of the services that feed it.
struct CloudSyncSources {
  WatcherIndexUpdater* watcherIndexUpdater = nullptr;
  TranscriptionPipelineService* transcription = nullptr;
  FaceProcessingQueue* faceQueue = nullptr;
};

void connectCloudSyncSources(CloudSyncService& sync, const CloudSyncSources& sources) {
  CloudSyncService* service = &sync;
  if (sources.watcherIndexUpdater != nullptr) {
    QObject::connect(sources.watcherIndexUpdater, &WatcherIndexUpdater::indexed, service,
                     [service](const WatcherIndexEvent& event) { service->onWatcherIndexEvent(event); });
  }
  if (sources.transcription != nullptr) {
    QObject::connect(sources.transcription, &TranscriptionPipelineService::pipelineEvent, service,
                     [service](const TranscriptionPipelineEvent& event) {
                       if (event.kind != TranscriptionPipelineEvent::Kind::VideoCompleted) return;
                       auto push = [](CloudSyncService* sync, qint64 mediaId) -> QCoro::Task<void> {
                         try {
                           const bool settled = co_await sync->syncTranscript(mediaId);
                           (void)settled;  // an unsettled transcript goes up with the next drain
                         } catch (...) {
                           logError(QStringLiteral("cloud-sync"), QStringLiteral("transcript push failed: ") +
                                                                     errorText(std::current_exception()));
                         }
                       };
                       push(service, event.mediaId);
                     });
  }
  if (sources.faceQueue != nullptr) {
    QObject::connect(sources.faceQueue, &FaceProcessingQueue::faceBatchCompleted, service,
                     [service] { service->scheduleM12Sync(); });
  }
}

}  // namespace

QCoro::Task<void> AppRoot::_openSession() {
  QPointer<AppRoot> guard(this);
  // The client asks the session for the current token on every call.
  const QString baseUrl = _options.cloudBaseUrl.isEmpty() ? defaultCloudBaseUrl() : _options.cloudBaseUrl;
  _api = std::make_unique<ApiService>(baseUrl, [this]() -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> token = _auth ? _auth->token() : std::nullopt;
    co_return token;
  });
  _auth = std::make_unique<AuthService>(
      *_api, *_store, *_secureStorage,
      [this]() -> QCoro::Task<void> { co_await wipeLibraryForAccountSwitch(*_store, _options.folders); }, _clock);
  if (_secureStorage->readAsksKeyring()) {
    // The session's key is in the desktop keyring, which is asked only once the window is up: a
    // keyring that is slow or waits for its user never holds the window back. The library opens
    // meanwhile, as it would for the session.
    _auth->awaitStoredSession();
    _restoreSessionAfterWindow = true;
    _note(QStringLiteral("auth.init:afterWindow"));
    co_return;
  }
  co_await _auth->init();
  if (!guard) co_return;
  _tellSession();
}

void AppRoot::_tellSession() {
  // Whether a session is there and where the service is, never whose it is: log files travel.
  _info(QStringLiteral("auth"), QStringLiteral("%1; cloud service at %2")
                                    .arg(_auth->isAuthenticated() ? QStringLiteral("signed in")
                                                                  : QStringLiteral("signed out"),
                                         _api->baseUrl().isEmpty() ? QStringLiteral("(none)") : _api->baseUrl()));
  _note(_auth->isAuthenticated() ? QStringLiteral("auth.init:signedIn") : QStringLiteral("auth.init:signedOut"));
}

QCoro::Task<void> AppRoot::_restoreSession() {
  QPointer<AppRoot> guard(this);
  co_await _auth->init();
  if (!guard) co_return;
  _tellSession();
  // The rest of a signed-in start (the cloud status, the models, the policy) follows the session's
  // notification, as after a sign-in; the start's upload check is the one step left.
  if (_auth->isAuthenticated()) _bootUploadDecision();
}

void AppRoot::_attachSuspendingHostServices() {
  const AppFolders& folders = _options.folders;
  // Built and attached as on every host; this one never suspends the application, so their gate
  // answers no and they do nothing.
  const auto suspendingHost = [] { return false; };
  _uploadRelay = std::make_unique<UploadRelayService>(folders.appFolder(), suspendingHost);
  _overnightRitual = std::make_unique<OvernightRitualService>(suspendingHost);
  _liveActivity = std::make_unique<LiveActivityService>(suspendingHost);
  _uploadRelay->attach(_host);
  _overnightRitual->attach(_host);
  _liveActivity->attach(_host);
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

// The count steps through every item and the vectors' index, like the start-up's prune.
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
      co_await drainEvents(std::move(session->events));
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (guard) _error(kPolicyTag, QStringLiteral("upload error: %1").arg(errorText(failure)));
    }
  });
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
  _wasLibraryUser = _auth->mayOpenLibrary();
  connect(_auth.get(), &AuthService::changed, this, [this] {
    const bool signedIn = _auth->isAuthenticated();
    // The cloud mode is the account's: a session that ends (sign-out, account deletion) takes it
    // along, and a new one starts from what its own account says.
    if (!signedIn) {
      _cloudSync->setCloudEnabled(false);
      _captions->refresh();
    }
    // The choice to go without an account opens the library: its local runs begin at once. A
    // sign-in leaves them to the scans, like the start of a session.
    if (!_wasLibraryUser && _auth->mayOpenLibrary() && !signedIn) _requestEnrichment(EnrichmentRequest::now);
    _wasLibraryUser = _auth->mayOpenLibrary();
    if (!_wasSignedInForPolicy && signedIn) {
      _info(kPolicyTag, QStringLiteral("re-auth detected — re-applying policy"));
      _indexer->requestPolicyPass();
      // The model files wait for a service: now there is one to fetch them from.
      _fetchModelsFromTheService();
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

}  // namespace zentu
