// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one store object of the process: the library database connection and every query of
// the application. Its operations live in one source file per aggregate under
// app/services/database/.

#include "app/models/fingerprint_backfill_row.h"
#include "app/models/media_fingerprint.h"
#include "app/models/embedding_record.h"
#include "app/models/face_cluster.h"
#include "app/models/face_record.h"
#include "app/models/media_item.h"
#include "app/models/assistant_organization.h"
#include "app/models/assistant_search.h"
#include "app/models/backlog_page.h"
#include "app/models/caption_scope.h"
#include "app/models/cloud_sync_state.h"
#include "app/models/directory_state.h"
#include "app/models/media_scope.h"
#include "app/models/entity_cluster.h"
#include "app/models/entity_records.h"
#include "app/models/location_record.h"
#include "app/models/media_hash_ref.h"
#include "app/models/media_file_state.h"
#include "app/models/media_id_sets.h"
#include "app/models/recognised_text.h"
#include "app/models/transcript_match.h"
#include "app/models/transcript_segment.h"
#include "app/models/trip_record.h"
#include "app/models/visual_features.h"
#include "shared/trip_renames.h"
#include "app/models/library_context.h"
#include "app/models/library_insights.h"
#include "app/models/library_catalog.h"
#include "app/models/library_part.h"
#include "app/models/cloud_snapshot.h"
#include "app/models/scan_folder.h"
#include "app/models/thumbnail_sweep_candidate.h"
#include "app/models/timeline_outline.h"
#include "app/models/upload_policy.h"
#include "app/services/library/sqlite.h"
#include "app/services/library/writes_under_way.h"
#include "app/utils/digest_set.h"
#include "shared/embedding_matrix.h"
#include "shared/entity_types.h"
#include "shared/search_sensitivity.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zentu {

class AppFolders;
class Clock;
class LibraryOpening;

// The result of searchReadiness: media with an image embedding of the search model, and all media.
struct SearchReadiness {
  qint64 ready = 0;
  qint64 total = 0;
  bool operator==(const SearchReadiness&) const = default;
};

// A public item as a search's answer lists it: its row, and whether its file lies under one of
// the scan folders (public or private), as resolveScanFolderPath tells it.
struct PublicResultRow {
  MediaItem item;
  bool underScanFolder = false;
};

// The items of one part of the library, and the videos among them.
struct MediaCounts {
  qint64 items = 0;
  qint64 videos = 0;
  bool operator==(const MediaCounts&) const = default;
};

// A photo-library row as the import sees it.
struct PhotoKitAssetIndexEntry {
  qint64 mediaId = 0;
  QString fileHash;
  std::optional<qint64> assetModifiedAt;
  qint64 indexedAt = 0;
  bool operator==(const PhotoKitAssetIndexEntry&) const = default;
};

// A media row to insert with its content fingerprints.
struct MediaRowToInsert {
  MediaItem item;
  MediaFingerprint fingerprint;
};
// What became of one such row: its new id, or why it was not written.
struct MediaInsertOutcome {
  std::optional<qint64> id;
  QString error;
};

// How readEmbeddingMatrixForModel spreads its read over connections.
struct EmbeddingReadOptions {
  // Connections reading at once, at most (each on a thread of its own but the first).
  unsigned readers = 4;
  // A library with fewer vectors per connection than this is read on the store's own
  // connection: below it, opening connections and threads costs more than it saves.
  std::size_t minRowsPerReader = 4096;
  // Times the readers' snapshots are taken anew when another connection commits while they
  // are being taken; after that the read runs on the store's own connection.
  int snapshotAttempts = 3;
  // Called after the readers began their snapshots and before they are checked to be the same
  // one; tests commit from another connection here.
  std::function<void()> beforeSnapshotCheck;
};

// The semantic index's rows as read, with the number of rows its buffer was taken for.
struct PackedEmbeddings {
  EmbeddingMatrix matrix;
  std::size_t capacityRows = 0;
};

class DatabaseService {
 public:
  // The schema version a fully migrated file carries in user_version.
  static constexpr int kSchemaVersion = 49;
  // The model id of the image-text embedding space.
  static inline const QString kSearchModelId = QStringLiteral("siglip2-vit-b-16");

  ~DatabaseService();
  DatabaseService(const DatabaseService&) = delete;
  DatabaseService& operator=(const DatabaseService&) = delete;

  // ---- Connection and migrations (database_service.cpp)

  // Opens (creating when missing) zentu.db in the application folder and migrates it, on a
  // worker: after an upgrade the migration may take seconds. A later build's file is opened as it
  // is (madeByLaterBuild). The connection is then handed to the awaiting thread, the only one
  // that uses it from there on. `opening`, when given, hears
  // when the open starts to update the library and may stop it. The clock is not read before
  // the open ends.
  static QCoro::Task<std::unique_ptr<DatabaseService>> open(const AppFolders& folders, const Clock& clock,
                                                            std::shared_ptr<LibraryOpening> opening = nullptr);
  // path may be ":memory:". A targetVersion below kSchemaVersion stops the numbered steps
  // there and skips the privacy views: tests use it to build files of older versions.
  static std::unique_ptr<DatabaseService> _openAtSync(const QString& path, const Clock& clock,
                                                      int targetVersion = kSchemaVersion,
                                                      LibraryOpening* opening = nullptr);
  // A second store on a library file that already exists with the current schema (or a later
  // one), for a worker's pass beside the main store: nothing is created, migrated or indexed, so
  // a file that was removed or replaced since the start fails here instead of being made anew.
  // Its page cache is SQLite's default, not the main store's. `access` readOnly: it never writes.
  // A later build's file is read as the main store reads it (madeByLaterBuild).
  enum class Access { readWrite, readOnly };
  static std::unique_ptr<DatabaseService> openExistingAtSync(const QString& path, const Clock& clock,
                                                             Access access = Access::readWrite);

  // Runs the action inside BEGIN IMMEDIATE/COMMIT; on any failure rolls back and rethrows.
  // Transactions do not nest. Every caller writes: taking the write lock at the start lets a
  // busy library be waited for, where a transaction that read first and then wrote would fail
  // at once with "database is locked" while another connection writes.
  void runInTransaction(const std::function<void()>& action);
  // Runs the action inside a savepoint of the transaction in progress: when it fails, only its
  // own writes are undone and the failure rethrown, and the transaction goes on (unless the
  // failure ended it: see inTransaction). Many changes then share one commit, each failing alone.
  void runInSavepoint(const std::function<void()>& action);
  // A transaction is open on this connection (a failure such as a full disk ends it at once).
  bool inTransaction() const;
  // Runs `action` with the busy wait off: while another connection holds the write lock, a write
  // fails at once (DatabaseException) instead of waiting for it. For writes that can be retried
  // later and must not hold up their caller.
  void runWithoutBusyWait(const std::function<void()>& action);
  // Runs a caller-built SELECT with positional parameters; rows in SQLite's order.
  std::vector<SqlRow> rawSelect(const QString& sql, const std::vector<SqlValue>& parameters = {});
  // The same, handing each row to `visit` as the statement holds it (its texts and bytes valid
  // only during the call): a caller reading many rows keeps only what it needs of each.
  void visitRows(const QString& sql, const std::vector<SqlValue>& parameters,
                 const std::function<void(const Statement&)>& visit);
  // The same, until `visit` returns false.
  void visitRowsWhile(const QString& sql, const std::vector<SqlValue>& parameters,
                      const std::function<bool(const Statement&)>& visit);

