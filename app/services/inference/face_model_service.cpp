// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/face_model_service.h"

#include <utility>

namespace zentu {

// The switch has no default, so a compiler that checks enum switches can point out an event added
// without a name.
QString faceModelEventName(FaceModelEvent event) {
  switch (event) {
    case FaceModelEvent::started:
      return QStringLiteral("FaceModelStarted");
    case FaceModelEvent::progress:
      return QStringLiteral("FaceModelProgress");
    case FaceModelEvent::retrying:
      return QStringLiteral("FaceModelRetrying");
    case FaceModelEvent::verifying:
      return QStringLiteral("FaceModelVerifying");
    case FaceModelEvent::failed:
      return QStringLiteral("FaceModelFailed");
    case FaceModelEvent::allCompleted:
      return QStringLiteral("FaceModelAllCompleted");
    case FaceModelEvent::urlsPending:
      return QStringLiteral("FaceModelUrlsPending");
  }
  // Reached only by a value outside the enumerators; the name is then a null string.
  return {};
}

std::unique_ptr<ModelDownloadService> makeModelDownload(const ModelFile& file, const QString& folder,
                                                        ModelStoreBase store, ModelDownloadService::Options options) {
  // The closure holds its own copies of the store and the file, since it runs after this function
  // has returned. It replaces a locate already present in the options, and asks the store anew at
  // each call.
  options.locate = [store = std::move(store), file]() -> std::optional<QUrl> {
    const QString base = store();
    // An empty base yields no address at all, instead of one built from the file's part alone.
    if (base.isEmpty()) return std::nullopt;
    return modelFileUrl(base, file);
  };
  return std::make_unique<ModelDownloadService>(folder, file.sha256, file.size, file.fileName, QUrl(),
                                                std::move(options));
}

// Store and options are copied into both calls: moving them into the first would leave the
// embedder's downloader with emptied ones.
FaceModelService::FaceModelService(QString modelsFolder, ModelStoreBase store, ModelDownloadService::Options options)
    : _detector(makeModelDownload(model_files::faceDetector(), modelsFolder, store, options)),
      _embedder(makeModelDownload(model_files::faceEmbedder(), modelsFolder, store, options)) {}

QCoro::Task<bool> FaceModelService::areModelsCached() {
  const bool detector = co_await _detector->isDownloaded(false);
  if (!detector) co_return false;
  const bool embedder = co_await _embedder->isDownloaded(false);
  co_return embedder;
}

QCoro::AsyncGenerator<FaceModelEvent> FaceModelService::downloadAll() {
  for (ModelDownloadService* downloader : {_detector.get(), _embedder.get()}) {
    auto events = downloader->download();
    auto it = co_await events.begin();
    while (it != events.end()) {
      // Copied out of the iterator, so the event does not depend on the inner stream while this
      // generator is suspended at a co_yield.
      const DownloadEvent event = *it;
      if (std::holds_alternative<DownloadStarted>(event)) {
        co_yield FaceModelEvent::started;
      } else if (std::holds_alternative<DownloadProgress>(event)) {
        co_yield FaceModelEvent::progress;
      } else if (std::holds_alternative<DownloadRetrying>(event)) {
        co_yield FaceModelEvent::retrying;
      } else if (std::holds_alternative<DownloadVerifying>(event)) {
        co_yield FaceModelEvent::verifying;
      } else if (std::holds_alternative<DownloadFailed>(event)) {
        co_yield FaceModelEvent::failed;
        // Ends the whole stream, not just this file's: after a failed detector the embedder is not
        // started, and allCompleted does not follow.
        co_return;
      }
      // An event of a type not tested above passes without a step for the listener.
      co_await ++it;
    }
  }
  co_yield FaceModelEvent::allCompleted;
}

}  // namespace zentu
