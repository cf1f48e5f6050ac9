#include "app/services/ingest/watcher_index_updater.h"

#include "app/models/embedding_record.h"
#include "app/services/cloud/api_exception.h"
#include "app/services/ingest/file_status.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/photo_app_bundles.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <qcoro/qcorosignal.h>

#include <map>
#include <stdexcept>

namespace zentu {
namespace {

const QString kWatcherUpdaterTag = QStringLiteral("watcher-updater");

// A photo as the catch-up walk found it.
struct FoundPhoto {
  qint64 size = 0;
  qint64 modifiedAt = 0;
};

// The photos under the roots, by path, found as the scanner finds files: folders reached
// through links are entered once each, photo-app bundles below a root are not entered.
std::map<QString, FoundPhoto> walkPhotos(const QStringList& roots) {
  std::map<QString, FoundPhoto> found;
  QSet<QString> visited;
  for (const QString& root : roots) {
    std::vector<QString> stack{ScannerService::_absoluteCleanPath(root)};
    bool isRoot = true;
    while (!stack.empty()) {
      const QString folder = stack.back();
      stack.pop_back();
      const QString resolved = QFileInfo(folder).canonicalFilePath();
      if (resolved.isEmpty() || visited.contains(resolved)) continue;
      if (!isRoot && isPhotoAppBundleName(QFileInfo(folder).fileName())) continue;
      isRoot = false;
      visited.insert(resolved);
      const QDir dir(folder);
      const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
      for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        const std::optional<FileStatus> status = readFileStatus(path);
        if (!status) continue;
        if (status->isDirectory) {
          stack.push_back(path);
        } else if (status->isRegularFile && WatcherService::_isImagePath(path)) {
          found[path] = FoundPhoto{status->size, status->modifiedAt};
        }
      }
    }
  }
  return found;
}

}  // namespace

QString typeName(const WatcherIndexEvent& event) {
  static const char* const kNames[] = {"WatcherIndexProgress", "WatcherIndexAdded", "WatcherIndexUpdated",
                                       "WatcherIndexRemoved",  "WatcherIndexSkipped", "WatcherIndexFailed"};
  return QString::fromLatin1(kNames[event.index()]);
}

const QString& pathOf(const WatcherIndexEvent& event) {
  return std::visit([](const auto& e) -> const QString& { return e.path; }, event);
}

WatcherIndexUpdater::WatcherIndexUpdater(Embedder embed, DatabaseService& database, const ThumbnailService& thumbnails,
                                         const Clock& clock, QObject* parent)
    : QObject(parent),
      _embed(std::move(embed)),
      _database(database),
      _thumbnails(thumbnails.withWorkerPriority(kPromptWorkPriority)),
      _clock(clock),
      _metadata(nullptr, kPromptWorkPriority) {}

WatcherIndexUpdater::~WatcherIndexUpdater() = default;

void WatcherIndexUpdater::_emit(WatcherIndexEvent event) { Q_EMIT indexed(event); }

