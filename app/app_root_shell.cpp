// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's hand-over to the screens: what it built, gathered for the root widget,
// and the widget given to the host.

#include "app/app_root.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/inference/text_recognition_queue.h"
#include "app/services/library/library_reader.h"
#include "app/utils/bool_notifier.h"

#include <QWidget>

namespace zentu {

void AppRoot::_runApp() {
  QPointer<AppRoot> guard(this);
  const AppFolders& folders = _options.folders;
  if (!_store->path().isEmpty()) _libraryReads = std::make_unique<LibraryReader>(_store->path(), *_options.clock);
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
  _services->faceModelLoad = &_faceQueue->modelLoad();
  _services->signInInPlainFile = [storage = _secureStorage.get()] { return storage->keptInPlainFile(); };
  _services->libraryReads = _libraryReads.get();
  _checkingLibrary = std::make_unique<BoolNotifier>();
  _services->checkingLibrary = _checkingLibrary.get();
  // On again, the queue resumes at once from what the library still lists as unread.
  _services->setTextInPhotosEnabled = [queue = _textQueue.get()](bool enabled) { queue->setEnabled(enabled); };
  QWidget* root = _options.rootWidget ? _options.rootWidget(*_services) : nullptr;
  _rootWidget = root;
  _note(QStringLiteral("runApp"));
  _host.runApp(root);
  _host.addFirstFrameCallback([guard] {
    if (!guard) return;
    guard->_note(QStringLiteral("firstFrame"));
    guard->_info(kBootTag, QStringLiteral("first frame"));
    guard->_tellOfNewerLibrary();
    guard->_startLibraryCheck();
    // The passes over every row and every file of the library wait for the window, so that it
    // comes as soon on a library of a million items as on an empty one.
    guard->_startRowPass();
    guard->_startOwnerOnlyRepair();
    if (guard->_store->countScanFolders() > 0) guard->_startThumbnailSweep();
    if (guard->_restoreSessionAfterWindow) {
      guard->_startJob(QStringLiteral("session restore"), [root = guard.data()] { return root->_restoreSession(); });
    } else if (guard->_secureStorage->keptInPlainFile()) {
      // A session kept without a keyring moves under its seal once one is there.
      guard->_startJob(QStringLiteral("session sealing"),
                       [storage = guard->_secureStorage.get()] { return storage->moveIntoKeyring(); });
    }
  });
}

}  // namespace zentu