  // Closes the connection and deletes the database file with its -wal and -shm companions.
  QCoro::Task<void> deleteDatabaseFile();
  // Wipes the library: deletes the files and reopens an empty, migrated one in this object.
  QCoro::Task<void> deleteAndReopenEmpty();

  // The database file's path; empty for an in-memory database.
  const QString& path() const { return _path; }
  // The file this connection opened is no longer the one at its path: another connection deleted
  // the library and made it anew. Always false for a library in memory.
  bool fileReplaced();
  // The pages' writes on their way to this library on workers (ordered_library_writes.h).
  const std::shared_ptr<WritesUnderWay>& writesUnderWay() const { return _writesUnderWay; }
  int userVersion();
  // The file was made by a later build (its schema version is above this build's). It is used as
  // it is: no open changes its schema (no step, index, view or version), while ordinary reads and
  // writes of rows go on.
  bool madeByLaterBuild() const { return _madeByLaterBuild; }

  // ---- Media records (database/media_store.cpp)

  qint64 insertMedia(const MediaItem& item);
  // Videos dated on the computer's clock that have a position, by id after `afterId`, at most `limit`.
  std::vector<VideoAwaitingZone> getVideosAwaitingZonePage(qint64 limit, qint64 afterId);
  // Dates each video on the wall clock given (Unix seconds read as if UTC), or leaves it on the
  // computer's clock when none is given; either way it waits no longer.
  void settleVideoWallClocks(const std::vector<std::pair<qint64, std::optional<qint64>>>& idAndWallClock);
  // Inserts the row together with its content fingerprints, in one transaction: a row is never
  // stored without them (a process killed in between would leave it so for good, since a later
  // scan passes over known paths). Runs a transaction of its own, so it must not run inside
  // runInTransaction.
  qint64 insertMediaWithFingerprint(const MediaItem& item, const MediaFingerprint& fingerprint);
  // Inserts many rows with their fingerprints in one transaction, so that the disk is asked to
  // keep them once. When a row fails (its path stored meanwhile by another connection), the
  // transaction is rolled back and each row goes in alone, so that it fails alone. The outcome of
  // each row, in order. Runs transactions of its own: not inside runInTransaction.
  std::vector<MediaInsertOutcome> insertMediaBatchWithFingerprints(const std::vector<MediaRowToInsert>& rows);
  // Points the row at a display thumbnail made anew and stores the fingerprints computed from
  // it, in one statement.
  void updateMediaThumbnail(qint64 mediaId, const QString& thumbnailPath, const MediaFingerprint& fingerprint);
  std::optional<MediaItem> getMediaById(qint64 id);
  std::optional<MediaItem> getMediaByPath(const QString& filePath);
  std::vector<MediaItem> getMediaByIds(const std::vector<qint64>& ids);
  // The items of these ids that lie in this part of the library, in no particular order: what a
  // page of one part shows is never an item of the other, whatever ids it was handed.
  std::vector<MediaItem> getMediaByIdsIn(const std::vector<qint64>& ids, LibraryPart part);
  // The items of these ids still stored, and the videos among them.
  MediaCounts countMediaAmong(const std::vector<qint64>& ids);
  void deleteMedia(qint64 id);
  qint64 countMedia();
  qint64 countMediaOfType(const QString& mediaType);
  // The part of the library holds at least one item.
  bool hasMediaIn(LibraryPart part);
  // It walks every item of the part: never on the UI thread for a library of any size.
  MediaCounts countMediaIn(LibraryPart part);
  std::vector<MediaItem> getVideos(std::optional<qint64> limit = std::nullopt);
  // The ids of the videos of one part (of every video by default) in ascending order, for callers
  // that need nothing else.
  std::vector<qint64> getVideoMediaIds(LibraryPart part = LibraryPart::wholeLibrary);
  // The items' file hashes, as digests, read through a read-only connection of its own to the library at
  // `path`, so that a worker thread can build the set while the service goes on. Throws
  // DatabaseException when the library cannot be read (a missing file is never created).
  static DigestSet readAllMediaFileDigests(const QString& path);
  // SQLite's quick check of the whole library at `path`, through a read-only connection of its
  // own (nothing is changed, and a worker thread may run it while the service goes on): what it
  // found wrong, at most `maxProblems` lines, empty for a sound library. It reads every page,
  // seconds at 100,000 items: never on the UI thread. Damage that stops the check itself is one
  // such line; other failures (the file cannot be opened) throw DatabaseException.
  static QStringList quickCheck(const QString& path, int maxProblems = 10);
  // The rows whose path lies below the folder, compared exactly (no pattern, letter case kept).
  std::vector<MediaItem> getMediaUnderFolder(const QString& folderPath);
  // At most `limit` rows below the folder whose paths come after `after` (none: from the first),
  // in the byte order of their UTF-8 paths: a folder read page by page, each page a range of
  // the paths' index.
  std::vector<MediaFileState> getMediaFileStatesUnder(const QString& folderPath, const QString& after, int limit);
  // Gives every row below the folder `from` the same place below `to`: ids, and all that hangs
  // on them (thumbnails, faces, captions, vectors), stay. There must be no row below `to`.
  // Returns the number of rows moved.
  qint64 moveMediaUnderFolder(const QString& from, const QString& to);
  bool hasIndexedData();
  // Over one part of the library: the public part is what a search outside private mode can find.
  SearchReadiness searchReadiness(LibraryPart part = LibraryPart::wholeLibrary);
  // The same, read through a read-only connection of its own to the library at `path`, so that a
  // worker may read it while the event loop goes on.
  static SearchReadiness searchReadinessAt(const QString& path, LibraryPart part = LibraryPart::wholeLibrary);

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
  // Home no longer invites the user to the cloud mode (stores cloud_optin_banner_dismissed).
  void setCloudOptInBannerDismissed();
  bool isVideoTranscriptionEnabled();
  void setVideoTranscriptionEnabled(bool enabled);
  // Whether text in photos is read; on until the user turns it off.
  bool isTextInPhotosEnabled();
  void setTextInPhotosEnabled(bool enabled);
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
  // Records that the terms of `version` were accepted now.
  void recordTermsAcceptance(const QString& version);
  std::optional<QString> getLastAuthEmail();
  void setLastAuthEmail(const QString& email);
  // The cloud service address the last session was made with.
  std::optional<QString> getCloudBaseUrl();
  void setCloudBaseUrl(const QString& baseUrl);
  // The user chose to use the library without an account; off until then.
  bool isUsedWithoutAccount();
  void setUsedWithoutAccount(bool withoutAccount);
  std::optional<QString> getAppPasswordHash();
  void setAppPasswordHash(const QString& hash);

  // ---- Media maintenance queries (database/maintenance_store.cpp)

