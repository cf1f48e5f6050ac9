// SPDX-License-Identifier: GPL-3.0-or-later
// The orientation repairs over pictures with each of the eight EXIF orientations: turning a photo
// on request, the sideways probe, the one-time HEIC thumbnail repair and the one-time EXIF sweep
// of display thumbnails.

#include "app/platform/platform_photo_kit.h"
#include "app/services/ingest/heic_orientation_backfill.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_test_support.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/rotation_probe_service.h"
#include "app/services/ingest/thumbnail_exif_sweep.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_test_support.h"
#include "support/await_task.h"
#include "support/checked_file_of.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace zentu::testing {
namespace {

// The quarters seen after turning a picture clockwise by one quarter turn.
Quarters turnedOnce(const Quarters& q) { return {q.bottomLeft, q.topLeft, q.bottomRight, q.topRight}; }

QImage decodedFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return decodedAsStored(file.readAll());
}

bool sideways(int orientation) { return orientation >= 5; }

class OrientationRepairTest : public MemoryLibraryTest {
 protected:
  QTemporaryDir dir;
  ThumbnailService thumbnails{dir.filePath(QStringLiteral("thumbs")), defaultHeicDecoder(), clock};
  PlatformPhotoKit gateway;
  QStringList repushed;
  RepushCallback repush = [this](QString hash) -> QCoro::Task<void> {
    repushed << hash;
    co_return;
  };

  // A photo row as indexing leaves it: upright measures of a 4000 x 3000 camera photo, a
  // display thumbnail rendered from its file, synced to the cloud.
  qint64 addIndexedPhoto(const QString& file, const QString& hash, int orientation) {
    MediaItem item = makeMedia(file, hash);
    item.metadata.originalWidth = sideways(orientation) ? 3000 : 4000;
    item.metadata.originalHeight = sideways(orientation) ? 4000 : 3000;
    item.metadata.orientation = orientation;
    item.metadata.dateTaken = 1'625'423'400;
    item.metadata.cameraMake = QStringLiteral("TestMake");
    const auto rendered = awaitTask(thumbnails.process(checkedFileOf(file), hash));
    EXPECT_TRUE(rendered.has_value());
    if (rendered) item.thumbnailPath = rendered->displayPath;
    const qint64 id = db->insertMedia(item);
    db->markCloudSynced(id, false);
    return id;
  }

  QString copyOf(const QString& source, const QString& name) {
    const QString target = dir.filePath(name);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target));
    return target;
  }
};

// ---- turning a photo

TEST_F(OrientationRepairTest, TurningRendersFromTheSourceForEveryOrientationAndUndoes) {
  RotationCorrectionService service(*db, thumbnails, gateway, repush);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const QString hash = QStringLiteral("turn%1").arg(n);
    const qint64 id = addIndexedPhoto(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o%1.jpg").arg(n)),
                                      hash, n);
    const MediaItem before = *db->getMediaById(id);
    repushed.clear();

    ASSERT_TRUE(awaitTask(service.apply(id, 1)));
    const MediaItem turned = *db->getMediaById(id);
    EXPECT_EQ(turned.rotationCorrection, 1);
    EXPECT_EQ(db->getRotationProbeState(id), 1);
    EXPECT_EQ(turned.metadata.originalWidth, before.metadata.originalHeight);
    EXPECT_EQ(turned.metadata.originalHeight, before.metadata.originalWidth);
    EXPECT_DOUBLE_EQ(*turned.metadata.aspectRatio,
                     static_cast<double>(*turned.metadata.originalWidth) / *turned.metadata.originalHeight);
    EXPECT_EQ(turned.thumbnailPath, thumbnails.displayThumbnailPathFor(hash, 1));
    EXPECT_TRUE(quartersAre(decodedFile(*turned.thumbnailPath), turnedOnce(uprightQuartersFor(n))));
    EXPECT_TRUE(QFile::exists(thumbnails.uploadThumbnailPathFor(hash, 1)));
    // The upright rendering, which another row of the same content may show, is untouched.
    EXPECT_TRUE(quartersAre(decodedFile(*before.thumbnailPath), uprightQuartersFor(n)));
    EXPECT_EQ(turned.cloudSynced, 0);
    EXPECT_EQ(repushed, QStringList{hash});
    EXPECT_TRUE(db->getMediaFingerprint(id).phash.has_value());

    // Asking for no change, or for a whole turn, changes nothing.
    for (int none : {0, 4, -4, 8}) EXPECT_FALSE(awaitTask(service.apply(id, none))) << none;
    EXPECT_EQ(*db->getMediaById(id), turned);

    // Three more turns come back to the picture as indexed, rendered from the source.
    ASSERT_TRUE(awaitTask(service.apply(id, 3)));
    const MediaItem back = *db->getMediaById(id);
    EXPECT_EQ(back.rotationCorrection, 0);
    EXPECT_EQ(back.thumbnailPath, before.thumbnailPath);
    EXPECT_EQ(back.metadata.originalWidth, before.metadata.originalWidth);
    EXPECT_EQ(back.metadata.originalHeight, before.metadata.originalHeight);
    EXPECT_TRUE(quartersAre(decodedFile(*back.thumbnailPath), uprightQuartersFor(n)));
    EXPECT_EQ(repushed.size(), 1);  // no longer synced: no second cloud call
  }
}

