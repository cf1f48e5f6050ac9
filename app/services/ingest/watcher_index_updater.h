#pragma once

// Keeps the library in step with single changes in the scan folders while the application
// runs: each settled watcher event is applied to its one file. A created or modified photo is
// indexed again from scratch (identity, metadata, thumbnails, row, fingerprints) and its image
// embedding asked of the cloud at once; a deleted path loses its row. Every event ends in one
// announced outcome; applying never fails.
//
// The replaced row and its new row are swapped in one transaction, so a failure leaves the old
// row rather than none. Embedding requests go one at a time, in the order they were asked for;
// after the cloud asks to wait, none is sent until the wait is over.

#include "app/models/api_models.h"
#include "app/models/watcher_index_event.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_service.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace zentu {

class Clock;
class DatabaseService;

class WatcherIndexUpdater : public QObject {
  Q_OBJECT

 public:
  // Skip reasons.
  static inline const QString kNotIndexed = QStringLiteral("not_indexed");
  static inline const QString kPhotoAppBundle = QStringLiteral("photo_app_bundle");
  static inline const QString kSourceMissing = QStringLiteral("source_missing");
  static inline const QString kFsError = QStringLiteral("fs_error");
  static inline const QString kNotImage = QStringLiteral("not_image");
  static inline const QString kEmptyFile = QStringLiteral("empty_file");
  static inline const QString kUnchanged = QStringLiteral("unchanged");
  static inline const QString kDecodeFailed = QStringLiteral("decode_failed");
  static inline const QString kRateLimitedDeferred = QStringLiteral("rate_limited_deferred");
  static constexpr qint64 kDefaultRetryMs = 60'000;

  // Sends JPEGs to the cloud for their image embeddings (ApiService::embed without identifiers).
  using Embedder = std::function<QCoro::Task<EmbedResponse>(std::vector<QByteArray> jpegs)>;

  // Every collaborator must outlive the updater and the work it started.
  WatcherIndexUpdater(Embedder embed, DatabaseService& database, const ThumbnailService& thumbnails,
                      const Clock& clock, QObject* parent = nullptr);
  ~WatcherIndexUpdater() override;

  // Handles one settled change; never fails. Calls may overlap.
  QCoro::Task<void> apply(WatcherEvent event);

  // Brings the rows under `roots` in step with the files after a time without watching (the
  // application was not running, or ended without warning while changes were settling): photos
  // without a row, or whose size or modification time differ from their row's, are applied as
  // modified; rows whose file is gone are applied as deleted. Start the watcher first, so that
  // nothing changed during the catch-up is missed. Folders are walked as the scanner walks them.
  QCoro::Task<void> catchUp(QStringList roots);

 Q_SIGNALS:
  void indexed(const WatcherIndexEvent& event);
  void _embedSlotFreed();

 private:
  QCoro::Task<void> _handleDelete(QString path);
  QCoro::Task<void> _handleUpsert(QString path);
  // None: the rate-limit window is open and nothing was sent.
  QCoro::Task<std::optional<EmbedResponse>> _embedSerial(std::vector<QByteArray> images);
  void _emit(WatcherIndexEvent event);

  Embedder _embed;
  DatabaseService& _database;
  // A copy of the caller's service whose work goes ahead of a scan's on the shared pool.
  const ThumbnailService _thumbnails;
  const Clock& _clock;
  MetadataService _metadata;
  // Its own, with a pool of its own: hashing a changed file never queues behind a scan's.
  ScannerService _scanner;
  std::optional<qint64> _rateLimitedUntilMs;
  bool _embedInFlight = false;
};

}  // namespace zentu
