#pragma once

// The one store object of the process: the library database connection and every query of
// the application. Its operations live in one source file per aggregate under
// app/services/database/.

#include "app/models/media_item.h"
#include "app/models/upload_policy.h"
#include "app/services/database/sqlite.h"
#include "shared/search_sensitivity.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class AppFolders;
class Clock;

// The result of searchReadiness: media with an image embedding of the search model, and all media.
struct SearchReadiness {
  qint64 ready = 0;
  qint64 total = 0;
  bool operator==(const SearchReadiness&) const = default;
};

class DatabaseService {
 public:
  // The schema version a fully migrated file carries in user_version.
  static constexpr int kSchemaVersion = 34;
  // The model id of the image-text embedding space.
  static inline const QString kSearchModelId = QStringLiteral("siglip2-vit-b-16");

  ~DatabaseService();
  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  // ---- Connection and migrations (database_service.cpp)

  // Opens (creating when missing) zentu.db in the application folder and migrates it.
  static QCoro::Task<std::unique_ptr<DatabaseService>> open(const AppFolders& folders, const Clock& clock);
  static QCoro::Task<std::unique_ptr<DatabaseService>> _openAt(QString path, const Clock& clock);
  // path may be ":memory:". A targetVersion below kSchemaVersion stops the numbered steps
  // there and skips the privacy views: tests use it to build files of older versions.
  static std::unique_ptr<DatabaseService> _openAtSync(const QString& path, const Clock& clock,
                                                      int targetVersion = kSchemaVersion);

  // Runs the action inside BEGIN/COMMIT; on any failure rolls back and rethrows.
  // Transactions do not nest.
  void runInTransaction(const std::function<void()>& action);
  // Runs a caller-built SELECT with positional parameters; rows in SQLite's order.
  std::vector<SqlRow> rawSelect(const QString& sql, const std::vector<SqlValue>& parameters = {});

  // Closes the connection and deletes the database file with its -wal and -shm companions.
  QCoro::Task<void> deleteDatabaseFile();
  // Wipes the library: deletes the files and reopens an empty, migrated one in this object.
  QCoro::Task<void> deleteAndReopenEmpty();

  // The database file's path; empty for an in-memory database.
  const QString& path() const { return _path; }
  int userVersion();

  // ---- Media records (database/media_store.cpp)

  qint64 insertMedia(const MediaItem& item);
  std::optional<MediaItem> getMediaById(qint64 id);
  std::optional<MediaItem> getMediaByPath(const QString& filePath);
  std::vector<MediaItem> getMediaByIds(const std::vector<qint64>& ids);
  void deleteMedia(qint64 id);
  qint64 countMedia();
  qint64 countMediaOfType(const QString& mediaType);
  std::vector<MediaItem> getVideos(std::optional<qint64> limit = std::nullopt);
  QSet<QString> getAllMediaFileHashes();
  bool hasIndexedData();
  SearchReadiness searchReadiness();

  // Builds a MediaItem from a whole media row (SELECT * or m.*).
  static MediaItem _rowToMedia(const SqlRow& row);

  // ---- Settings (database/settings_store.cpp)

  // library and indexing
  QString getActiveModelId();
  UploadPolicy getUploadPolicy();
  void setUploadPolicy(UploadPolicy policy);
  bool isUploadWifiOnly();
  bool isKeepProcessingOnBattery();
  QStringList getPhotoAppBundlesDetected();
  void setPhotoAppBundlesDetected(const QStringList& bundles);
  QStringList getPhotoKitPendingRemovals();
  void setPhotoKitPendingRemovals(const QStringList& assetIds);
  void recordBgChunkBreadcrumb(const QString& json);
  bool isFingerprintBackfillDone();
  void setFingerprintBackfillDone();
  bool isThumbnailExifSweepDone();
  void setThumbnailExifSweepDone();
  bool isHeicOrientationRepairWindowsDone();
  void setHeicOrientationRepairWindowsDone();
  void recordUploadTermination(const QString& reason);
  void recordUploadPoison(qint64 mediaId, const QString& reason);

  // search and browsing
  int getSearchResultLimit();
  void setSearchResultLimit(int limit);
  SearchSensitivity getSearchSensitivity();
  void setSearchSensitivity(SearchSensitivity sensitivity);
  qint64 getSearchCount();
  void incrementSearchCount();
  QString getRecentContentMode();
  void setRecentContentMode(const QString& mode);
  QString getRecentViewStyle();
  void setRecentViewStyle(const QString& style);
  QString getRecentViewDefaultMode();
  void setRecentViewDefaultMode(const QString& mode);
  QString resolveBootRecentViewStyle();
  int getDetailPanelWidth(int defaultWidth, int maximum, int minimum);
  void setDetailPanelWidth(int width);
  void setLibraryInsightsExpanded(bool expanded);