TEST_F(OrientationRepairTest, TwoTurnsKeepTheSizeAndAMissingSourceServesOnlyWhileUnturned) {
  RotationCorrectionService service(*db, thumbnails, gateway, repush);
  const QString file = copyOf(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o6.jpg")),
                              QStringLiteral("gone.jpg"));
  const qint64 id = addIndexedPhoto(file, QStringLiteral("gone"), 6);
  ASSERT_TRUE(QFile::remove(file));

  // The display thumbnail stands in for the source while the photo is not turned.
  ASSERT_TRUE(awaitTask(service.apply(id, 2)));
  const MediaItem turned = *db->getMediaById(id);
  EXPECT_EQ(turned.rotationCorrection, 2);
  EXPECT_EQ(turned.metadata.originalWidth, 3000);
  EXPECT_EQ(turned.metadata.originalHeight, 4000);
  EXPECT_TRUE(quartersAre(decodedFile(*turned.thumbnailPath), turnedOnce(turnedOnce(uprightQuartersFor(6)))));

  // Turned, the thumbnail shows the turn: rendering from it would turn twice.
  EXPECT_FALSE(awaitTask(service.apply(id, 1)));
  EXPECT_EQ(*db->getMediaById(id), turned);
}

TEST_F(OrientationRepairTest, VideosAndMissingItemsAreNotTurnedAndAFailingRepushIsIgnored) {
  MediaItem video = makeMedia(QStringLiteral("/v/clip.mp4"), QStringLiteral("v"), QStringLiteral("video"));
  const qint64 videoId = db->insertMedia(video);
  RotationCorrectionService failing(*db, thumbnails, gateway, [](QString) -> QCoro::Task<void> {
    throw std::runtime_error("offline");
    co_return;
  });
  EXPECT_FALSE(awaitTask(failing.apply(videoId, 1)));
  EXPECT_FALSE(awaitTask(failing.apply(videoId + 100, 1)));

  const qint64 id = addIndexedPhoto(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o3.jpg")),
                                    QStringLiteral("r"), 3);
  EXPECT_TRUE(awaitTask(failing.apply(id, -1)));
  EXPECT_EQ(db->getMediaById(id)->rotationCorrection, 3);
}

// ---- the sideways probe

// A face detector that sees a face wherever the picture's top-left quarter is red.
ProbeFaceDetector redCornerDetector(int* calls = nullptr) {
  return [calls](QByteArray jpeg) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
    if (calls) ++*calls;
    const QImage image = decodedAsStored(jpeg);
    std::vector<ProbeFaceDetection> faces;
    if (near(quartersOf(image).topLeft, kRed)) faces.push_back({0.9});
    co_return faces;
  };
}