  // Stores the display correction reduced to 0..3 quarter turns (-1 becomes 3) and settles the
  // sideways probe of the row.
  void setRotationCorrection(qint64 mediaId, int quarterTurns);
  void setRotationProbeState(qint64 mediaId, int state);
  // Points the row at another display thumbnail (a photo shown turned has its own rendering).
  void setMediaThumbnailPath(qint64 mediaId, const QString& thumbnailPath);
  // 0 when the row does not exist.
  int getRotationProbeState(qint64 mediaId);
  // Public photographs with a thumbnail that face detection saw but found no face in, not
  // probed yet; oldest id first, at most 500.
  std::vector<MediaItem> getRotationProbeCandidates();
  qint64 countRotationProbeBacklog();
  // Public rows whose probe found faces only when turned (states 2 to 4), by id.
  std::vector<MediaItem> getRotationSuspects();
  void setMediaFingerprint(qint64 mediaId, const std::optional<QString>& exifKey, std::optional<qint64> phash);
  // Both parts absent when the row does not exist or was never fingerprinted.
  MediaFingerprint getMediaFingerprint(qint64 mediaId);
  qint64 countMediaNeedingFingerprintBackfill();
  // At most 200 rows without a perceptual hash, newest capture time first, leaving out the
  // given ids (a set of any size).
  std::vector<FingerprintBackfillRow> getMediaNeedingFingerprintBackfill(const QSet<qint64>& excludedIds);
  // Every file row with a display thumbnail, private folders included, by id.
  std::vector<ThumbnailSweepCandidate> getThumbnailExifSweepCandidates();
  void markCloudUnsynced(qint64 mediaId);
  // File rows of HEIC or HEIF content whose stored EXIF orientation is not upright, by id.
  std::vector<MediaItem> getHeicOrientationBackfillCandidates();
  // After a photo's pixels were rendered anew: stores the new measures and drops everything
  // derived from the old picture (caption, vectors, faces, entities, cloud state) in one
  // transaction of its own, so it must not run inside runInTransaction.
  void resetDerivedDataForMedia(qint64 mediaId, qint64 originalWidth, qint64 originalHeight, double aspectRatio,
                                double blurScore, const std::optional<QString>& dominantColors);

  // ---- Scan folders and private folders (database/folders_store.cpp)

  // Returns the new row id. A private folder is always stored as not cloud-included. A path
  // already present fails with SQLite's unique-constraint error.
  qint64 insertScanFolder(const ScanFolder& folder);
  // Oldest first.
  std::vector<ScanFolder> listScanFolders();
  qint64 countScanFolders();
  bool hasAnyPrivateFolders();
  // Deletes the folder's row only (its media stay); true when a row was deleted.
  bool deleteScanFolder(qint64 folderId);
  // Deletes the media under a removed folder that no remaining folder covers, with their
  // cached thumbnails; returns the number of media rows deleted. Call it after deleteScanFolder.
  // thumbnailsFolder, when given, is where cache files named by file hash are also looked for.
  qint64 deleteMediaUnderFolder(const QString& folderPath, const QString& thumbnailsFolder = QString());
  // Deletes the media rows stored at these paths, with their cached thumbnails once no row has
  // their content; returns the number of rows deleted.
  qint64 deleteMediaAt(const QStringList& filePaths, const QString& thumbnailsFolder = QString());
  // Deletes the media that no folder covers, with their cached thumbnails; returns the number
  // of media rows deleted. With no folder at all it deletes nothing.
  qint64 pruneOrphanMedia(const QString& thumbnailsFolder = QString());
  // How many media rows removing the folder would delete: deleteScanFolder, then
  // deleteMediaUnderFolder and pruneOrphanMedia, count for count (a nested folder listed on its
  // own keeps its media; a private folder's own media count). Read through a read-only connection
  // of its own to the library at `path`, since it walks the rows: for a worker. An unknown folder
  // id counts nothing.
  static qint64 countMediaLeavingWithFolderAt(const QString& path, qint64 folderId);
  // Making a folder private also takes it out of the cloud mode. True when a row changed.
  bool setScanFolderPrivate(qint64 folderId, bool isPrivate);
  // The folder was renamed on disk: its row follows, with every mark it has. A path already
  // present fails with SQLite's unique-constraint error. True when a row changed.
  bool setScanFolderPath(qint64 folderId, const QString& path);
  // Refuses (false, nothing written) to include a private or missing folder.
  bool setScanFolderCloudIncluded(qint64 folderId, bool included);
  // The stored path of the deepest folder that holds the file, or none.
  std::optional<QString> resolveScanFolderPath(const QString& filePath);
  void markInitialScanComplete(const QString& folderPath);
  // Folders whose first full scan has not run to its end, oldest first; never the photo library.
  QStringList getFoldersNeedingInitialScan();
  // Rebases every stored thumbnail path onto the given folder, keeping the file name, in a
  // transaction of its own; returns the number of rows rewritten.
  qint64 healThumbnailPathPrefixes(const QString& thumbnailsFolder);
  // Which of the start's passes over the rows can find anything: the prune of orphans
  // (pruneOrphanMedia) once the scan folders or the thumbnails folder changed since it last ran
  // to its end, the rebase of thumbnail paths (healThumbnailPathPrefixes, a pass over every row)
  // once the thumbnails folder did. A folder's removal deletes its own rows, and new rows are
  // written under a folder with the current thumbnails folder; at a million items the passes took
  // seconds before the first frame.
  struct StartRowRepairs {
    bool prune = false;
    bool rebase = false;
  };
  StartRowRepairs startRowRepairsDue(const QString& thumbnailsFolder);
  void markStartRowRepairsDone(const QString& thumbnailsFolder);

  // ---- Directory states below the scan folders (database/directory_states_store.cpp)

  // The states of the folder and of every directory below it.
  std::vector<DirectoryState> getDirectoryStatesUnder(const QString& folder);
  // Stores `kept` (replacing what a path had) and deletes the states at `forgotten`, in one
  // transaction of its own. With `whileFolders`, only while the library's folders are those
  // (states judged against other folders would outlive the change that forgets them all): false
  // when they are not, and nothing was written.
  bool updateDirectoryStates(const std::vector<DirectoryState>& kept, const QStringList& forgotten,
                             const std::optional<std::vector<ScanFolder>>& whileFolders = std::nullopt);
  // Deletes the states of the folders and of every directory below them, in one transaction of
  // its own.
  void forgetDirectoryStatesUnder(const QStringList& folders);
  // The folder `from` was renamed `to`: its states and those below it follow, and any at or
  // below `to` go. Two statements: run it in the transaction that moves the folder's rows.
  void moveDirectoryStatesUnder(const QString& from, const QString& to);

  // ---- Photo-library import (database/photo_library_store.cpp)

  // The pseudo folder that holds every photo-library row.
  static inline const QString kPhotoKitLibraryFolder = QStringLiteral("photokit://library");
  // The id of the photo-library folder, inserted (not private, cloud-included) when missing.
  qint64 ensurePhotoKitScanFolder(qint64 addedAt);
  QSet<QString> getExistingAssetLocalIds();
  std::map<QString, PhotoKitAssetIndexEntry> getPhotoKitAssetIndex();
  // Photo-library videos stored with their poster only, by id; at most 5000.
  std::vector<MediaItem> getPosterOnlyPhotoKitVideos();

  // ---- Recents and viewing history (database/recents_store.cpp)

  // Records a trimmed query of at least two characters (or moves it to the top) and keeps the
  // newest 20, in a transaction of its own.
  void recordRecentSearch(const QString& query);
  // Newest first, at most 20.
  QStringList listRecentSearches();
  void deleteRecentSearch(const QString& query);
  void clearAllRecentSearches();
  void markMediaViewed(qint64 mediaId);
  void clearMediaViewed(qint64 mediaId);
  void clearAllViewed();
  // The 50 items viewed last, of the private part when privatePart is set, else of the public
  // part; mediaType ("image" or "video") narrows the list.
  std::vector<MediaItem> getRecentlyViewedMedia(const std::optional<QString>& mediaType, bool privatePart);
  void hideFromRecents(qint64 mediaId);
  void hideAllFromRecents();
  void restoreHiddenFromRecents();
  qint64 countHiddenFromRecents();
  // The newest items by capture time that are not hidden from recents, of the private or the
  // public part.
  std::vector<MediaItem> getRecentMediaByPrivacy(qint64 limit, const std::optional<QString>& mediaType,
                                                 bool privatePart);

  // ---- The whole library newest first, in the recents' order (database/timeline_store.cpp)