  // people
  bool isFaceClusteringEnabled();
  void setFaceClusteringEnabled(bool enabled);
  double getFaceClusteringThreshold();
  void setFaceClusteringThreshold(double threshold);
  int getFaceClusteringMinFaces();
  void setFaceClusteringMinFaces();
  void pinFaceClusteringDefaultsIfUnset();
  qint64 getFacesAtLastFullCluster();
  void setFacesAtLastFullCluster(qint64 count);
  bool getFaceClusteringAdvancedAcknowledged();
  void setFaceClusteringAdvancedAcknowledged();

  // AI features and cloud
  bool isAiIntegrationEnabled();
  void setAiIntegrationEnabled(bool enabled);
  bool getIntelligenceCloudPathEnabled();
  void setIntelligenceCloudPathEnabled(bool enabled);
  bool isVideoTranscriptionEnabled();
  void setVideoTranscriptionEnabled(bool enabled);
  bool isCloudResyncPending();
  void setCloudResyncPending(bool pending);
  std::optional<QString> getCloudResyncSchemaMarker();
  void setCloudResyncSchemaMarker();
  std::optional<QString> getCloudInclusionSyncedMarker();
  void setCloudInclusionSyncedMarker(const QString& marker);
  bool isCloudIdentifierBackfillDone();
  void setCloudIdentifierBackfillDone();
  bool isLocationBackfillDone();
  void setLocationBackfillDone();
  bool isEntityCleanupDone();
  void setEntityCleanupDone();
  bool hasM12PushedNonEmpty();
  void setM12PushedNonEmpty();
  std::optional<QString> getModelVerifyStamp(const QString& key);
  void setModelVerifyStamp(const QString& key, const QString& value);

  // identity, account and consent
  QString getOrCreateDeviceId();
  std::optional<QString> getAnalyticsDistinctId();
  void setAnalyticsDistinctId(const QString& id);
  bool isAnalyticsEnabled();
  void setAnalyticsEnabled(bool enabled);
  bool isOnboarded();
  void setOnboarded();
  std::optional<QString> getTermsAcceptedVersion();
  void recordTermsAcceptance();
  std::optional<QString> getLastAuthEmail();
  void setLastAuthEmail(const QString& email);
  std::optional<QString> getAppPasswordHash();
  void setAppPasswordHash(const QString& hash);

  // ---- Media maintenance queries (database/maintenance_store.cpp)

  // ---- Scan folders and private folders (database/folders_store.cpp)

  // ---- Recents and viewing history (database/recents_store.cpp)

  // ---- Faces (database/faces_store.cpp)

  // ---- Face clusters and people (database/face_clusters_store.cpp)

  // ---- Image embeddings (database/embeddings_store.cpp)

  // ---- Captions, transcripts and full-text search (database/captions_store.cpp)

  // ---- Entities and entity clusters (database/entities_store.cpp)

  // ---- Places and trips (database/places_store.cpp)

  // ---- Library context and insights (database/library_context_store.cpp)

  // ---- People and groupings snapshot for the cloud (database/cloud_snapshot_store.cpp)

  // ---- Assistant searches and organization (database/assistant_store.cpp)

  // ---- Cloud sync state (database/cloud_sync_store.cpp)

  // A random UUID version 4 in lower-case 8-4-4-4-12 form.
  static QString _randomUuidV4();

 private:
  DatabaseService(sqlite3* db, QString path, const Clock& clock);

  static sqlite3* _openConnection(const QString& path);
  void _deleteDatabaseFileSync();
  void _migrate(int targetVersion = kSchemaVersion);
  void _runIncrementalMigrations(int targetVersion);
  void _runMigrationStep(int step);
  void _ensurePublicViews();
  void _backfillCaptureKindAndCaptionText();

  // Settings helpers: the stored text of a key, absent without a row; an upsert; a delete.
  std::optional<QString> _getSetting(const QString& key);
  void _setSetting(const QString& key, const SqlValue& value);
  bool _isFlagSet(const QString& key);
  void _setFlag(const QString& key);

  sqlite3* _db = nullptr;
  QString _path;
  const Clock& _clock;
};

}  // namespace zentu