// Clockwise quarter turns that bring the red quarter of the upright picture to the top left.
int turnsToRedCorner(const Quarters& q) {
  if (near(q.topLeft, kRed)) return 0;
  if (near(q.bottomLeft, kRed)) return 1;
  if (near(q.bottomRight, kRed)) return 2;
  return 3;
}

TEST_F(OrientationRepairTest, TheProbeFindsTheTurnThatShowsAFaceForEveryOrientation) {
  std::map<qint64, int> expected;
  qint64 expectedSuspects = 0;
  for (int n = 1; n <= 8; ++n) {
    const qint64 id = addIndexedPhoto(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o%1.jpg").arg(n)),
                                      QStringLiteral("probe%1").arg(n), n);
    db->markMediaFaceDetected(id);
    const int turns = turnsToRedCorner(uprightQuartersFor(n));
    expected[id] = 1 + turns;  // upright already: no turn shows the face, state 1
    if (turns > 0) ++expectedSuspects;
  }
  int calls = 0;
  RotationProbeService probe(*db, thumbnails, redCornerDetector(&calls));
  EXPECT_EQ(awaitTask(probe.run()), (RotationProbeResult{8, expectedSuspects}));
  EXPECT_EQ(calls, 24);
  for (const auto& [id, state] : expected) EXPECT_EQ(db->getRotationProbeState(id), state) << id;

  // Every candidate has its state: a second run finds none.
  EXPECT_EQ(awaitTask(probe.run()), (RotationProbeResult{0, 0}));
  EXPECT_EQ(calls, 24);
}

TEST_F(OrientationRepairTest, ProbeStatesFromScoresAndDetectorFailures) {
  const qint64 id = addIndexedPhoto(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o1.jpg")),
                                    QStringLiteral("scores"), 1);
  const MediaItem item = *db->getMediaById(id);
  struct Case {
    const char* name;
    std::vector<double> bestScoreAtTurn;  // per turn 1..3; negative: the detector fails
    int state;
  };
  const Case cases[] = {
      {"a face at 90 degrees only", {0.85, 0.1, 0.0}, 2},
      {"a face at 270 degrees only", {0.0, 0.0, 0.8}, 4},
      {"faces at 90 and 270 degrees", {0.9, 0.0, 0.9}, 1},
      {"below the threshold", {0.79, 0.5, 0.0}, 1},
      {"the detector fails on the second turn", {0.95, -1, 0.0}, 0},
  };
  for (const Case& c : cases) {
    int turn = 0;
    RotationProbeService probe(*db, thumbnails, [&](QByteArray) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
      const double score = c.bestScoreAtTurn[static_cast<std::size_t>(turn++)];
      if (score < 0) throw std::runtime_error("worker died");
      co_return std::vector<ProbeFaceDetection>{{score / 2}, {score}};
    });
    EXPECT_EQ(awaitTask(probe._probeOne(item)), c.state) << c.name;
  }

  // No usable thumbnail: nothing to probe, state 1 without asking the detector.
  int calls = 0;
  RotationProbeService probe(*db, thumbnails, redCornerDetector(&calls));
  MediaItem broken = item;
  broken.thumbnailPath = dir.filePath(QStringLiteral("missing.jpg"));
  EXPECT_EQ(awaitTask(probe._probeOne(broken)), 1);
  broken.thumbnailPath.reset();
  EXPECT_EQ(awaitTask(probe._probeOne(broken)), 1);
  EXPECT_EQ(calls, 0);
}