  // One pass over the part and type asked: the count, the dated sections (days in `zone`, or
  // months for a library spread over many days; the undated items last) and the kept keys.
  TimelineOutline readTimelineOutline(const TimelineQuestion& question, const QTimeZone& zone);
  // At most `limit` rows from `start` (timelineStartAt of the outline's keys, or the last key read).
  std::vector<MediaItem> readTimelineRows(const TimelineQuestion& question, const TimelineStart& start, qint64 limit);

  // ---- Faces (database/faces_store.cpp)

  // The byte length of an embedded face's vector: 512 float values.
  static constexpr qint64 kFaceEmbeddingBytes = 2048;

  // face rows
  qint64 insertFace(const FaceRecord& face);
  void updateFaceEmbedding(qint64 faceId, std::span<const float> embedding);
  // Absent when the face is missing or not embedded.
  std::optional<std::vector<float>> getFaceEmbedding(qint64 faceId);
  // The embedded ones of the faces, with their vectors, by ascending id, in one statement.
  std::vector<std::pair<qint64, std::vector<float>>> getFaceEmbeddings(const std::vector<qint64>& faceIds);
  // Faces of public media without an embedding and not given up on, oldest face first; only
  // those after `afterFaceId` (the last face of the previous page).
  std::vector<FaceNeedingEmbedding> getFacesNeedingEmbedding(qint64 limit, qint64 afterFaceId = 0);
  // The one face by its id, when getFacesNeedingEmbedding would list it.
  std::optional<FaceNeedingEmbedding> getFaceNeedingEmbedding(qint64 faceId);
  // Those of the faces getFacesNeedingEmbedding would list, by ascending id, in one statement.
  std::vector<FaceNeedingEmbedding> getFacesNeedingEmbeddingAmong(const std::vector<qint64>& faceIds);
  // Gives up on the face's vector: it is no longer listed as needing one.
  void markFaceEmbeddingFailed(qint64 faceId);
  // Every embedded face, private folders included.
  std::vector<FaceForClustering> getAllFacesForClustering();
  qint64 countEmbeddedFaces();
  qint64 countOrphanFacesNeedingPromotion();
  // Sweeps of faces that cannot be real; each returns the number of faces deleted.
  qint64 deleteTinyFaces();
  qint64 deleteImplausibleFaces();
  // Absent for a missing face, a face of private media, or media without a thumbnail.
  std::optional<FaceCropInfo> getFaceCropInfo(qint64 faceId);
  // Every face and every person go, and the whole library waits for detection again. Runs a
  // transaction of its own, so it must not run inside runInTransaction.
  void deleteAllFaceData();

  // media flags
  void markMediaFaceDetected(qint64 mediaId);
  // Public media not yet through face detection, newest first.
  std::vector<qint64> getMediaMissingFaceDetection(qint64 limit);
  MediaDimensions getMediaDimensions(qint64 mediaId);

  // ---- Face clusters and people (database/face_clusters_store.cpp)

  // clusters and membership
  qint64 insertFaceCluster(const FaceCluster& cluster);
  void assignFaceToCluster(qint64 faceId, qint64 clusterId);
  void refreshFaceClusterCount(qint64 clusterId);
  void refreshAllFaceClusterCounts();
  void setRepresentativeFace(qint64 clusterId, qint64 faceId);
  void deleteFaceCluster(qint64 clusterId);
  // Most photos first, then by id.
  std::vector<FaceCluster> getAllFaceClusters(const FaceClusterOptions& options = {});
  // How many clusters getAllFaceClusters would list.
  qint64 countFaceClusters(const FaceClusterOptions& options);
  // Every cluster's id, in the order of getAllFaceClusters of every cluster of the whole library,
  // with its representative face's vector (empty without one), in one statement.
  std::vector<std::pair<qint64, std::vector<float>>> getFaceClusterRepresentativeVectors();
  // A number that changes whenever a cluster is inserted or deleted, or a cluster's representative
  // face or that face's vector changes, on any connection (a trigger keeps it); other edits of a
  // cluster (its name, count, hidden flag) leave it.
  qint64 faceClusterRevision();
  std::optional<FaceCluster> getFaceCluster(qint64 clusterId);
  // Distinct media of the cluster's faces, ascending, every folder.
  std::vector<qint64> getMediaIdsForCluster(qint64 clusterId);
  // Public photos of the cluster, dated newest first, undated last; empty on any error.
  std::vector<qint64> getPhotoIdsForFaceCluster(qint64 clusterId);
  // Distinct media of the cluster's faces outside private folders, ascending; videos included.
  std::vector<qint64> getPublicMediaIdsForCluster(qint64 clusterId);
  void _refreshRepresentativeFace(qint64 clusterId);
  // Moves the source's faces into the target and deletes the source, all or nothing (a
  // transaction of its own: not inside runInTransaction); returns the number of faces moved.
  // Every face of the result is remembered as merged into the target, which a full regrouping
  // keeps together.
  qint64 mergeFaceClusters(qint64 targetClusterId, qint64 sourceClusterId);
  // Every face that is in a cluster or was merged into one, by ascending face id.
  std::vector<FacePlacement> getFacePlacements();

  // names, hiding and the cloud person
  void updateFaceClusterName(qint64 clusterId, const std::optional<QString>& name);
  void updateFaceClusterNameWithAnchor(qint64 clusterId, const QString& name, std::optional<qint64> anchorFaceId,
                                       const std::optional<QString>& personId);
  void setFaceClusterHidden(qint64 clusterId, bool hidden);
  // Moves the face that keeps a name or hidden flag across re-clustering; nothing else changes.
  void setFaceClusterNameAnchor(qint64 clusterId, qint64 anchorFaceId);
  // Returns the number of clusters that had a name.
  qint64 clearAllFaceClusterNames();

  // people lookups
  // The media of the people whose name holds the text (trimmed, at least two characters, letters
  // A to Z in either case, every other character as it stands), local people first; only those
  // in `part` of the library.
  std::vector<qint64> getMediaIdsForFaceClusterName(const QString& text, LibraryPart part = LibraryPart::wholeLibrary);
  std::vector<qint64> getRemotePersonMediaIdsForName(const QString& text, LibraryPart part = LibraryPart::wholeLibrary);
  QStringList getRemotePeopleNames();
  // The file hash of the photo that names the person best among those the cloud mode shares.
  std::optional<QString> getFaceClusterAnchorFileHash(qint64 clusterId);
  // The people entries of the cloud snapshot; empty on any error.
  std::vector<FaceClusterSnapshotEntry> _snapshotFaceClusters();

  // ---- Image embeddings (database/embeddings_store.cpp)

