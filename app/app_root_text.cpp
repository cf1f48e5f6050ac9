// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in text in photos: the queue that reads the photos not read yet,
// run after each enrichment run (so once a scan or a burst of the watcher's changes has settled),
// on Tesseract engines made on a worker at the first batch, and stopped by its Settings switch.

#include "app/app_root.h"

#include "app/services/cloud/auth_service.h"
#include "app/services/inference/text_languages.h"
#include "app/services/inference/text_picture.h"
#include "app/services/inference/text_recognition_pool.h"
#include "app/services/inference/text_recognition_queue.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/worker_outcome.h"

#include <QLocale>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace zentu {
namespace {

const QString kTextTag = QStringLiteral("text in photos");

// The engines outlive a batch: loading a language's data takes longer than reading a photo.
// Made on the worker at the first batch (the language data's folder is on disk), used by one
// batch at a time.
struct TextReadingEngines {
  std::unique_ptr<TextRecognitionPool> pool;
};

int readingThreads() {
  // A share of the machine: the reading is background work beside the indexer and the faces.
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1, 4);
}

}  // namespace

void AppRoot::_buildTextRecognition() {
  auto engines = std::make_shared<TextReadingEngines>();
  TextRecognitionQueue::Ports ports;
  ports.unread = [this](qint64 afterId, qint64 limit) -> QCoro::Task<std::vector<qint64>> {
    return useLibraryOffThread(*_store, [afterId, limit](DatabaseService& store) {
      return store.getMediaMissingRecognisedText(limit, afterId);
    });
  };
  ports.read = [this, engines](std::vector<qint64> ids,
                               TextRecognitionQueue::StopFlag stop) -> QCoro::Task<std::vector<TextRecognitionPool::Result>> {
    const std::vector<MediaItem> items = co_await useLibraryOffThread(
        *_store, [ids](DatabaseService& store) { return store.getMediaByIds(ids); });
    std::map<qint64, MediaItem> byId;
    for (const MediaItem& item : items) {
      if (item.id) byId.emplace(*item.id, item);
    }
    std::vector<TextRecognitionPool::Result> results = co_await runOnWorkerRethrowing(
        [engines, ids = std::move(ids), byId = std::move(byId), stop = std::move(stop)] {
          if (!engines->pool) {
            const QString folder = defaultTessdataDir(qEnvironmentVariable("TESSDATA_PREFIX"));
            const TextLanguageChoice choice = chooseTextLanguage(installedTextLanguages(folder), QLocale::system());
            engines->pool = std::make_unique<TextRecognitionPool>(folder, choice.language, readingThreads());
          }
          return engines->pool->read(
              ids,
              [&byId](qint64 mediaId) {
                const auto found = byId.find(mediaId);
                return found == byId.end() ? QImage() : loadTextPicture(found->second);
              },
              [&stop] { return stop->load(); });
        });
    co_return results;
  };
  ports.store = [this, engines](std::vector<TextRecognitionPool::Result> results) -> QCoro::Task<void> {
    const QString language = engines->pool ? engines->pool->language() : QString();
    co_await useLibraryOffThread(
        *_store,
        [language, results = std::move(results)](DatabaseService& store) {
          store.runInTransaction([&] {
            for (const TextRecognitionPool::Result& result : results) {
              store.storeRecognisedText(result.mediaId, language, result.words.value_or(std::vector<RecognisedWord>{}));
            }
          });
        },
        {.access = DatabaseService::Access::readWrite});
  };
  ports.start = [this](std::function<QCoro::Task<void>()> run) { _startJob(kTextTag, std::move(run)); };
  ports.logError = [this](const QString& line) { _error(kTextTag, line); };
  _textQueue = std::make_unique<TextRecognitionQueue>(std::move(ports));
  _textQueue->setEnabled(_store->isTextInPhotosEnabled());
  _note(QStringLiteral("textQueue"));
}

void AppRoot::_requestTextReading() {
  if (_textQueue && _auth->mayOpenLibrary()) _textQueue->request();
}

}  // namespace zentu