TEST_F(OrientationRepairTest, APhotoWhoseDetectorFailedIsOfferedAgain) {
  const qint64 id = addIndexedPhoto(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o6.jpg")),
                                    QStringLiteral("again"), 6);
  db->markMediaFaceDetected(id);
  RotationProbeService failing(*db, thumbnails, [](QByteArray) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
    throw std::runtime_error("busy");
    co_return std::vector<ProbeFaceDetection>{};
  });
  EXPECT_EQ(awaitTask(failing.run()), (RotationProbeResult{1, 0}));
  EXPECT_EQ(db->getRotationProbeState(id), 0);
  RotationProbeService working(*db, thumbnails, redCornerDetector());
  EXPECT_EQ(awaitTask(working.run()), (RotationProbeResult{1, 1}));
  EXPECT_EQ(db->getRotationProbeState(id), 1 + turnsToRedCorner(uprightQuartersFor(6)));
}

// ---- the HEIC thumbnail repair

class HeicRepairTest : public OrientationRepairTest {
 protected:
  bool done = false;
  int doneSets = 0;
  HeicOrientationBackfill backfill{*db, thumbnails, [this] { return done; },
                                   [this] {
                                     done = true;
                                     ++doneSets;
                                   },
                                   repush};

  // A HEIC row as an older build indexed it: its display thumbnail shows the stored pixels,
  // not turned upright.
  qint64 addSidewaysHeic(int orientation, const QString& file) {
    const QString hash = QStringLiteral("heic%1").arg(orientation);
    MediaItem item = makeMedia(file, hash);
    item.metadata.orientation = orientation;
    item.metadata.fileExtension = QStringLiteral("heic");
    item.thumbnailPath = thumbnails.displayThumbnailPathFor(hash);
    QDir().mkpath(thumbnails.folder());
    QFile stale(*item.thumbnailPath);
    EXPECT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(encoded(paint(64, 48, [](int x, int y) { return x < 32 ? (y < 24 ? kRed : kBlue) : (y < 24 ? kGreen : kWhite); }), "jpg"));
    const qint64 id = db->insertMedia(item);
    db->markCloudSynced(id, false);
    return id;
  }
};

TEST_F(HeicRepairTest, RendersEveryTurnedHeicUprightOnceAndSetsTheFlag) {
  std::map<int, qint64> ids;
  for (int n = 1; n <= 8; ++n) {
    ids[n] = addSidewaysHeic(n, ImageFixtures::path(QStringLiteral("heic_orientations"), QStringLiteral("h%1.heic").arg(n)));
  }
  const auto result = awaitTask(backfill.runIfNeeded());
  EXPECT_EQ(result, (HeicOrientationBackfillResult{7, 7, 0}));  // orientation 1 is no candidate
  EXPECT_EQ(doneSets, 1);
  for (int n = 2; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const MediaItem item = *db->getMediaById(ids[n]);
    EXPECT_TRUE(quartersAre(decodedFile(*item.thumbnailPath), uprightQuartersFor(n)));
    EXPECT_EQ(item.metadata.originalWidth, sideways(n) ? 48 : 64);
    EXPECT_EQ(item.cloudSynced, 0);
    EXPECT_TRUE(QFile::exists(thumbnails.uploadThumbnailPathFor(item.fileHash)));
  }
  EXPECT_EQ(repushed.size(), 7);

  // Done: a second start does nothing at all.
  repushed.clear();
  EXPECT_EQ(awaitTask(backfill.runIfNeeded()), (HeicOrientationBackfillResult{}));
  EXPECT_EQ(doneSets, 1);
  EXPECT_TRUE(repushed.isEmpty());
}

TEST_F(HeicRepairTest, SkipsWhatItCannotReadOrRenderAndStillRunsOnce) {
  addSidewaysHeic(6, dir.filePath(QStringLiteral("missing.heic")));
  addSidewaysHeic(3, ImageFixtures::path(QStringLiteral("heic"), QStringLiteral("heic_truncated.heic")));
  const qint64 turned =
      addSidewaysHeic(8, ImageFixtures::path(QStringLiteral("heic_orientations"), QStringLiteral("h8.heic")));
  db->setRotationCorrection(turned, 1);
  EXPECT_EQ(awaitTask(backfill.runIfNeeded()), (HeicOrientationBackfillResult{3, 1, 2}));
  EXPECT_TRUE(done);
  // The user's turn is kept: the photo is rendered upright and then turned once.
  const MediaItem item = *db->getMediaById(turned);
  EXPECT_EQ(item.rotationCorrection, 1);
  EXPECT_TRUE(quartersAre(decodedFile(*item.thumbnailPath), turnedOnce(uprightQuartersFor(8))));
}