  // Replaces the vector of the same media, frame position and model; returns the new row id.
  qint64 upsertEmbedding(const EmbeddingRecord& record);
  // The newest vector of the media in that model.
  std::optional<EmbeddingRecord> getEmbedding(qint64 mediaId, const QString& modelId);
  // Every vector of the model whose media lie in a private folder (privateOnly) or in none.
  std::vector<EmbeddingRecord> getEmbeddingsForModel(const QString& modelId, bool privateOnly);
  // The same rows in the same order, read lean for packing into one matrix: each row's media
  // id, frame time and vector blob as SQLite holds it (valid only during the call), with no
  // record or vector built per row.
  void readEmbeddingBlobsForModel(
      const QString& modelId, bool privateOnly,
      const std::function<void(qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob)>& row);
  // The rows of the given media among those rows, in no set order: the full-precision vectors
  // of the few rows a search re-ranks after the semantic index's coarse scan. A media id of the
  // other side of the library yields nothing.
  void readEmbeddingBlobsOfMedia(
      const QString& modelId, bool privateOnly, const std::vector<qint64>& mediaIds,
      const std::function<void(qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob)>& row);
  // The same rows in the same order (by row id), packed into one matrix whose buffer comes
  // from bufferSource. A large library is read by several read-only connections at once, each
  // taking a range of row ids straight into its place in the matrix, all inside one snapshot of
  // the library. The first row of another length fails it with an EmbeddingDimensionError
  // naming that row, as the builder does.
  PackedEmbeddings readEmbeddingMatrixForModel(const QString& modelId, bool privateOnly,
                                               EmbeddingBufferSource bufferSource = &allocateEmbeddingBuffer,
                                               const EmbeddingReadOptions& options = {});
  // The number of vectors of the model in the whole library (private folders included), from
  // its index alone: an upper bound of what the read above returns, to size a buffer before it.
  qint64 countEmbeddingsOfModel(const QString& modelId);
  // The public media without a vector of the model. The image side is computed by the cloud,
  // so the private part is never uploaded and never counted as waiting for it.
  qint64 countMediaMissingEmbedding(const QString& modelId);
  // The next public photos and poster-only videos to upload, at most 64, newest first.
  std::vector<MediaItem> getMediaMissingEmbedding(const QSet<qint64>& excludedIds, const QString& modelId);
  // The next public videos whose frames are to be uploaded, at most 8, newest first, none of
  // excludedIds.
  std::vector<MediaItem> getVideosMissingFrames(const QString& modelId, const QSet<qint64>& excludedIds = {});
  // Deletes the vectors of every model but the search model; returns the rows deleted.
  qint64 deleteEmbeddingsExcept();
  QStringList getDistinctEmbeddingModelIds();
  bool hasStaleEmbeddings();

  static EmbeddingRecord _rowToEmbedding(const SqlRow& row);
  static QByteArray _floatsToBlob(std::span<const float> values);
  static std::vector<float> _blobToFloats(const QByteArray& blob);

  // ---- Captions, transcripts and full-text search (database/captions_store.cpp)

  // captions
  // Absent when the row is missing or has no caption yet.
  std::optional<QString> getCaption(qint64 mediaId);
  // Rows with a caption, private folders included.
  qint64 countCaptionedMedia();
  // The captioning queue: uncaptioned media that have an image embedding of any model, by
  // caption priority (newest capture first), then id. Only media of `scope` are listed: the
  // captioning job sends each one's picture to the cloud, so a private item never is.
  std::vector<qint64> getMediaMissingCaptionsPrioritized(qint64 limit, CaptionScope scope);
  bool isCaptionRefreshPending(qint64 mediaId);
  // Stores a caption made by the captioning job: clears a pending refresh and marks the caption
  // as not yet in the cloud.
  void updateCaption(qint64 mediaId, const QString& caption);
  // Stores a caption pulled from the cloud, only into a row that still has none and whose
  // refresh is not pending. True when the row changed.
  bool applyPulledCaption(qint64 mediaId, const QString& caption, const QString& captionSource);
  // The cloud work lists: synced public media under a cloud-included, non-private folder,
  // newest capture first, then newest indexed, at most `limit`.
  std::vector<MediaHashRef> getMediaNeedingCaptionPull(qint64 limit);
  std::vector<MediaItem> getCaptionsNotSyncedToCloud(qint64 limit);
  void markCloudCaptionSynced(qint64 mediaId);

  // transcripts
  // Replaces the video's transcript with segments made here, numbered 0, 1, 2, ... in list
  // order, and marks it extracted and not yet in the cloud; an empty list marks it extracted
  // with no speech. One transaction of its own: must not run inside runInTransaction.
  void insertTranscriptSegments(qint64 mediaId, const std::vector<TranscriptSegmentInput>& segments);
  // The same for segments pulled from the cloud (source "cloud", already in the cloud). False,
  // changing nothing, when no media row has the id.
  bool applyPulledTranscript(qint64 mediaId, const std::vector<PulledTranscriptSegment>& segments);
  std::vector<TranscriptSegmentRecord> getTranscriptForMedia(qint64 mediaId);
  bool isTranscriptExtracted(qint64 mediaId);
  // The transcription queue: at most 8 untranscribed videos that are not poster-only, newest
  // first, whose turn has come: none of their tries failed yet, or the next try is due (by the
  // store's clock). Private folders included.
  std::vector<qint64> getMediaMissingTranscripts();
  // Untranscribed videos that are not poster-only and not given up, due or waiting for a retry.
  qint64 countMediaMissingTranscripts();
  // Of those, the ones whose turn has come.
  qint64 countMediaDueForTranscription();
  // How many tries of the video's transcription have failed.
  int transcriptFailureCount(qint64 mediaId);
  // Counts one more failed try: the video is tried again from `retryAtMs` on, or, without one,
  // given up (never picked again unless its transcript is replaced).
  void recordTranscriptFailure(qint64 mediaId, std::optional<qint64> retryAtMs);
  TranscriptProgress getTranscriptProgress();
  std::vector<MediaHashRef> getMediaNeedingTranscriptPull(qint64 limit);
  std::vector<MediaHashRef> getTranscriptsNotSyncedToCloud(qint64 limit);
  void markTranscriptSynced(qint64 mediaId);

  // full-text search
  // Both searches take an FTS5 expression. Text typed by a user must reach them only through
  // ftsPhrase / ftsAllOf / ftsAnyOf, so that it can never change the expression's structure.
  // An expression SQLite rejects gives an empty answer. Candidate lists of any length are bound
  // as one parameter and filter inside the query. A search for the screen names the part of the
  // library it shows; only then are the items of the other part left out.
  QSet<qint64> searchCaptionsByFts(const QString& ftsQuery,
                                   const std::optional<QSet<qint64>>& candidateIds = std::nullopt,
                                   LibraryPart part = LibraryPart::wholeLibrary);
  // Best match first; one video may appear once per matching segment.
  std::vector<TranscriptMatch> searchTranscriptsByFts(
      const QString& ftsQuery, qint64 limit, const std::optional<std::vector<qint64>>& candidateMediaIds = std::nullopt,
      LibraryPart part = LibraryPart::wholeLibrary);
  // A term as one FTS5 string: matched as a phrase of its words, whatever characters it holds.
  static QString ftsPhrase(const QString& term);
  // The terms as phrases joined by " AND " / " OR ". Terms without a letter or digit are left
  // out (they match nothing and would empty an AND); no usable term gives the empty text.
  static QString ftsAllOf(const QStringList& terms);
  static QString ftsAnyOf(const QStringList& terms);

  // ---- Text in photos (recognised_text_store.cpp)

  // Keeps the words read in the item (replacing what was read before); an empty list marks it
  // read without text. Nothing for an id no media row has.
  void storeRecognisedText(qint64 mediaId, const QString& language, const std::vector<RecognisedWord>& words);
  // None until the item has been read.
  std::optional<RecognisedText> getRecognisedText(qint64 mediaId);
  // The queue: up to `limit` photos and videos not read yet with ids above `afterId`, by id.
  // Private folders included.
  std::vector<qint64> getMediaMissingRecognisedText(qint64 limit, qint64 afterId = 0);
  qint64 countMediaMissingRecognisedText();
  // Items whose words match the FTS5 expression (made with ftsPhrase / ftsAllOf / ftsAnyOf),
  // best match first, as searchCaptionsByFts for the candidates and the part.
  std::vector<qint64> searchRecognisedTextByFts(const QString& ftsQuery,
                                                const std::optional<QSet<qint64>>& candidateIds = std::nullopt,
                                                LibraryPart part = LibraryPart::wholeLibrary);
  // The same matches with their relevance, best first.
  std::vector<RecognisedTextMatch> matchRecognisedTextByFts(const QString& ftsQuery,
                                                            const std::optional<QSet<qint64>>& candidateIds = std::nullopt,
                                                            LibraryPart part = LibraryPart::wholeLibrary);

