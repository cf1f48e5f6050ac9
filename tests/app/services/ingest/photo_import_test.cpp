// SPDX-License-Identifier: GPL-3.0-or-later
// The photo-library import over a scripted gateway, and over the inert gateway of this platform.

#include "app/platform/platform_photo_kit.h"
#include "app/services/ingest/image_test_support.h"
#include "app/services/ingest/photo_import_controller.h"
#include "app/services/ingest/photo_import_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_test_support.h"
#include "support/await_task.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentu::testing {
namespace {

// A photo library whose contents and answers the test sets.
class ScriptedPhotoKit final : public PhotoKitGateway {
 public:
  std::vector<PhotoKitAuthStatus> statuses{PhotoKitAuthStatus::authorized};  // the last one repeats
  // Pages are cut from this by index, so the order of insertion is the order a run meets the
  // assets in.
  std::vector<PhotoKitAssetSummary> assets;
  // Answered whether or not the network is allowed; an id found here hides the same id in
  // networkDerivatives.
  std::map<QString, QByteArray> localDerivatives;
  // Answered only when the caller allows the network, which is how a test keeps a picture off the
  // device.
  std::map<QString, QByteArray> networkDerivatives;
  std::map<QString, QString> videoFiles;
  std::map<QString, QString> cloudIds;
  bool cloudIdsFail = false;
  QString battery = QStringLiteral("unknown");
  // Each argument in call order, so a test can tell that a hold on the screen was also released.
  std::vector<bool> idleTimerCalls;
  int authAsks = 0;
  // The page request at this offset throws. Offsets are indexes into assets, so the default of -1
  // means no failure.
  int enumerateFailsAtOffset = -1;

  QCoro::Task<PhotoKitAuthStatus> authStatus() override {
    // Each ask takes the next status and the index is held at the last one: with two statuses,
    // three asks read 0, 1 and 1. The list must not be empty, or size() - 1 wraps around and the
    // index runs past the end.
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(authAsks++), statuses.size() - 1);
    co_return statuses[index];
  }
  QCoro::Task<qint64> assetCount() override { co_return static_cast<qint64>(assets.size()); }
  QCoro::Task<std::vector<PhotoKitAssetSummary>> enumerateAssets(qint64 offset, qint64 limit) override {
    // Thrown inside the coroutine, so it reaches the caller when the task is awaited, not at the
    // call itself.
    if (offset == enumerateFailsAtOffset) throw std::runtime_error("library closed");
    std::vector<PhotoKitAssetSummary> page;
    // The end is clamped to the list: offset 4 with limit 5 over 6 assets gives items 4 and 5, and
    // an offset past the end gives an empty page.
    for (qint64 i = offset; i < std::min<qint64>(offset + limit, static_cast<qint64>(assets.size())); ++i) {
      page.push_back(assets[static_cast<std::size_t>(i)]);
    }
    co_return page;
  }
  QCoro::Task<std::optional<PhotoKitDerivative>> fetchDerivative(QString assetId, bool allowNetwork) override {
    if (const auto local = localDerivatives.find(assetId); local != localDerivatives.end()) {
      co_return PhotoKitDerivative{local->second};
    }
    if (allowNetwork) {
      if (const auto remote = networkDerivatives.find(assetId); remote != networkDerivatives.end()) {
        co_return PhotoKitDerivative{remote->second};
      }
    }
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> videoAssetPath(QString assetId) override {
    const auto found = videoFiles.find(assetId);
    if (found == videoFiles.end()) co_return std::nullopt;
    // A copy: the task's result would take the map's value by moving it.
    const QString path = found->second;
    co_return path;
  }
  QCoro::Task<std::map<QString, QString>> cloudIdentifiers(QStringList ids) override {
    if (cloudIdsFail) throw std::runtime_error("cloud library unavailable");
    std::map<QString, QString> answer;
    for (const QString& id : ids) {
      // An id without an entry is left out of the answer, not mapped to an empty string; the sweep
      // test depends on that difference.
      if (const auto found = cloudIds.find(id); found != cloudIds.end()) answer[id] = found->second;
    }
    co_return answer;
  }
  QCoro::Task<QString> batteryState() override { co_return battery; }
  QCoro::Task<QString> networkStatus() override { co_return QStringLiteral("wifi"); }
  QCoro::Task<void> setIdleTimerDisabled(bool disabled) override {
    idleTimerCalls.push_back(disabled);
    co_return;
  }
};

// The same colour gives the same bytes and so the same content hash. Tests pick different colours
// when they need different content, and repeat one to make twins.
QByteArray pictureBytes(QColor colour) { return encoded(solid(64, 48, colour), "jpg"); }

class PhotoImportTest : public MemoryLibraryTest {
 protected:
  // Members are built in this order and destroyed in reverse: the thumbnail folder lies inside
  // dir, and the service refers to the library and thumbnails and calls back into this fixture, so
  // each must come before its user.
  QTemporaryDir dir;
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbs")), nullptr, clock};
  ScriptedPhotoKit library;
  QStringList removedHashes;
  QStringList videoCalls;
  bool videoProcessingFails = false;
  // The first callback stands in for video processing and returns the new row's id, or nullopt for
  // a failure; the second records the content hashes the service gives up. Neither touches a real
  // video or a cloud.
  PhotoImportService service{library,
                             *db,
                             thumbnails,
                             [this](QString assetId, QString hash, QString readPath,
                                    QString storedPath) -> QCoro::Task<std::optional<qint64>> {
                               videoCalls << assetId;
                               if (videoProcessingFails) co_return std::nullopt;
                               MediaItem item = makeMedia(storedPath, hash, QStringLiteral("video"));
                               item.source = QStringLiteral("photokit");
                               item.assetLocalId = assetId;
                               (void)readPath;
                               co_return db->insertMedia(item);
                             },
                             [this](QString hash) -> QCoro::Task<void> {
                               removedHashes << hash;
                               co_return;
                             },
                             clock};