TEST_F(HeicRepairTest, NoCandidatesSetsTheFlagAtOnce) {
  EXPECT_EQ(awaitTask(backfill.runIfNeeded()), (HeicOrientationBackfillResult{}));
  EXPECT_EQ(doneSets, 1);
}

// ---- a full disk

// A wide picture, flat but for a square of coloured blocks in its middle: its display thumbnail
// (the whole picture shrunk) is small on disk, its upload picture (the middle square) larger.
// So a disk with room for the one but not the other shows what each writer does when it runs
// out. Both are small enough to sit in a write buffer until the file is closed.
QByteArray flatWithBlocksInTheMiddle() {
  std::mt19937 random(3);
  std::vector<QColor> blocks(15 * 15);
  for (QColor& block : blocks) block = QColor::fromRgb(random() & 0xFFFFFF);
  return encoded(paint(2400, 240, [&](int x, int y) {
                   return x >= 1080 && x < 1320 ? blocks[static_cast<size_t>((y / 16) * 15 + (x - 1080) / 16)] : kGreen;
                 }),
                 "jpg");
}

// A HEIC decoder that gives the same picture for every input.
class FixedHeicDecoder final : public HeicDecoder {
 public:
  explicit FixedHeicDecoder(QByteArray jpeg) : _jpeg(std::move(jpeg)) {}
  std::optional<QByteArray> decodeToJpeg(const QByteArray&) const override { return _jpeg; }

 private:
  QByteArray _jpeg;
};

class FullDiskRepairTest : public OrientationRepairTest {
 protected:
  const QByteArray picture = flatWithBlocksInTheMiddle();

  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Room for the display thumbnail the service renders, not for its upload picture.
  static rlim_t roomForDisplayOnly(ThumbnailService& service, const QByteArray& bytes, int turns) {
    const auto rendered = awaitTask(service.processBytes(bytes, QStringLiteral("trial"), turns));
    EXPECT_TRUE(rendered.has_value());
    if (!rendered) return 0;
    const qint64 display = QFileInfo(rendered->displayPath).size();
    EXPECT_LT(display * 2, rendered->uploadJpeg.size()) << "the picture does not tell the two writes apart";
    EXPECT_LT(rendered->uploadJpeg.size(), 16 * 1024);
    return static_cast<rlim_t>(display + rendered->uploadJpeg.size()) / 2;
  }
};

// Turning a photo on a full disk: the upload picture is never left cut short under its name;
// the one written before stays whole, and the failure is logged with its reason.
TEST_F(FullDiskRepairTest, TurningKeepsTheEarlierUploadPictureWhole) {
  RotationCorrectionService service(*db, thumbnails, gateway, repush);
  const QString file = dir.filePath(QStringLiteral("wide.jpg"));
  put(file, picture);
  MediaItem item = makeMedia(file, QStringLiteral("wide"));
  const qint64 id = db->insertMedia(item);
  const QString upload = thumbnails.uploadThumbnailPathFor(item.fileHash, 1);
  const QByteArray earlier = encodeJpeg(solid(224, 224, kBlue), 80);
  put(upload, earlier);
  const rlim_t room = roomForDisplayOnly(thumbnails, picture, 1);

  ::testing::internal::CaptureStderr();
  bool turned = false;
  {
    const FileSizeLimit fullDisk(room);
    turned = awaitTask(service.apply(id, 1));
  }
  const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(turned);
  EXPECT_EQ(readAll(upload), earlier) << QFileInfo(upload).size() << " bytes";
  EXPECT_TRUE(log.contains(QStringLiteral("cannot write %1: File too large").arg(upload))) << log.toStdString();
  EXPECT_TRUE(ThumbnailService::isWholeDisplayThumbnail(*db->getMediaById(id)->thumbnailPath));
}