  // ---- The image featurizer's features of each item (visual_features_store.cpp)

  // Keeps the item's features (replacing what was kept before); `features.mediaId` names it and
  // its takenAt is not stored (it is the item's). Nothing for an id no media row has.
  void storeVisualFeatures(const VisualFeatures& features);
  // Marks the item done without features: a picture that cannot be read is not tried again at
  // every start. Its features are then never read.
  void storeVisualFeaturesUnreadable(qint64 mediaId);
  // The queue: up to `limit` photos and videos without features yet with ids above `afterId`,
  // by id. Private folders included.
  std::vector<qint64> getMediaMissingVisualFeatures(qint64 limit, qint64 afterId = 0);
  // Every item of the part that has features, by capture time (earliest first, those without a
  // capture time last, then by id), each with its capture time (0 when unknown).
  std::vector<VisualFeatures> readVisualFeatures(LibraryPart part);

  // ---- Entities and entity clusters (database/entities_store.cpp)

  // entities of media
  // Replaces the item's entities and marks it extracted, also for an empty list. One
  // transaction of its own: must not run inside runInTransaction.
  void insertEntities(qint64 mediaId, const std::vector<ExtractedEntity>& entities);
  // The same for several items in one transaction (one write to disk for all of them): all are
  // stored, or, on a failure, none.
  void insertEntitiesOfMany(const std::vector<std::pair<qint64, std::vector<ExtractedEntity>>>& items);
  // Highest confidence first (a NULL confidence reads 1.0 and comes last), then by text. A
  // stored type name that is no EntityType fails the call.
  std::vector<ExtractedEntity> getEntitiesForMedia(qint64 mediaId);
  // Visible captioned media not yet extracted, newest first, then by id.
  std::vector<qint64> getMediaMissingEntityExtraction(qint64 limit);
  EntityExtractionProgress getEntityExtractionProgress();
  std::vector<PublicEntityRow> getAllPublicMediaEntities();
  // The same rows in the same order, each handed to `visit` as SQLite holds it (UTF-8 bytes valid
  // only during the call), so that a large library is never copied into a list first.
  using PublicEntityVisitor = std::function<void(qint64 mediaId, std::string_view type, std::string_view text)>;
  void forEachPublicMediaEntity(const PublicEntityVisitor& visit);
  // The same through a read-only connection of its own to the library at `path`, so that a worker
  // thread can read them while the service goes on. Throws DatabaseException when the library
  // cannot be read.
  static void forEachPublicMediaEntityAt(const QString& path, const PublicEntityVisitor& visit);
  // Deletes entity texts longer than 64 characters or holding a line feed, carriage return or
  // tab; returns how many rows went.
  qint64 deleteGarbageEntities();

  // entity clusters
  // As replaceEntityClusters with none.
  void deleteAllEntityClusters();
  // A second cluster with the same type and canonical name fails with the unique constraint.
  qint64 insertEntityCluster(const QString& entityType, const QString& canonicalName,
                             const std::optional<QString>& displayName, qint64 photoCount,
                             std::optional<qint64> representativeMediaId, qint64 createdAt);
  void linkMediaEntityCluster(qint64 mediaId, qint64 clusterId);
  // Replaces every cluster and member link with the given set in one transaction; on failure
  // the previous set stays. Must not run inside runInTransaction. The drafts may have been read
  // through another connection a moment before: an item deleted since gets no link and is no
  // representative, rather than failing the whole set.
  void replaceEntityClusters(const std::vector<EntityClusterDraft>& clusters);
  MediaIdSets getEntityClusterMediaSets();
  // Clusters with at least one item on `part`, most items there first, then by canonical name;
  // at most 50. Each cluster's photo count is its items on `part`.
  std::vector<EntityCluster> listEntityClusters(LibraryPart part);
  // The clusters that the words of a query name through the entity synonym table and that have an
  // item on `part`, most items there first, then by canonical name; each cluster's photo count is
  // its items on `part`. A few index seeks, for a look-up per keystroke.
  std::vector<EntityCluster> findEntityClustersByQueryTokens(const QString& query, LibraryPart part);
  // The cluster that covers the most of the given media (at least a quarter of them), activity
  // and person-description clusters left out; ties go to the more telling type, then the name.
  std::optional<EntityCluster> getTopEntityClusterForMediaIds(const std::vector<qint64>& mediaIds);

  // relationships
  void deleteAllRelationships();
  // A row equal on the source, target and relationship is skipped.
  void insertRelationship(const QString& sourceType, qint64 sourceId, const QString& targetType, qint64 targetId,
                          const QString& relationship, double strength, qint64 createdAt);
  // Replaces every relationship in one transaction; must not run inside runInTransaction.
  void replaceRelationships(const std::vector<EntityRelationship>& relationships);
  // Named face clusters (hidden ones included) with their visible media.
  MediaIdSets getNamedClusterMediaSets();

  // ---- Places and trips (database/places_store.cpp)

  // places
  // Returns the new row id; the record's id is ignored.
  qint64 insertLocation(const LocationRecord& location);
  // Whether the link is new.
  bool linkMediaLocation(qint64 mediaId, qint64 locationId);
  // Each (media, place) pair linked as linkMediaLocation does, through one statement, and each
  // place's photo count raised by the number of its links that are new. Must run inside
  // runInTransaction when the writes are to reach the disk together. A media item that no longer
  // exists is passed over.
  void linkMediaLocationsCounting(const std::vector<std::pair<qint64, qint64>>& mediaAndPlace);
  // One more linked media on the place's photo count: for a run that links many items, where
  // counting a large place's links again for each would cost as much as the run.
  void incrementLocationCount(qint64 locationId);
  // Sets the place's photo count to its number of linked media (private ones included).
  void refreshLocationCount(qint64 locationId);
  // The places whose other names or region code the location job has not read from the place
  // table yet.
  std::vector<LocationRecord> getLocationsWithoutOtherNames();
  // Stores the other names people use for a place ("NYC" for "New York City") as a JSON list of
  // texts; an empty list marks a place read without any.
  void setLocationOtherNames(qint64 locationId, const std::vector<std::string>& names);
  // Stores the place table's code of the place's first-level region ("SCT" of Edinburgh, "02" of
  // Munich); an empty code marks a place read without one.
  void setLocationRegionCode(qint64 locationId, const QString& admin1Code);
  // The nearest stored place within 500 m (inclusive), or absent. Works across the 180th
  // meridian and at the poles.
  std::optional<LocationRecord> findNearbyLocation(double latitude, double longitude);
  // The nearest stored place within 100 km (inclusive), or absent; same handling.
  std::optional<LocationRecord> findNearestLocationToPoint(double latitude, double longitude);
  // Most photos first.
  std::vector<LocationRecord> getLocationsForMedia(qint64 mediaId);
  // Visible media with both coordinates and no place yet, newest first, then by id.
  std::vector<qint64> getMediaMissingLocations(qint64 limit);
  // The same backlog a page at a time with each item's position, from the start or after
  // `after`: a walk that leaves items unresolved never reads them again, however many they are.
  PlaceBacklogPage getMediaMissingLocationsPage(qint64 limit, std::optional<BacklogCursor> after);
  LocationProgress getLocationProgress();
  // The places a side of the library shows (publicPart or privatePart): those with an item of
  // that side, each counting that side's items only, most first, then by id. wholeLibrary reads
  // the kept rows with the counts stored when the places were made (every item they held then,
  // whatever its side), as libraries have always been read.
  std::vector<LocationRecord> getAllLocations(LibraryPart part = LibraryPart::wholeLibrary);
  MediaIdSets getLocationMediaSets();
  // The three photo lists below share one order: dated media newest first, then undated media
  // newest indexed first. Each gives an empty list on any failure.
  std::vector<qint64> getPhotoIdsForLocation(qint64 locationId);
  // The code is compared exactly (letter case counts).
  std::vector<qint64> getPhotoIdsForCountry(const QString& countryCode);
  // Per country code: the name, and for a side of the library the number of that side's items in
  // its places (each once), countries without any left out; for wholeLibrary the sum of its
  // places' stored counts. Largest first, then by name. Empty on any failure.
  std::vector<CountryPhotoCount> getCountryPhotoCounts(LibraryPart part = LibraryPart::wholeLibrary);
  // Great-circle distance in km on a sphere of radius 6371 km; arguments in degrees.
  static double _haversineKm(double lat1, double lon1, double lat2, double lon2);
  qint64 _insertTrip(const TripRecord& trip);
  // The trips the user renamed with their media, earliest first.
  std::vector<RenamedTrip> _renamedTrips();
  // Every trip's id with its items' ids.
  std::vector<std::pair<qint64, std::vector<std::int64_t>>> _tripMembers();

