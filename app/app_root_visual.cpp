// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in the pictures' features: the queue that featurizes the photos and
// videos' key frames without features yet, run after each enrichment run (as the text in photos'
// queue is), on the image featurizer made on a worker at the first batch; and the visual
// similarity that "Find similar" uses while the picture-search model is a stand-in.

#include "app/app_root.h"

#include "app/services/cloud/auth_service.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/onnx_session.h"
#include "app/services/inference/text_picture.h"
#include "app/services/inference/visual_feature_queue.h"
#include "app/services/inference/visual_feature_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/query/visual_similarity.h"
#include "app/utils/worker_outcome.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace zentu {
namespace {

const QString kFeaturesTag = QStringLiteral("picture features");

// The long side a photo is decoded at: enough for its 224-pixel square to be cut from a 3:1
// panorama without scaling up, far less than the whole photo.
constexpr int kFeaturePictureLongSide = 672;

int featurizingThreads() {
  // A share of the machine, as the text in photos' reading takes: the featurizing is background
  // work beside the indexer, the faces and the user's own.
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1, 4);
}

// The featurizer outlives a batch (loading it takes longer than featurizing a photo). Made on the
// worker at the first batch, used by one batch at a time. A featurizer that does not load (its
// files missing from the assets) is not tried again: the queue then waits for the next start.
struct FeatureEngines {
  std::unique_ptr<VisualFeatureService> service;
  std::atomic_bool unavailable{false};
};

}  // namespace

void AppRoot::_buildVisualFeatures() {
  auto engines = std::make_shared<FeatureEngines>();
  _featureEngineUnavailable = [engines] { return engines->unavailable.load(); };
  const std::string library =
      _options.onnxRuntimeLibrary.empty() ? defaultOnnxRuntimeLibraryPath() : _options.onnxRuntimeLibrary;
  const VisualFeatureService::ModelFiles files = VisualFeatureService::modelFilesIn(_host.assetsFolder());
  VisualFeatureQueue::Ports ports;
  ports.unread = [this](qint64 afterId, qint64 limit) -> QCoro::Task<std::vector<qint64>> {
    return useLibraryOffThread(*_store, [afterId, limit](DatabaseService& store) {
      return store.getMediaMissingVisualFeatures(limit, afterId);
    });
  };
  ports.read = [this, engines, library, files](std::vector<qint64> ids, VisualFeatureQueue::StopFlag stop)
      -> QCoro::Task<std::vector<VisualFeatureQueue::Result>> {
    const std::vector<MediaItem> items = co_await useLibraryOffThread(
        *_store, [ids](DatabaseService& store) { return store.getMediaByIds(ids); });
    std::map<qint64, MediaItem> byId;
    for (const MediaItem& item : items) {
      if (item.id) byId.emplace(*item.id, item);
    }
    std::vector<VisualFeatureQueue::Result> results = co_await runOnWorkerRethrowing(
        [engines, library, files, ids = std::move(ids), byId = std::move(byId), stop = std::move(stop)] {
          if (!engines->service) {
            try {
              engines->service = std::make_unique<VisualFeatureService>(library, files, featurizingThreads());
            } catch (...) {
              engines->unavailable = true;
              throw;
            }
          }
          std::vector<VisualFeatureQueue::Result> featurized;
          for (const qint64 id : ids) {
            if (stop->load()) break;
            VisualFeatureQueue::Result result{id, std::nullopt, QString()};
            try {
              const auto found = byId.find(id);
              // A video is featurized by its key frame: the thumbnail it is shown by.
              const QImage picture =
                  found == byId.end() ? QImage() : loadTextPicture(found->second, kFeaturePictureLongSide);
              if (picture.isNull()) {
                result.error = QStringLiteral("the picture could not be read");
              } else {
                VisualFeatures features = engines->service->describe(picture);
                features.mediaId = id;
                result.features = std::move(features);
              }
            } catch (const std::exception& error) {
              result.error = QString::fromUtf8(error.what());
            }
            featurized.push_back(std::move(result));
          }
          return featurized;
        });
    co_return results;
  };
  ports.store = [this](std::vector<VisualFeatureQueue::Result> results) -> QCoro::Task<void> {
    co_await useLibraryOffThread(
        *_store,
        [results = std::move(results)](DatabaseService& store) {
          store.runInTransaction([&] {
            for (const VisualFeatureQueue::Result& result : results) {
              if (result.features) {
                store.storeVisualFeatures(*result.features);
              } else {
                store.storeVisualFeaturesUnreadable(result.mediaId);
              }
            }
          });
        },
        {.access = DatabaseService::Access::readWrite});
  };
  ports.start = [this](std::function<QCoro::Task<void>()> run) { _startJob(kFeaturesTag, std::move(run)); };
  ports.logError = [this](const QString& line) { _error(kFeaturesTag, line); };
  _featureQueue = std::make_unique<VisualFeatureQueue>(std::move(ports));
  if (pictureModelIsStandIn()) {
    _visualSimilarity = std::make_shared<VisualSimilarity>(*_store, *_timers);
    // What each batch stored is found similar once a burst of batches has settled.
    QObject::connect(_featureQueue.get(), &VisualFeatureQueue::batchStored, this,
                     [similarity = _visualSimilarity.get()](int, int) { similarity->scheduleReload(); });
  }
  _note(QStringLiteral("featureQueue"));
}

void AppRoot::_requestVisualFeatures() {
  if (_featureQueue && !_featureEngineUnavailable() && _auth->mayOpenLibrary()) _featureQueue->request();
}

}  // namespace zentu