// The same for the one-time HEIC repair.
TEST_F(FullDiskRepairTest, TheHeicRepairKeepsTheEarlierUploadPictureWhole) {
  ThumbnailService heicThumbnails(dir.filePath(QStringLiteral("thumbs")), std::make_shared<FixedHeicDecoder>(picture), clock);
  HeicOrientationBackfill backfill(*db, heicThumbnails, {}, {}, repush);
  const QString file = dir.filePath(QStringLiteral("wide.heic"));
  put(file, QByteArray("\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00heicmif1", 24) + QByteArray(64, '\0'));
  MediaItem item = makeMedia(file, QStringLiteral("wideheic"));
  item.metadata.orientation = 6;
  item.metadata.fileExtension = QStringLiteral("heic");
  db->insertMedia(item);
  const QString upload = heicThumbnails.uploadThumbnailPathFor(item.fileHash);
  const QByteArray earlier = encodeJpeg(solid(224, 224, kBlue), 80);
  put(upload, earlier);
  const rlim_t room = roomForDisplayOnly(heicThumbnails, picture, 0);

  ::testing::internal::CaptureStderr();
  HeicOrientationBackfillResult result;
  {
    const FileSizeLimit fullDisk(room);
    result = awaitTask(backfill.runIfNeeded());
  }
  const QString log = QString::fromStdString(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(result.candidates, 1);
  EXPECT_EQ(readAll(upload), earlier) << QFileInfo(upload).size() << " bytes";
  EXPECT_TRUE(log.contains(QStringLiteral("cannot write %1: File too large").arg(upload))) << log.toStdString();
}

// ---- the EXIF sweep of display thumbnails

TEST(JpegExifSegmentTest, FindsAnExifSegmentOnlyBeforeTheScan) {
  const QByteArray soi("\xFF\xD8", 2);
  const QByteArray app0("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  const QByteArray app1("\xFF\xE1\x00\x10" "Exif\x00\x00" "MM\x00*\x00\x00\x00\x08", 18);
  const QByteArray sos("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  struct Case {
    const char* name;
    QByteArray bytes;
    bool expected;
  };
  const Case cases[] = {
      {"APP0 then the scan", soi + app0 + sos, false},
      {"APP1 Exif before the scan", soi + app0 + app1 + sos, true},
      {"APP1 Exif after the scan", soi + sos + app1, false},
      {"a restart marker before APP1", soi + QByteArray("\xFF\xD3", 2) + app1 + sos, true},
      {"APP1 that is not Exif", soi + QByteArray("\xFF\xE1\x00\x10XMP\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18) + sos, false},
      {"a length past the end", soi + QByteArray("\xFF\xE1\x40\x00" "Exif\x00\x00", 10), false},
      {"a length below 2", soi + QByteArray("\xFF\xE1\x00\x01" "Exif\x00\x00", 10), false},
      {"too short", QByteArray("\xFF\xD8\xFF", 3), false},
      {"not a JPEG", QByteArray("\x89PNG\r\n\x1a\n", 8) + app1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(jpegHasExifApp1(c.bytes), c.expected) << c.name;
}

class ExifSweepTest : public OrientationRepairTest {
 protected:
  void SetUp() override {
    // A new library starts with the sweep done; these tests play an older one.
    db->rawSelect(QStringLiteral("DELETE FROM settings WHERE key = 'thumb_exif_strip_sweep_done'"));
    ASSERT_FALSE(db->isThumbnailExifSweepDone());
  }
  qint64 addRowWithThumbnail(const QString& thumbnail, const QString& hash) {
    MediaItem item = makeMedia(QStringLiteral("/p/") + hash + QStringLiteral(".jpg"), hash);
    item.thumbnailPath = thumbnail;
    item.metadata.dateTaken = 1'625'423'400;
    const qint64 id = db->insertMedia(item);
    db->markCloudSynced(id, false);
    return id;
  }
};

TEST_F(ExifSweepTest, StripsTheExifOfEveryOrientationKeepingThePixelsAsStored) {
  std::map<int, qint64> ids;
  for (int n = 1; n <= 8; ++n) {
    const QString copy = copyOf(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o%1.jpg").arg(n)),
                                QStringLiteral("t%1.jpg").arg(n));
    ids[n] = addRowWithThumbnail(copy, QStringLiteral("sweep%1").arg(n));
  }
  const QString clean = dir.filePath(QStringLiteral("clean.jpg"));
  {
    QFile file(clean);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeJpeg(solid(40, 30, kGreen), 85));
  }
  const qint64 cleanId = addRowWithThumbnail(clean, QStringLiteral("clean"));
  addRowWithThumbnail(dir.filePath(QStringLiteral("missing.jpg")), QStringLiteral("missing"));
  QFile cleanFile(clean);
  ASSERT_TRUE(cleanFile.open(QIODevice::ReadOnly));
  const QByteArray cleanBytes = cleanFile.readAll();
  cleanFile.close();

  ThumbnailExifSweep sweep(*db);
  EXPECT_EQ(awaitTask(sweep.runIfNeeded()), (ThumbnailExifSweepResult{9, 8, 1}));
  EXPECT_TRUE(db->isThumbnailExifSweepDone());
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const MediaItem item = *db->getMediaById(ids[n]);
    QFile file(*item.thumbnailPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(jpegHasExifApp1(bytes));
    EXPECT_TRUE(quartersAre(decodedAsStored(bytes), uprightQuartersFor(1)));
    EXPECT_EQ(item.cloudSynced, 0);
    EXPECT_TRUE(db->getMediaFingerprint(ids[n]).phash.has_value());
  }
  // A thumbnail without EXIF is looked at and left alone.
  QFile after(clean);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), cleanBytes);
  EXPECT_EQ(db->getMediaById(cleanId)->cloudSynced, 1);

  // Done: nothing more on the next start.
  EXPECT_EQ(awaitTask(sweep.runIfNeeded()), (ThumbnailExifSweepResult{}));
}

// A full disk: a thumbnail that cannot be rewritten keeps its bytes and counts as skipped.
TEST_F(ExifSweepTest, AThumbnailThatMeetsAFullDiskIsSkippedAndLeftWhole) {
  // Small enough to sit in a write buffer until the file is closed.
  std::mt19937 random(9);
  const QByteArray noisy = encoded(paint(64, 48, [&](int, int) { return QColor::fromRgb(random() & 0xFFFFFF); }), "jpg");
  const QByteArray exif("\xFF\xE1\x00\x10" "Exif\x00\x00" "MM\x00*\x00\x00\x00\x08", 18);
  const QByteArray withExif = noisy.left(2) + exif + noisy.mid(2);
  ASSERT_TRUE(jpegHasExifApp1(withExif));
  const QString thumbnail = dir.filePath(QStringLiteral("noisy.jpg"));
  {
    QFile file(thumbnail);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(withExif);
  }
  const qint64 id = addRowWithThumbnail(thumbnail, QStringLiteral("noisy"));
  const qint64 rewritten = encodeJpeg(decodedAsStored(withExif), ThumbnailExifSweep::kDefaultQuality).size();
  ASSERT_LT(rewritten, 16 * 1024);

  ThumbnailExifSweep sweep(*db);
  ThumbnailExifSweepResult result;
  {
    const FileSizeLimit fullDisk(static_cast<rlim_t>(rewritten / 2));
    result = awaitTask(sweep.runIfNeeded());
  }
  EXPECT_EQ(result, (ThumbnailExifSweepResult{1, 0, 1}));
  QFile after(thumbnail);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), withExif);
  EXPECT_EQ(db->getMediaById(id)->cloudSynced, 1);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("noisy.jpg")});
}

}  // namespace
}  // namespace zentu::testing