  // trips
  // Visible media with their effective time and position, oldest first, then by id.
  std::vector<TripDetectionRow> getMediaForTripDetection();
  // Member links go with their trips.
  void deleteAllTrips();
  qint64 insertTrip(const std::optional<QString>& name, qint64 startDate, qint64 endDate,
                    std::optional<qint64> locationId, qint64 photoCount, qint64 createdAt);
  void linkMediaTrip(qint64 mediaId, qint64 tripId);
  // The user's name for the trip, shown instead of the detected one; the caller has trimmed it
  // and refused an empty one. False when the trip is gone (a detection run replaced it).
  bool renameTrip(qint64 tripId, const QString& userName);
  // Replaces every trip and member link with the given set in one transaction; on failure the
  // previous set stays. A media item that no longer exists is passed over, and its trip's photo
  // count lowered by one. The drafts' user names are ignored: each renamed trip hands its name to
  // the new trip that shares the most of its photos (carriedTripNames). Must not run inside
  // runInTransaction.
  void replaceTrips(const std::vector<TripDraft>& trips);
  // The trips a side of the library shows, each counting that side's items only (wholeLibrary:
  // the kept rows with a stored count of one at least, as getAllLocations), latest start first,
  // then by id.
  std::vector<TripRecord> listAllTrips(LibraryPart part = LibraryPart::wholeLibrary);
  MediaIdSets getTripMediaSets();
  std::vector<qint64> getPhotoIdsForTrip(qint64 tripId);
  // The UTC calendar day of a Unix time as "2024-03-07".
  static QString _formatDate(qint64 unixSeconds);

  // ---- Library context and insights (database/library_context_store.cpp)

  // What the library holds, for the query parser and the cloud's query decomposition, from the
  // public part of the library only: private folders add nothing to it, neither names of people
  // seen only there nor their photos to the total. Read again only after the library changed
  // (a write through this connection or a commit through another): tens of milliseconds at
  // 100,000 items that every query would otherwise pay. Database errors reach the caller.
  LibraryContext buildLibraryContext();
  // The counts of the insights card for a side of the library: the people, places, countries
  // and trips with an item of that side. wholeLibrary counts the public part's people and every
  // kept place, country and trip row. A count whose query fails reads 0 (a failed places count
  // takes the countries count with it).
  LibraryInsights getLibraryInsights(LibraryPart part = LibraryPart::wholeLibrary);
  // Unix seconds given as text, written as "2019-05-04T12:34:56.000Z" (UTC). Absent for absent
  // text, for text that is not a whole number and for times more than 100,000,000 days away
  // from 1970.
  static std::optional<QString> _iso8601FromUnix(const std::optional<QString>& unixSeconds);

  // ---- People and groupings snapshot for the cloud (database/cloud_snapshot_store.cpp)

  // The groupings of the public, cloud-included part of the library as the cloud receives them
  // (OrganizationSnapshot's JSON). Each of the four lists turns any failure of its own into an
  // empty array, so this never fails.
  model_json::Json buildM12Snapshot();
  OrganizationSnapshot _buildOrganizationSnapshot();

  // The people exchange with the cloud; database errors reach the caller.
  // The merges not yet told to the cloud, in the order they were recorded.
  std::vector<PersonTombstone> getPersonTombstones();
  void deletePersonTombstone(const QString& personId);
  // Gives every named cluster without a cloud identity a new one (marking it changed), then
  // lists the changed clusters that have an identity, by id. One transaction of its own: must
  // not run inside runInTransaction.
  std::vector<FaceCluster> getDirtyPersonClusters();
  // Clears the change mark of the clusters of that person whose name, hidden flag and anchor
  // face still equal `sent` (the state getDirtyPersonClusters gave and the cloud was sent). A
  // cluster changed while the cloud was being told stays marked and goes out next time.
  void markPersonSynced(const QString& personId, const FaceCluster& sent);
  // Takes over the names and hidden flags of the cloud's people into the clusters that carry
  // their identities, except clusters with changes not yet sent; returns the clusters changed.
  // One transaction of its own: must not run inside runInTransaction.
  qint64 applyCloudPeople(const std::vector<CloudPerson>& persons);

  // ---- What an outside reader may list of the public part (database/library_catalog_store.cpp)

  // Named, shown people with their public items, most first, then by id; at most `limit`.
  std::vector<CatalogPerson> listCatalogPeople(qint64 limit);
  // Places with public items, most first, then by id; at most `limit`.
  std::vector<CatalogPlace> listCatalogPlaces(qint64 limit);
  // Countries with public items, most first, then by code.
  std::vector<CatalogCountry> listCatalogCountries();
  // Trips with public items, latest start first, then by id; at most `limit`.
  std::vector<CatalogTrip> listCatalogTrips(qint64 limit);
  // The row when it lies outside every private folder, else absent (as for a missing id).
  std::optional<MediaItem> getPublicMediaById(qint64 mediaId);
  // The public rows among the ids, in the order asked, each once.
  std::vector<MediaItem> getPublicMediaByIds(const std::vector<qint64>& mediaIds);
  // getPublicMediaByIds's rows, each with whether its file lies under a scan folder, read at once.
  std::vector<PublicResultRow> getPublicResultRows(const std::vector<qint64>& mediaIds);
  // The names of the shown, named people whose faces are on the item, by name.
  std::vector<QString> getNamedPeopleForMedia(qint64 mediaId);

  // ---- Assistant searches and organization (database/assistant_store.cpp)

