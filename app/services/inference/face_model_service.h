// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two models of face recognition (the detector and the embedder): whether both are on disk,
// fetching both in order as one stream of steps, and where they lie. Loading them is the face
// services' business; they take the paths from here.

#include "app/services/inference/model_download_service.h"
#include "app/services/inference/model_files.h"

#include <memory>

namespace zentu {

enum class FaceModelKind { detect, embed };

// A listener learns only which step happened.
enum class FaceModelEvent { started, progress, retrying, verifying, failed, allCompleted, urlsPending };

QString faceModelEventName(FaceModelEvent event);

class FaceModelService {
 public:
  // Builds the two downloaders over the models folder; touches nothing else.
  explicit FaceModelService(QString modelsFolder, ModelStoreBase store = fixedModelStore(defaultModelStoreUrl()),
                            ModelDownloadService::Options options = {});

  // Both files there with their expected sizes (not hashed); the embedder is looked at only
  // when the detector passes.
  QCoro::Task<bool> areModelsCached();
  // Detector, then embedder; the stream ends at the first failed file. Errors outside the
  // transfers (the disk) end it with an exception.
  QCoro::AsyncGenerator<FaceModelEvent> downloadAll();

  QString detectorModelPath() const { return _detector->targetPath(); }
  QString embedderModelPath() const { return _embedder->targetPath(); }
  ModelDownloadService& downloader(FaceModelKind kind) { return kind == FaceModelKind::detect ? *_detector : *_embedder; }

 private:
  std::unique_ptr<ModelDownloadService> _detector;
  std::unique_ptr<ModelDownloadService> _embedder;
};

// Builds the downloader of one build-configured file in its folder of the application folder,
// fetched from the store `store` names at each download.
std::unique_ptr<ModelDownloadService> makeModelDownload(const ModelFile& file, const QString& folder,
                                                        ModelStoreBase store,
                                                        ModelDownloadService::Options options = {});

}  // namespace zentu