  // Puts the picture in just one of the two derivative maps: with onDevice false, a fetch without
  // the network finds nothing. A later call with the same id adds a second asset entry, so remove
  // the old one first.
  void addImage(const QString& id, QColor colour, bool onDevice = true, std::optional<qint64> modifiedAt = 1) {
    library.assets.push_back({id, QStringLiteral("image"), modifiedAt, 1'600'000'000});
    (onDevice ? library.localDerivatives : library.networkDerivatives)[id] = pictureBytes(colour);
  }

  std::vector<PhotoImportEvent> runImport(std::optional<qint64> limit = std::nullopt) {
    // The service and limit are passed as parameters, which the coroutine frame keeps for itself;
    // captures would live in the temporary closure object instead.
    return awaitTask([](PhotoImportService& s, std::optional<qint64> l) -> QCoro::Task<std::vector<PhotoImportEvent>> {
      std::vector<PhotoImportEvent> events;
      auto sequence = s.run(l);
      auto it = co_await sequence.begin();
      while (it != sequence.end()) {
        // Copied before the iterator moves on, because a yielded value does not outlive the
        // generator's next step.
        events.push_back(*it);
        co_await ++it;
      }
      co_return events;
    }(service, limit));
  }

  // Relies on the completion being the last event: std::get throws on any other kind, which fails
  // the calling test.
  static PhotoImportCompleted completionOf(const std::vector<PhotoImportEvent>& events) {
    EXPECT_FALSE(events.empty());
    return std::get<PhotoImportCompleted>(events.back());
  }
};

TEST_F(PhotoImportTest, OnThisPlatformARunEndsAtOnceWithThePermissionDenied) {
  PlatformPhotoKit inert;
  // The run ends at the permission answer, before there is an asset to process or remove, so both
  // callbacks stay empty.
  PhotoImportService inertService(inert, *db, thumbnails, {}, {}, clock);
  const auto events = awaitTask([](PhotoImportService& s) -> QCoro::Task<std::vector<PhotoImportEvent>> {
    std::vector<PhotoImportEvent> seen;
    auto sequence = s.run();
    auto it = co_await sequence.begin();
    while (it != sequence.end()) {
      seen.push_back(*it);
      co_await ++it;
    }
    co_return seen;
  }(inertService));
  // Just this flag is set, so comparing the whole event also checks that the counts keep their
  // defaults.
  PhotoImportCompleted denied;
  denied.permissionDenied = true;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PhotoImportCompleted>(events.front()), denied);
  EXPECT_EQ(db->countScanFolders(), 0);

  PhotoImportService unused(inert, *db, thumbnails, {}, {}, clock);
  PhotoImportController controller(*db, inert, unused, {}, {});
  awaitTask(controller.connectAndImport());
  EXPECT_EQ(controller.phase(), PhotoImportPhase::authDenied);
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(db->countScanFolders(), 0);
}

// Ten assets: six pictures on the device, one on the network, and three that cannot be imported.
// The whole event list is compared, so the order of the two passes is checked along with the
// counts.
TEST_F(PhotoImportTest, ImportsLocalAssetsInBatchesThenFetchesTheRestOverTheNetwork) {
  // Red runs from 0 to 200 in steps of 40, giving six different pictures and so six different
  // hashes.
  for (int i = 0; i < 6; ++i) addImage(QStringLiteral("a%1").arg(i), QColor(40 * i, 0, 0));
  addImage(QStringLiteral("n0"), kBlue, false);
  library.assets.push_back({QStringLiteral("gone"), QStringLiteral("image"), 1, std::nullopt});  // no derivative anywhere
  library.assets.push_back({QStringLiteral("audio"), QStringLiteral("audio"), 1, std::nullopt});
  library.localDerivatives[QStringLiteral("bad")] = QByteArray("not a picture");
  library.assets.push_back({QStringLiteral("bad"), QStringLiteral("image"), 1, std::nullopt});
  library.cloudIds[QStringLiteral("a0")] = QStringLiteral("cloud-a0");

  const auto events = runImport();
  // The total is 10, the size of the library, and not the 7 that end up with a row: assets that
  // cannot be imported count too.
  const qint64 total = static_cast<qint64>(library.assets.size());
  std::vector<PhotoImportEvent> expected;
  for (qint64 i = 1; i <= 6; ++i) expected.push_back(PhotoImportedOne{i, total});
  // Two assets are left for the network pass, yet it yields a single imported event, the seventh;
  // the progress event still reports both as handled.
  expected.push_back(PhotoImportNetworkPassStarted{2});
  expected.push_back(PhotoImportedOne{7, total});
  expected.push_back(PhotoImportNetworkProgress{2});
  PhotoImportCompleted done;
  done.imported = 7;
  done.failed = 1;
  expected.push_back(done);
  EXPECT_EQ(events, expected);

  EXPECT_EQ(db->getExistingAssetLocalIds().size(), 7);
  // Rows are found by a path made of a fixed prefix and the asset id, since these pictures have no
  // file path of their own.
  const auto row = db->getMediaByPath(QStringLiteral("photokit://library/n0"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->source, QStringLiteral("photokit"));
  EXPECT_EQ(row->assetLocalId, QStringLiteral("n0"));
  EXPECT_EQ(row->metadata.fileExtension, QStringLiteral("jpg"));
  EXPECT_TRUE(QFile::exists(*row->thumbnailPath));
  EXPECT_EQ(db->getMediaCloudIdentifier(*db->getMediaByPath(QStringLiteral("photokit://library/a0"))->id),
            QStringLiteral("cloud-a0"));
  EXPECT_EQ(db->countScanFolders(), 1);

  // A second run finds everything in place.
  const auto again = completionOf(runImport());
  EXPECT_EQ(again.already, 7);
  EXPECT_EQ(again.imported, 0);
}

TEST_F(PhotoImportTest, AChangedImageReplacesItsRow) {
  addImage(QStringLiteral("x"), kRed, true, 10);
  runImport();
  const MediaItem before = *db->getMediaByPath(QStringLiteral("photokit://library/x"));
  // The newer modification time marks the asset as changed; without it the new bytes alone would
  // not show in the asset list.
  library.assets[0].modifiedAt = 11;
  library.localDerivatives[QStringLiteral("x")] = pictureBytes(kGreen);
  EXPECT_EQ(completionOf(runImport()).imported, 1);
  const MediaItem after = *db->getMediaByPath(QStringLiteral("photokit://library/x"));
  EXPECT_NE(after.fileHash, before.fileHash);
  EXPECT_EQ(after.assetModifiedAt, 11);
  EXPECT_EQ(db->countMedia(), 1);
  // No row holds the old content any more, so its hash is reported once and its thumbnail file is
  // deleted. The twin in the next test shows the opposite case.
  EXPECT_EQ(removedHashes, QStringList{before.fileHash});
  EXPECT_FALSE(QFile::exists(*before.thumbnailPath));
}

TEST_F(PhotoImportTest, AnAssetIsRemovedOnlyAfterTwoCompleteRunsWithoutIt) {
  addImage(QStringLiteral("keep"), kRed);
  addImage(QStringLiteral("drop"), kGreen);
  addImage(QStringLiteral("twin"), kGreen);  // the same picture: the same content hash
  runImport();
  // Taken while the row exists, because its thumbnail path is still needed after the row is gone.
  const MediaItem dropped = *db->getMediaByPath(QStringLiteral("photokit://library/drop"));
  library.assets.erase(library.assets.begin() + 1);  // "drop" is gone from the library

  // A cancelled or limited run removes nothing and leaves the pending list alone.
  EXPECT_EQ(completionOf(runImport(1)).removed, 0);
  EXPECT_TRUE(db->getPhotoKitPendingRemovals().isEmpty());

  // The first complete run without the asset just notes it as pending; the second one, below,
  // removes the row and clears the note.
  EXPECT_EQ(completionOf(runImport()).removed, 0);
  EXPECT_EQ(db->getPhotoKitPendingRemovals(), QStringList{QStringLiteral("drop")});
  EXPECT_EQ(completionOf(runImport()).removed, 1);
  EXPECT_FALSE(db->getMediaByPath(QStringLiteral("photokit://library/drop")).has_value());
  EXPECT_TRUE(db->getPhotoKitPendingRemovals().isEmpty());
  // Its twin still shows the same content: the shared thumbnail stays and the cloud keeps it.
  EXPECT_TRUE(QFile::exists(*dropped.thumbnailPath));
  EXPECT_TRUE(removedHashes.isEmpty());

  // An asset that comes back drops out of the pending list.
  library.assets.erase(library.assets.begin());  // "keep" goes missing once...
  runImport();
  EXPECT_EQ(db->getPhotoKitPendingRemovals(), QStringList{QStringLiteral("keep")});
  addImage(QStringLiteral("keep"), kRed);  // ...and comes back
  runImport();
  EXPECT_TRUE(db->getPhotoKitPendingRemovals().isEmpty());
  // One complete run missed it, one short of removal, so its row was there throughout.
  EXPECT_TRUE(db->getMediaByPath(QStringLiteral("photokit://library/keep")).has_value());
}

TEST_F(PhotoImportTest, VideosStartAsPostersAndAreUpgradedOnceTheirFileIsThere) {
  library.assets.push_back({QStringLiteral("v1"), QStringLiteral("video"), 1, std::nullopt});
  library.assets.push_back({QStringLiteral("v2"), QStringLiteral("video"), 1, std::nullopt});
  library.localDerivatives[QStringLiteral("v1")] = pictureBytes(kRed);
  // v2 has no poster on the device: skipped.
  const auto first = completionOf(runImport());
  EXPECT_EQ(first.imported, 1);
  EXPECT_EQ(first.videosSkipped, 1);
  EXPECT_EQ(first.videosUpgraded, 0);  // no local file: passed over without counting
  EXPECT_EQ(db->getPosterOnlyPhotoKitVideos().size(), 1u);

  const QString file = dir.filePath(QStringLiteral("v1.mov"));
  {
    // The inner scope closes the file, which flushes its buffer, before the next run is given the
    // path.
    QFile video(file);
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write("movie bytes");
  }
  library.videoFiles[QStringLiteral("v1")] = file;

  // Processing that fails keeps the poster row.
  videoProcessingFails = true;
  // The failure is v1's upgrade; v2 still has no poster and is skipped, which is not counted as
  // failed.
  EXPECT_EQ(completionOf(runImport()).failed, 1);
  EXPECT_EQ(db->getPosterOnlyPhotoKitVideos().size(), 1u);

  videoProcessingFails = false;
  const auto upgraded = completionOf(runImport());
  EXPECT_EQ(upgraded.videosUpgraded, 1);
  EXPECT_TRUE(db->getPosterOnlyPhotoKitVideos().empty());
  const auto row = db->getMediaByPath(QStringLiteral("photokit://library/v1"));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->videoPosterOnly, 0);
}

TEST_F(PhotoImportTest, TheCloudIdentifierSweepStopsOnAFailureOrWhenNothingIsAnswered) {
  addImage(QStringLiteral("a"), kRed);
  addImage(QStringLiteral("b"), kGreen);
  library.cloudIdsFail = true;
  EXPECT_FALSE(completionOf(runImport()).cancelled);  // the failure ends the sweep only
  library.cloudIdsFail = false;
  library.cloudIds[QStringLiteral("b")] = QStringLiteral("cb");
  runImport();  // "a" gets no answer and is not asked again in this sweep, so the run ends
  // "b" got its identifier, while "a" stays listed as missing, so a later sweep can ask for it
  // again.
  EXPECT_EQ(db->getPhotoKitAssetIdsMissingCloudIdentifier(10), std::vector<QString>{QStringLiteral("a")});
}

TEST_F(PhotoImportTest, AFailingEnumerationFailsTheRunAndTheControllerReturnsToIdle) {
  addImage(QStringLiteral("a"), kRed);
  // Offset 0 is the first page, so the run fails before it has seen an asset.
  library.enumerateFailsAtOffset = 0;
  // On a charger the controller keeps the device awake without asking the battery permission
  // callback, which is empty here. That gives the test a hold to see released.
  library.battery = QStringLiteral("charging");
  PhotoImportController controller(*db, library, service, {}, {});
  EXPECT_THROW(awaitTask(controller.connectAndImport()), std::runtime_error);
  EXPECT_EQ(controller.phase(), PhotoImportPhase::idle);
  EXPECT_FALSE(controller.isKeepingAwake());
  // The hold taken at the start is given back on the error path as well; a missing false would
  // leave the device awake after a failed run.
  EXPECT_EQ(library.idleTimerCalls, (std::vector<bool>{true, false}));
}

TEST_F(PhotoImportTest, TheControllerAsksAgainWhenUndecidedAndTellsTheIndexer) {
  // One colour for three assets: equal content still gives three rows, as each asset has its own
  // path.
  for (int i = 0; i < 3; ++i) addImage(QStringLiteral("a%1").arg(i), kRed);
  // The first ask is undecided, which makes the controller ask again; the second answer, limited
  // access, is enough to run.
  library.statuses = {PhotoKitAuthStatus::notDetermined, PhotoKitAuthStatus::limited};
  int batches = 0;
  PhotoImportController controller(*db, library, service, [] { return false; }, [&] { ++batches; });
  std::vector<PhotoImportPhase> phases;
  QObject::connect(&controller, &PhotoImportController::changed, [&] {
    // The signal can come several times within one phase, so repeats are dropped and the list
    // holds just the transitions.
    if (phases.empty() || phases.back() != controller.phase()) phases.push_back(controller.phase());
  });
  awaitTask(controller.connectAndImport());
  EXPECT_EQ(phases, (std::vector<PhotoImportPhase>{PhotoImportPhase::requestingAuth, PhotoImportPhase::running,
                                                   PhotoImportPhase::idle}));
  EXPECT_EQ(controller.lastResult()->imported, 3);
  EXPECT_EQ(controller.importedCount(), 3);
  EXPECT_EQ(batches, 1);  // fewer than 500: only the final call
  EXPECT_TRUE(controller.isConnected());
  EXPECT_EQ(controller.importedRowCount(), 3);
  EXPECT_TRUE(library.idleTimerCalls.empty());  // on battery and not allowed: never kept awake
}

TEST_F(PhotoImportTest, TheIndexerIsToldEvery500AssetsAndAtTheEnd) {
  // Encoded once and shared, so that a thousand assets do not cost a thousand encodings.
  const QByteArray picture = pictureBytes(kRed);
  for (int i = 0; i < 1000; ++i) {
    const QString id = QStringLiteral("p%1").arg(i);
    library.assets.push_back({id, QStringLiteral("image"), 1, std::nullopt});
    library.localDerivatives[id] = picture;
  }
  std::vector<qint64> toldAt;
  // The callback needs the controller it is passed to, which does not exist yet when the lambda is
  // written. The pointer is set before the import starts, and so before the first call.
  PhotoImportController* self = nullptr;
  PhotoImportController controller(*db, library, service, [] { return true; }, [&] { toldAt.push_back(self->importedCount()); });
  self = &controller;
  awaitTask(controller.connectAndImport());
  // 1000 appears twice: once for the second full 500, and once for the closing call, which comes
  // even when nothing was added since.
  EXPECT_EQ(toldAt, (std::vector<qint64>{500, 1000, 1000}));
  EXPECT_EQ(library.idleTimerCalls, (std::vector<bool>{true, false}));  // allowed on battery
}

}  // namespace
}  // namespace zentu::testing