  // The 30 newest searches that assistants ran without the cloud, newest first; availability
  // and fingerprints empty. A failing select gives an empty list.
  std::vector<AssistantSearch> getLocalAssistantSearches();
  // Appends one search that an assistant on this computer ran, stamped with the store's clock;
  // only the newest kLocalSearchKeep searches are kept, so the log stays small however long an
  // assistant runs. Throws DatabaseException when the write fails.
  static constexpr qint64 kLocalSearchKeep = 500;
  void recordLocalAssistantSearch(const QString& toolName, const std::optional<QString>& queryText,
                                  const std::vector<QString>& fileHashes, qint64 resultCount);
  // Replaces the stored copy of the assistants' favourites and collections in one transaction
  // of its own (so not inside runInTransaction); on failure the previous copy stays whole.
  void replaceAssistantOrganization(const AssistantOrganization& organization);
  // Newest first, then by file hash. A failing select gives an empty list.
  std::vector<AssistantFavorite> getAssistantFavorites();
  // Highest cloud id first, each with its items in file-hash order.
  std::vector<AssistantCollection> getAssistantCollections();
  // Every given hash maps to the ids of the rows with that file hash (empty when none). A
  // database failure gives the map as filled so far. The default scope includes private folders;
  // results shown outside private mode must ask for MediaScope::publicOnly.
  std::map<QString, std::vector<qint64>> getMediaIdsByHashes(const std::vector<QString>& fileHashes,
                                                             MediaScope scope = MediaScope::all);
  // Every given prefix maps to the ids of the rows whose file hash begins with it; prefixes
  // that match nothing, empty prefixes and failed look-ups map to an empty list.
  std::map<QString, std::vector<qint64>> getMediaIdsByHashPrefixes(const std::vector<QString>& prefixes,
                                                                   MediaScope scope = MediaScope::all);
  // Rows with the same EXIF key whose perceptual hash differs in at most 10 bits, nearest first.
  // Empty without a hash or a non-empty key, and on any failure.
  std::vector<FingerprintMatch> getMediaIdsByFingerprint(std::optional<qint64> phash,
                                                         const std::optional<QString>& exifKey,
                                                         MediaScope scope = MediaScope::all);

  // ---- Cloud sync state (database/cloud_sync_store.cpp)

  // The page size of getCloudSyncedMediaCloudIdentifierBacklog.
  static constexpr qint64 kCloudIdentifierBacklogPage = 200;

  // Public items under a cloud-included folder, not synced, with at least one embedding;
  // newest capture first.
  std::vector<MediaItem> getMediaNotSyncedToCloud(qint64 limit);
  void markCloudSynced(qint64 mediaId, bool withCaption);
  qint64 countCloudSyncedMedia();
  // Stops at the first synced row, where the count passes over every row.
  bool hasCloudSyncedMedia();
  // The item is public and lies under a folder included in the cloud mode and not private: what
  // the cloud may receive of it now.
  bool isMediaCloudEligible(qint64 mediaId);
  // Over all rows, private and excluded folders included.
  CloudSyncProgress getCloudSyncProgress();
  // Marks every synced row whose file hash the cloud does not hold as unsynced (caption state
  // too), in one statement; returns the number of rows reset.
  qint64 resetCloudSyncedForHashesNotIn(const QSet<QString>& cloudHashes);
  // Returns the number of rows that were synced.
  qint64 markAllForCloudResync();
  void resetCloudSyncStatus();
  // What the library keeps of a cloud account that was deleted, in one transaction of its own: no
  // item counts as held by the cloud any more, the included folders count as never sent, and the
  // account's address is no longer remembered. Everything else of the library stays.
  void forgetDeletedCloudAccount();
  // Photo-library asset id to cloud identifier; entries written before a failure stay.
  void setMediaCloudIdentifiers(const std::map<QString, QString>& cloudIdentifierByAssetId);
  std::optional<QString> getMediaCloudIdentifier(qint64 mediaId);
  std::vector<QString> getPhotoKitAssetIdsMissingCloudIdentifier(qint64 limit);
  // Synced items that are still eligible for the cloud and have a cloud identifier, with an id
  // above afterId, by id; at most kCloudIdentifierBacklogPage.
  std::vector<CloudIdentifierBacklogEntry> getCloudSyncedMediaCloudIdentifierBacklog(qint64 afterId);
  // One entry per place link of the first `limit` synced, still eligible items with a place and
  // an id above afterId, by media id. All links of an item come in the same page, so a page
  // may hold more than `limit` entries: another page may follow while a page holds at least
  // `limit` entries; continue after its last media id.
  std::vector<CloudLocationBacklogEntry> getCloudSyncedMediaLocationBacklog(qint64 afterId, qint64 limit);
  // The highest media id that getCloudSyncedMediaLocationBacklog can list; 0 when none.
  qint64 getMaxMediaIdInBacklog();

  // A random UUID version 4 in lower-case 8-4-4-4-12 form.
  static QString _randomUuidV4();

  // ---- Secure storage settings (database/secure_storage_settings.cpp)

  // The context text bound into every sealing of the session file ("secure_storage_entropy");
  // "kw.dorsun.bin.seq.r4" when unset or empty. A file sealed under another text reads as empty.
  QString getSecureStorageEntropy();
  void setSecureStorageEntropy(const QString& entropy);

 private:
  DatabaseService(sqlite3* db, QString path, const Clock& clock);

  static sqlite3* _openConnection(const QString& path);
  // A read-only connection with the store's busy time-out.
  static Connection _openReader(const QString& path);
  static void _keepFilesOwnerOnly(const QString& path);
  static int _userVersionOf(Connection& db);
  // On a connection to a later build's file: the privacy views it lacks, for that connection alone.
  static void _lendMissingPublicViews(Connection& db);
  void _useWriteAheadJournal();
  // Indexes that only speed up queries, created when missing at every open outside the numbered
  // steps (but never in a later build's file): they change no column and no schema version, and a
  // file without them reads the same.
  void _ensureQueryIndexes(LibraryOpening* opening = nullptr);
  PackedEmbeddings _readEmbeddingMatrixOnOwnConnection(const QString& modelId, bool privateOnly,
                                                       EmbeddingBufferSource bufferSource);
  std::optional<PackedEmbeddings> _readEmbeddingMatrixInParallel(const QString& modelId, bool privateOnly,
                                                                 EmbeddingBufferSource bufferSource,
                                                                 const EmbeddingReadOptions& options);
  void _deleteDatabaseFileSync();
  // The row and its fingerprints, inside the caller's transaction; the new id.
  qint64 _insertMediaWithFingerprint(const MediaRowToInsert& row);
  void _runInTransaction(const QString& begin, const std::function<void()>& action);
  void _migrate(int targetVersion = kSchemaVersion, LibraryOpening* opening = nullptr);
  void _refuseForeignDatabase();
  bool _migrationNeeded(int targetVersion);
  void _runIncrementalMigrations(int targetVersion, const LibraryOpening* opening);
  void _runMigrationStep(int step, const LibraryOpening* opening);
  bool _publicViewsAreCurrent();
  void _ensurePublicViews();
  void _backfillCaptionText();
  void _deriveCaptureKinds();
  void _redateVideosOnTheComputersClock(const LibraryOpening* opening);
  LibraryContext _readLibraryContext();
  // Runs a write that touches nothing the library context reads: a context current before it
  // stays current, though the connection's count of changes moved.
  void _writeOutsideLibraryContext(const std::function<void()>& write);

  // Settings helpers: the stored text of a key, absent without a row; an upsert; a delete.
  std::optional<QString> _getSetting(const QString& key);
  void _setSetting(const QString& key, const SqlValue& value);
  bool _isFlagSet(const QString& key);
  void _setFlag(const QString& key);

  // The connection, with the statements it keeps prepared.
  Connection _db;
  QString _path;
  const Clock& _clock;
  bool _madeByLaterBuild = false;
  // The last library context and the library's state it was read in.
  struct ContextCache {
    qint64 changes = 0;
    qint64 dataVersion = 0;
    LibraryContext context;
  };
  std::optional<ContextCache> _contextCache;
  std::shared_ptr<WritesUnderWay> _writesUnderWay = std::make_shared<WritesUnderWay>();
};

}  // namespace zentu