QCoro::Task<void> WatcherIndexUpdater::apply(WatcherEvent event) {
  logInfo(kWatcherUpdaterTag, QStringLiteral("apply ") + kindName(event.kind) + QStringLiteral(": ") + event.path);
  std::exception_ptr failure;
  try {
    if (event.kind == WatcherEventKind::deleted) {
      co_await _handleDelete(event.path);
    } else {
      co_await _handleUpsert(event.path);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString error = errorText(failure);
    logError(kWatcherUpdaterTag, QStringLiteral("FAILED ") + event.path + QStringLiteral(" err=") + error);
    _emit(WatcherIndexFailed{event.path, error});
  }
}

QCoro::Task<void> WatcherIndexUpdater::_handleDelete(QString path) {
  // Rows hold the clean absolute form of the path (as the scanner reads it); the host's report
  // is brought to that form, so a root given with a trailing "/" or a "." still finds its rows.
  const QString rowPath = ScannerService::_absoluteCleanPath(path);
  const std::optional<MediaItem> row = _database.getMediaByPath(rowPath);
  if (!row || !row->id) {
    _emit(WatcherIndexSkipped{path, kNotIndexed});
    co_return;
  }
  const QString fileHash = row->fileHash;
  const bool isVideo = row->mediaType == QLatin1String("video");
  _database.deleteMedia(*row->id);
  // Frames named by the hash are shared with any other row of the same content.
  if (isVideo && !_database.getAllMediaFileHashes().contains(fileHash)) {
    try {
      co_await _thumbnails.deleteFrameThumbnails(fileHash);
    } catch (const std::exception& error) {
      logError(kWatcherUpdaterTag, QStringLiteral("frame cleanup failed for ") + fileHash + QStringLiteral(": ") +
                         QString::fromUtf8(error.what()));
    }
  }
  _emit(WatcherIndexRemoved{path, fileHash});
}

QCoro::Task<void> WatcherIndexUpdater::_handleUpsert(QString path) {
  if (isInsidePhotoAppBundle(path)) {
    _emit(WatcherIndexSkipped{path, kPhotoAppBundle});
    co_return;
  }
  FileStatusError statusError;
  if (!readFileStatus(path, &statusError) && statusError.isMissing()) {
    _emit(WatcherIndexSkipped{path, kSourceMissing});
    co_return;
  }

  std::optional<QString> scanError;
  std::optional<ScannedFile> scanned =
      co_await _scanner.scanFile(path, [&scanError](const QString&, const QString& error) { scanError = error; });
  if (!scanned) {
    if (scanError) {
      logError(kWatcherUpdaterTag, QStringLiteral("scan FS error ") + path + QStringLiteral(" err=") + *scanError);
      _emit(WatcherIndexSkipped{path, kFsError});
      co_return;
    }
    FileStatusError error;
    const std::optional<FileStatus> status = readFileStatus(path, &error);
    if (!status) {
      logError(kWatcherUpdaterTag, QStringLiteral("stat error ") + path + QStringLiteral(" err=") + error.message);
      _emit(WatcherIndexSkipped{path, kFsError});
      co_return;
    }
    _emit(WatcherIndexSkipped{path, status->size != 0 ? kNotImage : kEmptyFile});
    co_return;
  }

  const std::optional<MediaItem> known = _database.getMediaByPath(scanned->readPath);
  if (known && known->fileHash == scanned->fileHash) {
    _emit(WatcherIndexSkipped{path, kUnchanged});
    co_return;
  }

  const PhotoMetadata metadata = co_await _metadata.extract(scanned->readPath);
  const std::optional<ThumbnailResult> thumbnail = co_await _thumbnails.process(scanned->readPath, scanned->fileHash);
  if (!thumbnail) {
    // The old row, if any, stays as it was.
    _emit(WatcherIndexSkipped{path, kDecodeFailed});
    co_return;
  }

  const qint64 now = _clock.nowSeconds();
  MediaItem item;
  item.filePath = scanned->readPath;
  item.fileHash = scanned->fileHash;
  item.mediaType = scanned->mediaType;
  item.thumbnailPath = thumbnail->displayPath;
  item.indexedAt = now;
  item.metadata = PipelineService::_combineMetadata(metadata, *scanned, *thumbnail);
  item.cloudSynced = 0;
  item.source = QStringLiteral("file");
  item.videoPosterOnly = 0;
  item.rotationCorrection = 0;

  // The row at the path is looked up again here: another change of the same file may have
  // written one since the look-up above. Old and new rows are swapped together, so a failed
  // insert leaves the old row in place.
  bool replaced = false;
  qint64 newId = 0;
  _database.runInTransaction([&] {
    if (const std::optional<MediaItem> current = _database.getMediaByPath(item.filePath); current && current->id) {
      _database.deleteMedia(*current->id);
      replaced = true;
    }
    newId = _database.insertMedia(item);
  });
  // Another change of the same file may replace the new row while this one waits (its row then
  // holds this content or newer): this change has nothing left to do.
  const auto superseded = [&] { return !_database.getMediaById(newId).has_value(); };
  std::exception_ptr fingerprintFailure;
  try {
    co_await applyMediaFingerprint(_database, newId, item.metadata.cameraMake, item.metadata.cameraModel,
                                   item.metadata.dateTaken, item.thumbnailPath, kPromptWorkPriority);
  } catch (...) {
    fingerprintFailure = std::current_exception();
  }
  if (fingerprintFailure) {
    if (!superseded()) std::rethrow_exception(fingerprintFailure);
    _emit(WatcherIndexSkipped{path, kUnchanged});
    co_return;
  }
  _emit(WatcherIndexProgress{path});

  std::optional<QByteArray> upload;
  try {
    upload = co_await _thumbnails.regenerateUploadJpeg(thumbnail->displayPath, scanned->readPath);
  } catch (const std::exception& error) {
    logError(kWatcherUpdaterTag, QStringLiteral("regen failed ") + path + QStringLiteral(" err=") + QString::fromUtf8(error.what()));
    upload.reset();
  }
  if (!upload) {
    _emit(WatcherIndexSkipped{path, kDecodeFailed});
    co_return;
  }

  std::optional<EmbedResponse> answer;
  try {
    answer = co_await _embedSerial({*upload});
  } catch (const std::exception& error) {
    _emit(WatcherIndexFailed{path, QString::fromUtf8(error.what())});
    co_return;
  }
  if (!answer) {
    _emit(WatcherIndexSkipped{path, kRateLimitedDeferred});
    co_return;
  }
  if (answer->embeddings.empty()) {
    _emit(WatcherIndexFailed{path, QStringLiteral("embed returned 0 vectors")});
    co_return;
  }
  if (superseded()) {
    _emit(WatcherIndexSkipped{path, kUnchanged});
    co_return;
  }
  EmbeddingRecord record;
  record.mediaId = newId;
  record.modelId = answer->modelId;
  record.timestampMs = 0;
  record.vector = answer->embeddings.front();
  record.createdAt = now;
  _database.upsertEmbedding(record);
  if (replaced) {
    _emit(WatcherIndexUpdated{path, newId});
  } else {
    _emit(WatcherIndexAdded{path, newId});
  }
}

QCoro::Task<std::optional<EmbedResponse>> WatcherIndexUpdater::_embedSerial(std::vector<QByteArray> images) {
  // One request in flight; waiters are woken in the order they began to wait, and a failed
  // request frees the slot like a successful one.
  while (_embedInFlight) co_await qCoro(this, &WatcherIndexUpdater::_embedSlotFreed);
  _embedInFlight = true;
  const auto release = [this] {
    _embedInFlight = false;
    Q_EMIT _embedSlotFreed();
  };
  if (_rateLimitedUntilMs && _clock.nowMs() < *_rateLimitedUntilMs) {
    release();
    co_return std::nullopt;
  }
  std::exception_ptr failure;
  std::optional<EmbedResponse> answer;
  try {
    EmbedResponse response = co_await _embed(std::move(images));
    answer = std::move(response);
  } catch (const ApiRateLimitException& limit) {
    const qint64 waitMs = limit.retryAfter() ? qint64(limit.retryAfter()->count()) * 1000 : kDefaultRetryMs;
    _rateLimitedUntilMs = _clock.nowMs() + waitMs;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  release();
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

QCoro::Task<void> WatcherIndexUpdater::catchUp(QStringList roots) {
  const std::map<QString, FoundPhoto> photos = co_await runOnWorker([roots] { return walkPhotos(roots); });
  for (const auto& [path, found] : photos) {
    const std::optional<MediaItem> row = _database.getMediaByPath(path);
    if (row && row->metadata.fileSize == found.size && row->metadata.fileModifiedAt == found.modifiedAt) continue;
    co_await apply(WatcherEvent{path, WatcherEventKind::modified});
  }
  for (const QString& root : roots) {
    const std::vector<MediaItem> rows = _database.getMediaUnderFolder(ScannerService::_absoluteCleanPath(root));
    for (const MediaItem& row : rows) {
      if (QFileInfo::exists(row.filePath)) continue;
      co_await apply(WatcherEvent{row.filePath, WatcherEventKind::deleted});
    }
  }
}

}  // namespace zentu
